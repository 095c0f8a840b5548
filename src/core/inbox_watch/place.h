// A reader's place in a chat, found by what tells it apart. Keys of items are new in every window
// and what messages say repeats ("ok", a burst of pictures), so a place is the run of what the last
// items read say, back to the anchor: the newest item whose content differs from the items after
// it, with a few items before it. The items after the anchor say the same and are told apart by
// their number alone, which the run holds. A run that repeats a pattern ("a", "b", "a", "b") would
// stand again, further on, once the pattern goes on: it reaches back until it repeats none (no
// shift of it matches itself). The place stands where its whole run stands in that order; the
// newest such place is taken. A run that cannot reach so far (every item of the chat says the
// same, or the pattern fills it) stands only at the list's first item.
//
// One rule for every reader: the session-list watcher (through the module's _PlaceWalk), a
// listener going on in another window, a hand-over either way, a replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/message/bubble_text.h"
#include "platform/backend.h"

namespace pellix::core::inbox_watch {

// What a message says, as a listener reads it: its type and its whole text (a file card's file
// name, as the card's text follows the transfer). It tells an item apart from another that took
// over its key, and finds a message again in a window whose keys are new.
struct MessageContent {
    bubble_text::MessageType type = bubble_text::MessageType::TEXT;
    platform::Text body;
    bool operator==(const MessageContent& o) const { return type == o.type && body == o.body; }
    bool operator!=(const MessageContent& o) const { return !(*this == o); }
};

// Time and system lines come and go with a window, and an item that says nothing cannot be told:
// neither counts in a place.
bool counts_in_run(const std::optional<MessageContent>& c);

inline constexpr std::size_t PLACE_CONTEXT = 5;   // items a place keeps before its anchor

struct Place {
    std::vector<MessageContent> run;   // oldest first, the newest item read last
    bool from_start = false;           // the run begins at the list's first item: it stands only there
    // When it was read (read_stamp(), set where a place is made or extended): of two places of one
    // chat, the one read later has the larger stamp. 0: not known. Not part of where it stands.
    std::uint64_t read_at = 0;
    bool known() const { return from_start || !run.empty(); }
    bool operator==(const Place& o) const { return from_start == o.from_start && run == o.run; }
};

// A stamp for a place read now: larger than every stamp handed out before in the process.
std::uint64_t read_stamp();

// A list read from its newest item back, one counted item at a time: where a place stands in it,
// and the place its own items make.
class PlaceWalk {
public:
    void add(MessageContent said);   // the next item, older than every one added before
    std::size_t size() const { return said_.size(); }
    // With the item just added as the place's oldest: how many items are newer than the place,
    // when it stands there. A run without anchor stands only at the start (at_start).
    std::optional<std::size_t> stands(const Place& place) const;
    // The walk has reached the list's first item: how many items are newer than a place that
    // begins there.
    std::optional<std::size_t> stands_at_start(const Place& place) const;
    // Whether the items added hold the place they make: its anchor, the items before it kept, and
    // as many more as a run that repeats no pattern needs.
    bool holds_place() const { return place_length().has_value(); }
    // The place the items added make; `reached_start`: they go back to the list's first item.
    Place place(bool reached_start) const;

private:
    std::optional<std::size_t> matches_at(const Place& place, std::size_t at) const;
    // How many of the newest items the place holds (none: it needs more than were added).
    std::optional<std::size_t> place_length() const;
    std::vector<MessageContent> said_;   // newest first
    std::optional<std::size_t> anchor_;  // index in said_
    // mismatch_[p]: the first i where said_[i] and said_[i + p] differ (npos: none yet), for each
    // shift p > 0; open_: the shifts with none yet. A run of the newest n items repeats a pattern of
    // shift p < n unless mismatch_[p] + p < n.
    std::vector<std::size_t> mismatch_;
    std::vector<std::size_t> open_;
};

// A place that grows at its newest end (a listener handling item after item) keeps only what a
// place holds (its anchor, the items after it and before it); one that holds too little keeps
// `cap` items at most (and then no longer begins at the start).
void extend_place(Place& place, MessageContent said, std::size_t cap);

// Of two places of one chat, the one that goes further. Readers of one chat read one list that only
// grows at its end, so the place read last stands, unless the older one plainly goes further: the
// newer's anchor and everything after it (with whatever of the items before the anchor both hold)
// stand inside the older one, before its newest item. Places that do not overlap, or overlap by
// one item, are told apart by when they were read, never by which is passed first.
const Place& further(const Place& a, const Place& b);

}  // namespace pellix::core::inbox_watch
