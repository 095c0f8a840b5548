// One polling pass of a listener: the message list read back to the boundary (listing.cpp, the
// one step that asks the client what is new), then its new items handled oldest first. Each item
// is committed (remembered as handled, the boundary moved onto it, the place standing at its
// index in the list) before its callback begins, and the stop request is tested before each item
// and by each commit: a stopped listener begins nothing more, and what it has not delivered stays
// after its boundary, for a successor to deliver, with a place that still tells where it stood. A
// pass that fails midway leaves the same: what it committed is handled, the rest waits.
#include <algorithm>

#include "core/deskkit/deskkit.h"
#include "core/inbox_watch/inbox_watch.h"
#include "host/errors.h"
#include "platform/forced_unwind.h"

namespace pellix::core::inbox_watch {

void Listener::PassState::note(const std::optional<std::string>& key, const Element& item) {
    if (key) keys.insert(*key);
    else keyless.push_back(item);
}

bool Listener::PassState::has(const std::optional<std::string>& key, const Element& item) const {
    if (key) return keys.count(*key) > 0;
    return std::any_of(keyless.begin(), keyless.end(), [&](const Element& e) { return same_item(e, item); });
}

Listener::PassOutcome Listener::one_pass(const host::Object& reply_fn) {
    const long long pass = passes_begun_.fetch_add(1) + 1;
    const auto w = win();
    if (!deskkit::is_alive(w)) return PassOutcome::WindowGone;
    if (!has_starting_point()) {
        // The list could not be read when the run began: the items it shows now are the start. In
        // a window found again, the listener goes on from where it was.
        if (!resume_from_.known()) take_first_start(*w);
        else start_over_in(*w, "[%s] 重新打开的聊天子窗口中找不到上次处理到的消息，从当前最新的消息开始监听");
        signal_started();
        return PassOutcome::Went;
    }
    const auto start = last_key();
    const Listing listing = read_listing(*w, start);
    const PassEnd end = listing.fresh.empty() ? PassEnd::Through : handle_new_items(*w, listing, start, reply_fn);
    if (end == PassEnd::Stopped) return PassOutcome::Stopped;
    if (end == PassEnd::Through) start_echo_lifetimes(pass);
    return PassOutcome::Went;
}

Listener::PassEnd Listener::handle_new_items(const Element& win, const Listing& listing,
                                             const std::optional<std::string>& start, const host::Object& reply_fn) {
    const std::vector<Keyed>& fresh = listing.fresh;
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(win);
    std::optional<std::string> candidate = listing.newest_key ? listing.newest_key : start;
    std::optional<Element> candidate_elem = listing.newest;
    std::optional<MessageContent> candidate_content;   // read with the newest item, below
    std::size_t candidate_at = listing.length - 1;      // its index in the list
    PassState pass;
    pass.in_place = listing.in_place;
    // What the list's first item says, once the place needs it (a place that content cannot tell).
    const auto first_if_needed = [&] {
        if (!pass.first && listing.first && told_by_position()) pass.first = first_said(*listing.first);
    };
    PassEnd end = PassEnd::Through;
    for (std::size_t i = fresh.size(); i-- > 0;) {
        if (stop_requested()) return PassEnd::Stopped;
        const Element& item = fresh[i].item;
        const auto& key = fresh[i].key;
        pass.at = listing.length - 1 - i;
        first_if_needed();
        const Reading r = read_item(item);
        if (i == 0) candidate_content = content_of(r);
        // The oldest new items may be recall lines where handled items stood: no new place.
        pass.item_in_place = pass.in_place > 0 && r.type == MessageType::SYSTEM && is_recall_line(r.text);
        pass.in_place = pass.item_in_place ? pass.in_place - 1 : 0;
        // Only an item on the caller's own side of the list is an echo: a peer's that says the same
        // is news. Its side is read only while an echo is expected (or the test is a replaced one);
        // an item whose side cannot be told goes by what it says, as an echo delivered as news
        // would have a bot answer its own words.
        const bool peers = (!replaced("_is_self_echo").is_none() || !recent_sent().empty()) &&
                           bubble_text::own_side(item) == std::optional<bool>(false);
        std::vector<SentEntry> used;
        if (!peers && step_is_self_echo(hwnd, r, &used)) {
            // Until the echo is committed its registration is held with what the listener has
            // handled, and given back on every way out, so that whoever handles the echo next
            // (this listener's next pass, or a successor that takes over during a backfill's
            // callback) still takes it for an echo.
            hold_echo_entries(std::move(used));
            try {
                const long long scan = constant_int("BACKFILL_AFTER_REPLY_MAX_SCAN", BACKFILL_AFTER_REPLY_MAX_SCAN);
                const auto backfill = step_collect_backfill(item, start, scan);
                for (auto b = backfill.rbegin(); b != backfill.rend(); ++b) {
                    const auto kb = deskkit::read_runtime_id_hex(*b);
                    // handled earlier in this pass or in an earlier one
                    if (pass.has(kb, *b) || handled_before(kb, *b)) continue;
                    if (stop_requested() || !deliver(*b, read_item(*b), kb, "backfill_after_reply", pass, reply_fn)) {
                        // Stopped before the items below the echo: the echo stays after the
                        // boundary with them, for whoever delivers them.
                        release_echo_entries();
                        return PassEnd::Stopped;
                    }
                }
            } catch (...) {
                platform::rethrow_if_forced_unwind();
                release_echo_entries();
                throw;
            }
            // Its registration is used up: the echo counts as handled even when a stop came since,
            // so that no later listener takes it for a message. Refused once handed over: the
            // successor has the registration, and the echo.
            if (!commit(item, key, r, key.has_value(), Handled::Echo, pass)) return PassEnd::Stopped;
            if (key) {
                // The newer items wait for the next pass, with the boundary on the echo.
                candidate = key;
                candidate_elem = item;
                candidate_content = content_of(r);
                candidate_at = listing.length - 1 - i;
                if (i > 0) end = PassEnd::AtEcho;
                break;
            }
            pass.note(key, item);
            continue;   // an echo without a key: the newer items of this pass go on
        }
        const char* tag = nullptr;
        if (fresh.size() > 1 && key) {
            const auto& first = fresh.front().key;
            if (first && *first != *key) tag = "backfill";
        }
        if (!deliver(item, r, key, tag, pass, reply_fn)) return PassEnd::Stopped;
    }
    // Where the place's newest item stands in the list (fresh items are the newest, in a row): the
    // new boundary's, where it counts in a place; not known where the pass kept the boundary it
    // began with.
    std::optional<Stood> stood;
    if (listing.first && (listing.newest_key || candidate != start) && counts_in_run(candidate_content)) {
        first_if_needed();
        stood = Stood{candidate_at, pass.first.value_or(std::nullopt)};
    }
    return commit_boundary(candidate, candidate_elem, candidate_content, std::move(stood)) ? end : PassEnd::Stopped;
}

}  // namespace pellix::core::inbox_watch
