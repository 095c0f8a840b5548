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
// A place is kept compact: the items before its anchor, the anchor, and the repeated tail, as runs
// of (content, count). Its tail may grow long ("ok" three thousand times) and cost nothing more:
// extending it by one more such item changes a count, and matching it against a list compares
// runs. The items before the tail number at most what a reader walks back (`cap`): a place that
// would need more (a pattern whose break lies further back) is kept as `cap` items that hold none.
// A place whose whole run is longer than a reader walks is not found by walking back to its
// anchor; the watcher finds its chat's place where its items stood at the last read
// (session_watch/memory.py) and goes on from it (PlaceWalk::place_after).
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

// Items next to each other that say the same.
struct SaidRun {
    MessageContent said;
    std::size_t count = 1;
    bool operator==(const SaidRun& o) const { return count == o.count && said == o.said; }
    bool operator!=(const SaidRun& o) const { return !(*this == o); }
};

class Place {
public:
    bool from_start = false;   // the run begins at the list's first item: it stands only there
    // When it was read (read_stamp(), set where a place is made or extended): of two places of one
    // chat, the one read later has the larger stamp. 0: not known. Not part of where it stands.
    std::uint64_t read_at = 0;

    Place() = default;
    // A place of these items, oldest first, as given.
    static Place of(const std::vector<MessageContent>& items, bool from_start = false);

    bool known() const { return from_start || !runs_.empty(); }
    // Oldest first; neighbours say different things. The last is the newest item and those like it.
    const std::vector<SaidRun>& runs() const { return runs_; }
    std::size_t items() const { return items_; }   // how many items it stands for
    std::vector<MessageContent> each_item() const;   // oldest first
    bool operator==(const Place& o) const { return from_start == o.from_start && runs_ == o.runs_; }

private:
    friend class PlaceWalk;
    friend void extend_place(Place& place, MessageContent said, std::size_t cap);
    // What the runs are, for extend_place: the place their walk makes, whole; items that hold none
    // (a run or pattern that reaches the list's first item or was cut to `cap`); or not known (a
    // place given as items).
    enum class Kept : unsigned char { Place, TooFew, Given };
    void push_newest(const MessageContent& said, std::size_t count);
    void keep_newest(std::size_t n);   // drops the oldest items beyond n
    std::vector<SaidRun> runs_;
    std::size_t items_ = 0;
    Kept kept_ = Kept::Given;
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
    bool holds_place() const { return held_.has_value(); }
    // The place the items added make; `reached_start`: they go back to the list's first item.
    Place place(bool reached_start) const;
    // The place `met`, found with `newer` of the items added newer than it, goes on to the newest
    // item added: it is extended by those items (extend_place, `cap`). For a reader that found its
    // place without walking back to the anchor.
    Place place_after(Place met, std::size_t newer, std::size_t cap) const;

private:
    // How many items are newer than `place` when its oldest item is the oldest added.
    std::optional<std::size_t> ends_with(const Place& place) const;
    std::vector<MessageContent> said_;   // newest first
    std::vector<SaidRun> runs_;          // the same, newest first
    std::optional<std::size_t> anchor_;  // index in said_
    // The shifts p > 0 under which every item added so far matches the one p items older (while
    // there is no anchor, every item says the same and every shift matches: none is listed). The
    // newest n items repeat no pattern once, with n added, none is left.
    std::vector<std::size_t> open_;
    std::optional<std::size_t> held_;    // how many of the newest items the place they make holds
};

// A place that grows at its newest end (a listener handling item after item) keeps only what a
// place holds (its anchor, the items after it and before it); one that holds too little, or whose
// items before its tail would be more than `cap`, keeps `cap` items at most (and then no longer
// begins at the start). Its cost does not grow with its tail.
void extend_place(Place& place, MessageContent said, std::size_t cap);

// Of two places of one chat, the one that goes further. Readers of one chat read one list that only
// grows at its end, so the place read last stands, unless the older one plainly goes further: the
// newer's anchor and everything after it (with whatever of the items before the anchor both hold)
// stand inside the older one, before its newest item. Places that do not overlap, or overlap by
// one item, are told apart by when they were read, never by which is passed first.
const Place& further(const Place& a, const Place& b);

}  // namespace pellix::core::inbox_watch
