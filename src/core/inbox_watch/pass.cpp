// One polling pass of a listener: the message list read back to the boundary (the one step that
// asks the client what is new), then its new items handled oldest first. Each item is committed
// (remembered as handled, the boundary moved onto it) before its callback begins, and the stop
// request is tested before each item and by each commit: a stopped listener begins nothing more,
// and what it has not delivered stays after its boundary, for a successor to deliver.
#include <algorithm>

#include "core/message/convo_seek.h"
#include "core/deskkit/deskkit.h"
#include "core/inbox_watch/inbox_watch.h"
#include "host/errors.h"

namespace pellix::core::inbox_watch {

void Listener::PassState::note(const std::optional<std::string>& key, const Element& item) {
    if (key) keys.insert(*key);
    else keyless.push_back(item);
}

bool Listener::PassState::has(const std::optional<std::string>& key, const Element& item) const {
    if (key) return keys.count(*key) > 0;
    return std::any_of(keyless.begin(), keyless.end(), [&](const Element& e) { return same_item(e, item); });
}

bool Listener::one_pass(const host::Object& reply_fn) {
    const long long pass = passes_begun_.fetch_add(1) + 1;
    const auto w = win();
    if (!deskkit::is_alive(w)) return false;
    const auto start = last_key();
    const Listing listing = read_listing(*w, start);
    const PassEnd end = listing.fresh.empty() ? PassEnd::Through : handle_new_items(*w, listing, start, reply_fn);
    if (end == PassEnd::Stopped) return false;
    if (end == PassEnd::Through) start_echo_lifetimes(pass);
    Resting between_passes(*this);
    sleep_poll();
    return true;
}

Listener::Listing Listener::read_listing(const Element& win, const std::optional<std::string>& start) {
    Listing l;
    l.newest = convo_seek::get_last_message_item(win);
    if (!l.newest) return l;
    l.newest_key = boundary_key(l.newest);
    if (l.newest_key && start && *l.newest_key == *start) {
        if (still_the_boundary_item(*l.newest, *start)) return l;
    } else if (!l.newest_key && recognised(l.newest_key, *l.newest)) {
        return l;
    }
    // An item met on the way back ends the walk when it is one handled before and still reads as
    // it did: an item that took over a remembered key is new, and so is every item below it up to
    // the first one recognised.
    std::optional<Element> cur = l.newest;
    int steps = 0;
    while (cur) {
        if (++steps > WALK_LIMIT) break;
        const auto key = steps == 1 ? l.newest_key : boundary_key(cur);
        if (recognised(key, *cur)) break;
        l.fresh.push_back(*cur);
        cur = convo_seek::get_prev_message_item(cur);
    }
    return l;
}

bool Listener::still_the_boundary_item(const Element& item, const std::string& key) {
    // The client may give a new item the element, and so the key, of the boundary item. Its Name
    // (one read) tells them apart; only when it differs from the one remembered is the item read
    // whole and compared with what the boundary item read as.
    std::optional<Text> name;
    try {
        name = platform::backend().uia().name(item);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!name) return true;   // nothing to compare: taken for the item handled, not delivered twice
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        if (boundary_name_ == name) return true;
    }
    if (!recognised(key, item)) return false;
    std::lock_guard<std::mutex> lock(state_mu_);
    if (last_key_ == key) boundary_name_ = name;   // until the boundary moves
    return true;
}

Listener::PassEnd Listener::handle_new_items(const Element& win, const Listing& listing,
                                             const std::optional<std::string>& start, const host::Object& reply_fn) {
    const std::vector<Element>& fresh = listing.fresh;
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(win);
    std::optional<std::string> candidate = listing.newest_key ? listing.newest_key : start;
    std::optional<Element> candidate_elem = listing.newest;
    PassState pass;
    PassEnd end = PassEnd::Through;
    for (std::size_t i = fresh.size(); i-- > 0;) {
        if (stop_requested()) return PassEnd::Stopped;
        const Element& item = fresh[i];
        const Reading r = read_item(item);
        const auto key = boundary_key(item);
        std::vector<SentEntry> used;
        if (step_is_self_echo(hwnd, r, &used)) {
            const long long scan = constant_int("BACKFILL_AFTER_REPLY_MAX_SCAN", BACKFILL_AFTER_REPLY_MAX_SCAN);
            const auto backfill = step_collect_backfill(item, start, scan);
            for (auto b = backfill.rbegin(); b != backfill.rend(); ++b) {
                const auto kb = boundary_key(*b);
                // handled earlier in this pass or in an earlier one
                if (pass.has(kb, *b) || handled_before(kb, *b)) continue;
                if (stop_requested() || !deliver(*b, read_item(*b), kb, "backfill_after_reply", pass, reply_fn)) {
                    // Stopped before the items below the echo: the echo stays after the boundary
                    // with them, and its registration with it, for whoever delivers them.
                    give_back_recent_sent(std::move(used));
                    return PassEnd::Stopped;
                }
            }
            // Its registration is used up: the echo counts as handled even when a stop came since,
            // so that no later listener takes it for a message.
            commit(item, key, r, key.has_value(), true);
            if (key) {
                // The newer items wait for the next pass, with the boundary on the echo.
                candidate = key;
                candidate_elem = item;
                if (i > 0) end = PassEnd::AtEcho;
                break;
            }
            pass.note(key, item);
            continue;   // an echo without a key: the newer items of this pass go on
        }
        const char* tag = nullptr;
        if (fresh.size() > 1 && key) {
            const auto first = boundary_key(fresh.front());
            if (first && *first != *key) tag = "backfill";
        }
        if (!deliver(item, r, key, tag, pass, reply_fn)) return PassEnd::Stopped;
    }
    return commit_boundary(candidate, candidate_elem) ? end : PassEnd::Stopped;
}

}  // namespace pellix::core::inbox_watch
