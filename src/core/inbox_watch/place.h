// A reader's place in a chat, found by what tells it apart. Keys of items are new in every window
// and what messages say repeats ("ok", a burst of pictures, "a" and "b" by turns), so a place is the
// run of what the last items read say, back to the anchor: the newest item whose content differs
// from the items after it, with a few items before it. The items after the anchor say the same and
// are told apart by their number alone, which the run holds. A run that repeats a pattern ("a",
// "b", "a", "b") would stand again, further on, once the pattern goes on: it reaches back until it
// repeats none (no shift of it matches itself), to the item that breaks the pattern. The place
// stands where its whole run stands in that order; the newest such place is taken. A run that
// cannot reach so far (every item of the chat says the same, or the pattern fills it) stands only
// at the list's first item.
//
// A recall turns a message into the client's recall line, where the message stood. A recall line
// counts in a place as an item of its own; in a list read after a place was taken, a recall line
// holds any item of the place that stands there (a peer's message recalled, or the caller's own
// with the caller's recall line), but no recall line turns back into a message. A place found only
// thanks to such a line is told from one found by what every item says (`Met::exact`).
//
// A place is kept compact: the items before its tail as runs of (content, count), and its tail:
// the newest items, as far back as they repeat one period (a run of one text is a period of one
// item; "a", "b" by turns a period of two), as the period and how many items it covers. Its tail
// may grow long ("ok" three thousand times, a pattern said for an hour) and cost nothing more:
// extending it by one more item changes a count, and matching it compares period against period.
// The items before the tail number at most what a reader walks back (`cap`): a place that would
// need more is kept as its tail and `cap` items before it, which hold none. A place whose whole run
// is longer than a reader walks is not found by walking back to its anchor; the watcher finds its
// chat's place where its items stood at the last read (session_watch/memory.py) and goes on from
// it (PlaceWalk::place_after).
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

// The client's line for a recalled message ("对方撤回了一条消息", "\"Ann\" 撤回了一条消息",
// "你撤回了一条消息"): a system line that stands where the message stood.
bool is_recall_line(const platform::Text& line);
bool is_recall(const MessageContent& c);

// Time and system lines come and go with a window, and an item that says nothing cannot be told:
// neither counts in a place. A recall line counts: it stands for the message it took the place of.
bool counts_in_run(const std::optional<MessageContent>& c);

inline constexpr std::size_t PLACE_CONTEXT = 5;   // items a place keeps before its anchor

// Where a place stood in the list it was read from: the index of its newest item there, and what
// the list's first item said (for a place that content cannot tell; else not read). The list only
// grows at its end, so where it still starts where it started (its first item says what it said, or
// is its recall line) the place stands at that index still: where what the items say cannot tell the place
// (Place::told_by_position), that does; and a place met only thanks to a recall line at that index
// is the place, as no older one reads alike there. Set by the reader that read the list; a place
// grown item by item (extend_place) no longer knows it.
struct Stood {
    std::size_t newest_at = 0;
    std::optional<MessageContent> first;
};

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
    // Where it stood in the list it was read from (none: not known). Not part of where it stands.
    std::optional<Stood> stood;

    Place() = default;
    // A place of these items, oldest first, as given.
    static Place of(const std::vector<MessageContent>& items, bool from_start = false);

    bool known() const { return from_start || items() > 0; }
    std::size_t items() const { return before_items_ + tail_; }   // how many items it stands for
    // The items before the tail, oldest first, neighbours saying different things.
    const std::vector<SaidRun>& before() const { return before_; }
    std::size_t before_items() const { return before_items_; }
    // The tail: its period, beginning with its oldest item, and how many items it covers (at least
    // two periods, or a period of one item).
    const std::vector<MessageContent>& period() const { return period_; }
    std::size_t tail() const { return tail_; }
    // Whether an item before the tail tells where it ends: a place all tail holds nothing that does.
    bool has_break() const { return before_items_ > 0; }
    // Whether what its items say cannot tell where it stands, so that the list's geometry must
    // (Stood): its items hold no break (one text, one pattern), or it begins at the list's first
    // item and stands only there (a walk back would read it all, and cannot past its limit).
    bool told_by_position() const { return items() > 0 && (!has_break() || from_start); }
    const MessageContent& newest() const { return period_[(tail_ - 1) % period_.size()]; }   // items() > 0
    std::vector<MessageContent> each_item() const;   // oldest first
    // What marks where it stands, newest first: the tail's oldest period and each item before the
    // tail; the first of them stands `marked_from()` items before the newest.
    std::vector<MessageContent> marked() const;
    std::size_t marked_from() const { return tail_ - period_.size(); }
    bool operator==(const Place& o) const {
        return from_start == o.from_start && tail_ == o.tail_ && period_ == o.period_ && before_ == o.before_;
    }

