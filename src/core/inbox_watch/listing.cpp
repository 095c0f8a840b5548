// What a listener reads of its pop-out's message list: the list itself, confirmed as the chat's
// message list, its message items with their keys, the starting point, and each pass's listing as
// far back as the boundary.
//
// Every read here is strict. A listing in which a read fails (the list's children, an item's
// type, rectangle or key) raises, and the pass that asked counts it as no listing at all: nothing
// is delivered and the boundary stays, for the next pass to try again. A guarded read that answers
// "nothing" would look like an empty or a shorter list, and the items the client shows again
// afterwards would be taken for new ones; an element found outside the list would be delivered as
// a message.
#include <algorithm>
#include <stdexcept>

#include "core/deskkit/deskkit.h"
#include "core/inbox_watch/inbox_watch.h"
#include "core/message/convo_seek.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::inbox_watch {

namespace {

[[noreturn]] void no_list() { throw std::runtime_error("the chat's message list is not found"); }

}  // namespace

std::vector<Element> Listener::message_items(const Element& win) {
    if (!list_ || !platform::helpers::exists(*list_, 0.0, 0.0)) {
        list_ = convo_seek::find_chat_message_list(win);
        if (!list_) no_list();
    }
    return convo_seek::read_message_items(*list_);
}

bool Listener::has_starting_point() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return has_starting_point_;
}

void Listener::take_starting_point(const Element& win) {
    const std::vector<Element> items = message_items(win);
    take_boundary_at(items, items.size());
}

Place Listener::newest_place(const Element& win) {
    const auto list = convo_seek::find_chat_message_list(win);
    if (!list) no_list();
    const std::vector<Element> items = convo_seek::read_message_items(*list);
    PlaceWalk walk;
    std::size_t i = items.size();
    for (std::size_t steps = 0; i > 0 && steps < static_cast<std::size_t>(WALK_LIMIT) && !walk.holds_place(); ++steps) {
        const auto said = content_of(read_item(items[--i]));
        if (counts_in_run(said)) walk.add(*said);
    }
    return walk.place(i == 0);
}

void Listener::take_boundary_at(const std::vector<Element>& items, std::size_t end, const Place* found) {
    // The boundary item and those below it are never delivered; the newest few are remembered with
    // what they say, so that a recalled boundary item does not turn them into new messages, and
    // what the items say back to the place they make (place.h), unless that place was found there
    // already. All is read before anything is kept.
    struct Seen {
        Keyed k;
        std::optional<MessageContent> content;
    };
    std::vector<Seen> seen;   // newest first
    PlaceWalk walk;
    std::size_t i = std::min(end, items.size());
    for (std::size_t steps = 0; i > 0 && steps < static_cast<std::size_t>(WALK_LIMIT); ++steps) {
        const bool handled = seen.size() <= START_SEED_ITEMS;
        if (!handled && (found || walk.holds_place())) break;
        --i;
        Keyed k{items[i], handled ? deskkit::read_runtime_id_hex(items[i]) : std::nullopt};
        std::optional<MessageContent> content;
        if (!handled || k.key || seen.empty()) content = content_of(read_item(k.item));
        if (counts_in_run(content)) walk.add(*content);
        if (handled) seen.push_back(Seen{std::move(k), std::move(content)});
    }
    Place place = found ? *found : walk.place(i == 0);
    if (end > 0 && !seen.empty() && counts_in_run(seen.front().content))   // the place's newest item
        place.stood = Stood{end - 1, place.told_by_position() ? first_said(items.front()) : std::nullopt};
    std::lock_guard<std::mutex> lock(state_mu_);
    // The keys and elements of an earlier window mean nothing in this one.
    handled_keys_.clear();
    handled_order_.clear();
    handled_keyless_.clear();
    last_key_.reset();
    boundary_name_.reset();
    boundary_elem_.reset();
    boundary_content_.reset();
    run_ = std::move(place);
    if (!seen.empty()) {
        last_key_ = seen.front().k.key;
        boundary_elem_ = seen.front().k.item;
        boundary_content_ = seen.front().content;
    }
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        if (it->k.key) note_handled_locked(*it->k.key, std::move(it->content));
        else if (it + 1 != seen.rend()) note_keyless_locked(it->k.item);   // the newest is the boundary element
    }
    has_starting_point_ = true;   // none: every item that shows up is new
}

std::optional<MessageContent> Listener::first_said(const Element& first) {
    const auto key = deskkit::read_runtime_id_hex(first);
    if (!key || !first_said_ || first_said_->first != *key) {
        auto said = content_of(read_item(first));
        if (!key) return said;
        first_said_.emplace(*key, std::move(said));
    }
    return first_said_->second;
}

bool Listener::go_on_after(const Element& win, const Place& place) {
    if (!place.known()) return false;
    const std::vector<Element> items = message_items(win);
    // A place that what its items say cannot tell stands where it stood, in a list that still
    // starts where it started (place.h, Stood).
    if (place.told_by_position() && place.stood && place.stood->newest_at < items.size()) {
        const std::size_t at = place.stood->newest_at;
        if (stands_where_it_stood(place, items.size(), first_said(items.front()), content_of(read_item(items[at])))) {
            take_boundary_at(items, at + 1, &place);
            return true;
        }
    }
    // Walked from the newest, each item read once: the first place met by what each item says is
    // the newest. One met only thanks to a recall line (which holds any item) may be new messages
    // said again with a recall among them: the walk goes on, and where no place says it all, the
    // oldest such one is taken, which loses nothing; one met so where it stood is the place.
    PlaceWalk walk;
    std::vector<std::size_t> at;   // the index in `items` of each item the walk counted
    std::optional<std::size_t> recalled;   // the end of the oldest place met thanks to a recall line
    const auto met_at = [&](const Met& met) { return met.newer < at.size() ? at[met.newer] + 1 : 0; };
    std::size_t i = items.size();
    for (std::size_t steps = 0; i > 0 && steps < static_cast<std::size_t>(WALK_LIMIT); ++steps) {
        --i;
        auto said = content_of(read_item(items[i]));
        if (!counts_in_run(said)) continue;
        walk.add(std::move(*said));
        at.push_back(i);
        if (const auto met = walk.stands(place)) {
            if (!met->exact && !(place.stood && met_at(*met) == place.stood->newest_at + 1)) {
                recalled = met_at(*met);
                continue;
            }
            take_boundary_at(items, met_at(*met), &place);
            return true;
        }
    }
    if (i == 0) {
        if (const auto met = walk.stands_at_start(place); met && (met->exact || !recalled)) {
            // every item after the place's newest is new; with nothing read before, every item
            take_boundary_at(items, met_at(*met), &place);
            return true;
        }
    }
    if (!recalled) return false;
    take_boundary_at(items, *recalled, &place);
    return true;
}

Listener::Listing Listener::read_listing(const Element& win, const std::optional<std::string>& start) {
    Listing l;
    const std::vector<Element> items = message_items(win);
    if (items.empty()) return l;
    l.length = items.size();
    l.first = items.front();
    l.newest = items.back();
    l.newest_key = deskkit::read_runtime_id_hex(*l.newest);
    if (l.newest_key && start && *l.newest_key == *start) {
        if (still_the_boundary_item(*l.newest, *start)) return l;
    } else if (!l.newest_key && recognised(l.newest_key, *l.newest)) {
        return l;
    }
    // An item met on the way back ends the walk when it is one handled before and still reads as
    // it did: an item that took over a remembered key is new, and so is every item below it up to
    // the first one recognised.
    for (std::size_t i = items.size(), steps = 0; i-- > 0;) {
        if (++steps > static_cast<std::size_t>(WALK_LIMIT)) break;
        Keyed k{items[i], steps == 1 ? l.newest_key : deskkit::read_runtime_id_hex(items[i])};
        if (recognised(k.key, k.item)) {
            l.in_place = handled_after(k.key);
            break;
        }
        l.fresh.push_back(std::move(k));
    }
    return l;
}

std::size_t Listener::handled_after(const std::optional<std::string>& key) const {
    if (!key) return 0;
    std::lock_guard<std::mutex> lock(state_mu_);
    const auto it = std::find(handled_order_.rbegin(), handled_order_.rend(), *key);
    return it == handled_order_.rend() ? 0 : static_cast<std::size_t>(it - handled_order_.rbegin());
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

}  // namespace pellix::core::inbox_watch