private:
    friend class PlaceWalk;
    friend class PlaceCursor;
    friend void extend_place(Place& place, MessageContent said, std::size_t cap);
    // What the items are, for extend_place: the place their walk makes, whole; items that hold none
    // (a run or pattern that reaches the list's first item or was cut to `cap` before its tail); or
    // not known (a place given as items).
    enum class Kept : unsigned char { Place, TooFew, Given };
    // The place of the first `n` of these items, newest first; its tail is the longest run of the
    // newest items that repeats one period (the shortest, among runs of that length).
    static Place newest_first(const MessageContent* items, std::size_t n);
    // Its newest `n` items at most, newest first.
    std::vector<MessageContent> newest_items(std::size_t n) const;
    std::vector<SaidRun> before_;
    std::size_t before_items_ = 0;
    std::vector<MessageContent> period_;
    std::size_t tail_ = 0;
    Kept kept_ = Kept::Given;
};

// A stamp for a place read now: larger than every stamp handed out before in the process.
std::uint64_t read_stamp();

// Where a place stands: how many items are newer than it, and whether every item of it says in
// the list what it said (false: a recall line holds one of them).
struct Met {
    std::size_t newer = 0;
    bool exact = true;
};

// A list read from its newest item back, one counted item at a time: where a place stands in it,
// and the place its own items make.
class PlaceWalk {
public:
    void add(MessageContent said);   // the next item, older than every one added before
    std::size_t size() const { return said_.size(); }
    // With the item just added as the place's oldest: where the place stands, when it stands there.
    // A run without anchor stands only at the start (at_start).
    std::optional<Met> stands(const Place& place) const;
    // The walk has reached the list's first item: where a place that begins there stands.
    std::optional<Met> stands_at_start(const Place& place) const;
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
    // Where `place` stands when its oldest item is the oldest added.
    std::optional<Met> ends_with(const Place& place) const;
    std::vector<MessageContent> said_;   // newest first
    std::vector<SaidRun> runs_;          // the same, newest first
    std::optional<std::size_t> anchor_;  // index in said_
    // The shifts p > 0 under which every item added so far matches the one p items older (while
    // there is no anchor, every item says the same and every shift matches: none is listed). The
    // newest n items repeat no pattern once, with n added, none is left.
    std::vector<std::size_t> open_;
    std::optional<std::size_t> held_;    // how many of the newest items the place they make holds
};

// Whether `place`, told by position, stands where it stood (Place::stood) in a list of `length`
// items whose first item says `first` and whose item at that index says `there`: the first says
// what it said then, or is its recall line, and the item there what the place's newest said, or
// is its recall line.
bool stands_where_it_stood(const Place& place, std::size_t length, const std::optional<MessageContent>& first,
                           const std::optional<MessageContent>& there);

// A place that grows at its newest end (a listener handling item after item) keeps only what a
// place holds (its anchor, the items after it and before it); one that holds too little, or whose
// items before its tail would be more than `cap`, keeps its tail and `cap` items before it at most
// (and then no longer begins at the start). Its cost does not grow with its tail.
void extend_place(Place& place, MessageContent said, std::size_t cap);

// Of two places of one chat, the one that goes further. Readers of one chat read one list that only
// grows at its end, so the place read last stands, unless the older one plainly goes further: it
// holds every item of the newer one (those before its anchor included; a recall line the newer
// read holds what the older read there) and more after them. A newer place whose items hold no
// break stands inside an older one only where both begin at the list's first item. Places that
// do not overlap, or overlap by a few items, are told apart by when they were read, never by which
// is passed first.
const Place& further(const Place& a, const Place& b);

}  // namespace pellix::core::inbox_watch
