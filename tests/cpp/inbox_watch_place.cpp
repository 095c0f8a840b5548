// A reader's place in a chat: found again by what tells it apart, where messages repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/inbox_watch/place.h"

namespace pellix::core::inbox_watch {

// A message as one letter (its text's first), "R" for a recall line, in failure messages.
void PrintTo(const MessageContent& m, std::ostream* os) {
    *os << (m.type == bubble_text::MessageType::SYSTEM ? 'R' : static_cast<char>(m.body.empty() ? '?' : m.body[0]));
}

}  // namespace pellix::core::inbox_watch

namespace {

using pellix::core::inbox_watch::MessageContent;
using pellix::core::inbox_watch::Met;
using pellix::core::inbox_watch::Place;
using pellix::core::inbox_watch::PLACE_CONTEXT;
using pellix::core::inbox_watch::PlaceWalk;
using pellix::core::bubble_text::MessageType;

// One letter a message, oldest first; "R" the client's line for a recalled message.
std::vector<MessageContent> said(const std::string& words) {
    std::vector<MessageContent> out;
    for (char c : words)
        out.push_back(c == 'R' ? MessageContent{MessageType::SYSTEM, u"对方撤回了一条消息"}
                               : MessageContent{MessageType::TEXT, std::u16string(1, static_cast<char16_t>(c))});
    return out;
}

std::vector<MessageContent> times(const std::string& word, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += word;
    return said(s);
}

std::vector<MessageContent> operator+(std::vector<MessageContent> a, const std::vector<MessageContent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The place a reader takes reading `list` from its newest item back, as far as it needs.
Place read_place(const std::vector<MessageContent>& list) {
    PlaceWalk walk;
    std::size_t i = list.size();
    while (i > 0 && !walk.holds_place()) walk.add(list[--i]);
    return walk.place(i == 0);
}

// Where `place` stands first, walking `list` back from its newest item (none: not found).
std::optional<Met> met_in(const Place& place, const std::vector<MessageContent>& list) {
    PlaceWalk walk;
    for (std::size_t i = list.size(); i-- > 0;) {
        walk.add(list[i]);
        if (const auto met = walk.stands(place)) return met;
    }
    return walk.stands_at_start(place);
}

// How many items of `list` stand after `place` (none: not found).
std::optional<std::size_t> new_after(const Place& place, const std::vector<MessageContent>& list) {
    const auto met = met_in(place, list);
    return met ? std::optional<std::size_t>(met->newer) : std::nullopt;
}

Place grown(Place p, const std::vector<MessageContent>& items, std::size_t cap) {
    for (const auto& m : items) extend_place(p, m, cap);
    return p;
}

TEST(ChatPlace, IsFoundByWhatTellsItApart) {
    struct Case {
        const char* read;    // the list when it was read
        const char* later;   // what came after
        std::optional<std::size_t> found;
    };
    const std::vector<Case> cases = {
        {"abk", "kkk", 3},            // repeats of the newest: counted, not taken for it
        {"abkkk", "kk", 2},
        {"xyzabk", "abk", 3},         // the anchor and its context said again later
        {"kkkk", "kk", 2},            // every item alike: the place stands at the start
        {"", "kk", 2},                // nothing read: everything is new
        {"ab", "", 0},
        {"abcdefghij", "k", 1},       // a long list: the anchor and the few before it
        {"xyabab", "ab", 2},          // a pattern that goes on: back to what breaks it
        {"0123456789yabababab", "abab", 4},
        {"0123456789yabababab", "", 0},
    };
    for (const auto& c : cases) {
        const auto before = said(c.read);
        auto after = before;
        for (const auto& m : said(c.later)) after.push_back(m);
        EXPECT_EQ(new_after(read_place(before), after), c.found) << c.read << " + " << c.later;
    }
}

TEST(ChatPlace, ALostAnchorOrAListThatLostItsStartFindsNothing) {
    EXPECT_EQ(new_after(read_place(said("abk")), said("bkkk")), std::nullopt);   // "a" deleted
    EXPECT_EQ(new_after(read_place(said("kkk")), said("kkkk")), 1u);
    auto trimmed = said("kkk");
    trimmed.erase(trimmed.begin());   // the list holds the newest items only
    EXPECT_EQ(new_after(read_place(said("kkk")), trimmed), std::nullopt);
}

// A place that content cannot tell stands where it stood while the list starts where it started;
// a place grown item by item no longer knows where that was.
TEST(ChatPlace, APlaceThatContentCannotTellStandsWhereItStood) {
    using pellix::core::inbox_watch::Stood;
    const auto m = [](char c) { return said(std::string(1, c))[0]; };
    Place greeting_run = read_place(said("g") + times("k", 8));   // begins at the list's first item
    Place distinct = read_place(said("qxyzabk"));
    ASSERT_TRUE(greeting_run.told_by_position());
    ASSERT_FALSE(distinct.told_by_position());
    greeting_run.stood = Stood{8, m('g')};
    distinct.stood = Stood{6, m('q')};
    struct Case {
        const char* what;
        std::optional<MessageContent> first, there;
        std::size_t length;
        bool stands;
    };
    const std::vector<Case> cases = {
        {"as it stood", m('g'), m('k'), 12, true},
        {"its newest recalled", m('g'), said("R")[0], 12, true},
        {"the list's first recalled", said("R")[0], m('k'), 12, true},
        {"the list begins elsewhere", m('k'), m('k'), 12, false},
        {"another item there", m('g'), m('x'), 12, false},
        {"a shorter list", m('g'), m('k'), 8, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stands_where_it_stood(greeting_run, c.length, c.first, c.there), c.stands) << c.what;
    EXPECT_FALSE(stands_where_it_stood(distinct, 12, m('q'), m('k')));   // content tells it
    Place grown = greeting_run;
    extend_place(grown, m('k'), 500);
    EXPECT_FALSE(grown.stood.has_value());
    EXPECT_TRUE(grown == read_place(said("g") + times("k", 9)));
}

// A recall turns an item into a recall line where it stood: the line holds what the place read
// there, and the place found so is told from one where every item says what it said.
TEST(ChatPlace, ARecallLineHoldsTheItemItStandsFor) {
    struct Case {
        const char* read;
        const char* later;   // the whole list, read later
        std::optional<std::size_t> found;
        bool exact;
    };
    const std::vector<Case> cases = {
        {"qxyzabk", "qxyzabkm", 1, true},
        {"qxyzabk", "qxyzabRm", 1, false},    // the newest read recalled
        {"qxyzabk", "Rxyzabkm", 1, false},    // the place's oldest
        {"qxyzabk", "qxyRRbkmn", 2, false},   // two in a row
        {"qxyzabk", "qxyzabkRm", 2, true},    // a new message recalled: counted, no item of the place
        {"qxyzRbk", "qxyzRbkm", 1, true},     // recalled before the read
        {"qxyzRbk", "qxyzabkm", std::nullopt, false},   // no recall line turns back into a message
        {"akkkkkkk", "akkkkRkkkk", 2, false},   // inside a run of one text
    };
    for (const auto& c : cases) {
        const auto met = met_in(read_place(said(c.read)), said(c.later));
        ASSERT_EQ(met.has_value(), c.found.has_value()) << c.read << " / " << c.later;
        if (!met) continue;
        EXPECT_EQ(met->newer, *c.found) << c.read << " / " << c.later;
        EXPECT_EQ(met->exact, c.exact) << c.read << " / " << c.later;
    }
}

TEST(ChatPlace, GrowingAtItsEndKeepsTheAnchorAndAFewBefore) {
    Place p;
    p.from_start = true;
    for (const auto& m : said("kk")) extend_place(p, m, 500);
    EXPECT_TRUE(p.from_start);
    EXPECT_EQ(p.each_item(), said("kk"));
    for (const auto& m : said("abcdefghkkk")) extend_place(p, m, 500);
    EXPECT_FALSE(p.from_start);
    EXPECT_EQ(p.each_item(), said("cdefghkkk"));   // the anchor "h" and five before it
    for (const auto& m : said("kxkxkxkxkx")) extend_place(p, m, 500);
    EXPECT_EQ(p.each_item(), said("kkxkxkxkxkx"));   // a pattern going on: back to what breaks it
    Place alike;
    for (int i = 0; i < 8; ++i) extend_place(alike, said("k")[0], 5);
    EXPECT_EQ(alike.each_item(), said("kkkkkkkk"));   // no anchor: its tail, whatever its length
}

// A run far longer than a walk reads, of one text or of a pattern: the place keeps its period and a
// count, not the items, and the rule is the same.
TEST(ChatPlace, ALongRunIsACount) {
    struct Case {
        const char* name;
        std::vector<MessageContent> before;   // what the place has grown by
        std::size_t cap;
        std::vector<MessageContent> items;    // what it stands for, oldest first
        std::size_t runs_before_tail;
        std::size_t period;
        bool from_start;
    };
    const std::vector<Case> cases = {
        {"a run after its anchor", said("abcdefg") + times("k", 3000), 500, said("bcdefg") + times("k", 3000), 6, 1, false},
        {"a new text after the run", said("abcdefg") + times("k", 3000) + said("x"), 500, times("k", 6) + said("x"), 1, 1,
         false},
        {"another run after the new text", said("abcdefg") + times("k", 3000) + said("x") + times("y", 3000), 500,
         times("k", 5) + said("x") + times("y", 3000), 2, 1, false},
        {"one text from the start", times("k", 3000), 500, times("k", 3000), 0, 1, true},
        {"one text after a greeting from the start", said("g") + times("k", 3000), 500, said("g") + times("k", 3000), 1, 1,
         true},
        {"a pattern whose break lies beyond the cap", said("y") + times("ab", 40), 20, said("y") + times("ab", 40), 1, 2,
         false},
        {"a pattern of three after its break", said("abcdefg") + times("xyz", 2000), 500, said("g") + times("xyz", 2000), 1,
         3, false},
        {"a pattern from the start", times("ab", 1000), 500, times("ab", 1000), 0, 2, true},
        {"a picture and a text by turns, broken", said("q") + times("ab", 700) + said("c"), 500, times("ab", 3) + said("c"),
         6, 1, false},
    };
    for (const auto& c : cases) {
        Place start;
        start.from_start = true;
        const Place p = grown(start, c.before, c.cap);
        EXPECT_EQ(p.each_item(), c.items) << c.name;
        EXPECT_EQ(p.before().size(), c.runs_before_tail) << c.name;
        EXPECT_EQ(p.period().size(), c.period) << c.name;
        EXPECT_EQ(p.from_start, c.from_start) << c.name;
    }
}

// A pattern read as it came keeps the item that breaks it, however long it goes on: it stands
// where its count ends after that item, and a place of one period more stands one period later.
TEST(ChatPlace, ALongPatternStandsWhereItsCountEndsAfterItsBreak) {
    const auto list = said("qwerty") + times("ab", 2000);
    const Place p = grown(Place(), list, 500);
    ASSERT_TRUE(p.has_break());
    EXPECT_EQ(p.tail(), 4000u);
    EXPECT_EQ(p.period(), said("ab"));
    EXPECT_EQ(p.each_item(), std::vector<MessageContent>(list.end() - static_cast<std::ptrdiff_t>(p.items()), list.end()));
    const auto marked = p.marked();   // its oldest period, newest first, and its break
    ASSERT_GE(marked.size(), 3u);
    EXPECT_EQ(std::vector<MessageContent>(marked.begin(), marked.begin() + 3), said("bay"));
    EXPECT_EQ(p.marked_from(), 3998u);
    // stands inside a walk that reaches its break
    const Place short_one = grown(Place(), said("qwerty") + times("ab", 100), 500);
    EXPECT_EQ(new_after(short_one, said("qwerty") + times("ab", 103)), 6u);
    EXPECT_EQ(new_after(short_one, said("qwerty") + times("ab", 100) + said("a")), 1u);
}

TEST(ChatPlace, ALongRunStandsWhereItsCountEndsBeforeItsAnchor) {
    // read 3000 "k" after the anchor, then more "k": the new ones are counted by the run's length
    const auto list = said("abcdefg") + times("k", 3000);
    const Place p = grown(Place(), list, 500);
    EXPECT_EQ(new_after(p, list + times("k", 4)), 4u);
    EXPECT_EQ(new_after(p, list), 0u);
    // a list that shows fewer of them than the place counts does not hold it
    EXPECT_EQ(new_after(p, said("abcdefg") + times("k", 2999)), std::nullopt);
    // the place found inside a walk that read it whole, and the walk's own place after it
    PlaceWalk walk;
    const auto later = list + said("x") + times("y", 7);
    std::optional<Met> found;
    for (std::size_t i = later.size(); i-- > 0 && !found;) {
        walk.add(later[i]);
        found = walk.stands(p);
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(found->newer, 8u);
    EXPECT_EQ(walk.place_after(p, found->newer, 500), grown(p, said("x") + times("y", 7), 500));
    EXPECT_EQ(walk.place_after(p, found->newer, 500).each_item(), times("k", 5) + said("x") + times("y", 7));
}

TEST(ChatPlace, TheFurtherOfTwoPlaces) {
    const Place a = Place::of(said("abkk")), b = Place::of(said("abkkk")), c = Place::of(said("xyz"));
    EXPECT_EQ(further(a, b), b);
    EXPECT_EQ(further(b, a), b);
    EXPECT_EQ(further(a, c), a);   // apart, when they were read not known: the first
    EXPECT_EQ(further(Place{}, a), a);
    // long runs compared as counts
    const Place shorter = grown(Place(), said("abcdefg") + times("k", 2000), 500);
    const Place longer = grown(shorter, times("k", 1000) + said("x"), 500);
    EXPECT_EQ(further(shorter, longer), longer);
    EXPECT_EQ(further(longer, shorter), longer);
}

// ---------------------------------------------------------------- the rule item by item

// The rule restated one item at a time (how it was built first): for the places and lists of a
// few letters drawn at random, the compact form gives the same answers.
namespace reference {

using Items = std::vector<MessageContent>;

bool recall(const MessageContent& m) { return m.type == MessageType::SYSTEM; }   // the only system line here

// An item of a list read later holds an item read earlier there: it says the same, or is a recall line.
bool holds(const MessageContent& later, const MessageContent& earlier) { return later == earlier || recall(later); }

// How many of the newest items (newest first) the place they make holds; none when it needs more.
std::optional<std::size_t> place_length(const Items& newest_first) {
    std::optional<std::size_t> anchor;
    for (std::size_t i = 1; i < newest_first.size() && !anchor; ++i)
        if (newest_first[i] != newest_first[0]) anchor = i;
    if (!anchor) return std::nullopt;
    for (std::size_t n = *anchor + 1 + PLACE_CONTEXT; n <= newest_first.size(); ++n) {
        bool repeats = false;
        for (std::size_t p = 1; p < n && !repeats; ++p) {
            bool same = true;
            for (std::size_t i = 0; i + p < n && same; ++i) same = newest_first[i] == newest_first[i + p];
            repeats = same;
        }
        if (!repeats) return n;
    }
    return std::nullopt;
}

// The newest items (newest first) that repeat one period: the longest such run, where it covers
// the period twice (any run of items alike), and its shortest period.
std::pair<std::size_t, std::size_t> tail_shape(const Items& newest_first) {
    std::pair<std::size_t, std::size_t> best{newest_first.empty() ? 0 : 1, 1};
    for (std::size_t p = 1; p < newest_first.size(); ++p) {
        std::size_t length = p;
        while (length < newest_first.size() && newest_first[length] == newest_first[length - p]) ++length;
        if ((p == 1 || length >= 2 * p) && length > best.first) best = {length, p};
    }
    return best;
}

struct RefPlace {
    Items run;   // oldest first
    bool from_start = false;
    bool held = false;   // the items hold the place they make
};

RefPlace walk_place(const Items& newest_first, bool reached_start) {
    const auto held = place_length(newest_first);
    const std::size_t n = held ? *held : newest_first.size();
    return {Items(newest_first.rend() - static_cast<std::ptrdiff_t>(n), newest_first.rend()), !held && reached_start,
            held.has_value()};
}

// Where the place stands when its oldest item is the oldest of `newest_first`: how many items are
// newer, and whether each item of it says what it said.
std::optional<Met> stands(const RefPlace& p, const Items& newest_first, bool at_start) {
    if (p.from_start != at_start || (!at_start && p.run.empty())) return std::nullopt;
    const std::size_t k = p.run.size();
    if (newest_first.size() < k) return std::nullopt;
    const std::size_t at = newest_first.size() - k;
    bool exact = true;
    for (std::size_t t = 0; t < k; ++t) {
        const MessageContent& later = newest_first[at + t];
        const MessageContent& earlier = p.run[k - 1 - t];
        if (!holds(later, earlier)) return std::nullopt;
        exact = exact && later == earlier;
    }
    return Met{at, exact};
}

// A place made by a walk (or grown from one) grows by a new item. Where the item goes on with the
// tail of a place that holds (or of items all tail, which hold none at any length) and the tail is
// longer than the items before it by a period, the tail grows by one and the items before it stay
// (the place holds as it held; it may be longer than a walk of the same items would take). Else
// the rule: the new tail, any length, and `cap` items before it at most.
void extend(RefPlace& p, const MessageContent& m, std::size_t cap) {
    {
        const Items old_newest_first(p.run.rbegin(), p.run.rend());
        const auto [tail, period] = tail_shape(old_newest_first);
        const std::size_t before = p.run.size() - tail;
        if (tail > 0 && m == old_newest_first[period - 1] && (p.held || before == 0) && tail >= before + period &&
            before <= cap) {
            p.run.push_back(m);
            return;
        }
    }
    p.run.push_back(m);
    Items newest_first(p.run.rbegin(), p.run.rend());
    const std::size_t tail = tail_shape(newest_first).first;
    const Items within(newest_first.begin(),
                       newest_first.begin() + static_cast<std::ptrdiff_t>(std::min(tail + cap, newest_first.size())));
    const auto held = place_length(within);
    p.held = held.has_value();
    if (held) {
        p.run.assign(p.run.end() - static_cast<std::ptrdiff_t>(*held), p.run.end());
        p.from_start = false;
    } else if (p.run.size() > tail + cap) {
        p.run.erase(p.run.begin(), p.run.end() - static_cast<std::ptrdiff_t>(tail + cap));
        p.from_start = false;
    }
}

bool goes_further(const Items& o, bool o_from_start, const Items& n, bool n_from_start) {
    if (n.empty() || o.size() < 2) return false;
    const auto inside_at = [&](std::size_t start) {
        for (std::size_t t = 0; t < n.size(); ++t)
            if (!holds(n[t], o[start + t])) return false;
        return true;
    };
    if (n_from_start) return o_from_start && o.size() > n.size() && inside_at(0);
    if (tail_shape(Items(n.rbegin(), n.rend())).first == n.size()) return false;   // nothing breaks its tail
    for (std::size_t start = 0; start + n.size() < o.size(); ++start)   // with an item of `o` after it
        if (inside_at(start)) return true;
    return false;
}

}  // namespace reference

Place as_place(const reference::RefPlace& p) { return Place::of(p.run, p.from_start); }

std::string letters(const std::vector<MessageContent>& items) {
    std::string s;
    for (const auto& m : items) s += m.type == MessageType::SYSTEM ? 'R' : static_cast<char>(m.body[0]);
    return s;
}

// Letters drawn with a bias to repeat the last one, or a pattern of two or three, now and then
// many times, so that runs and patterns come up.
std::vector<MessageContent> draw(std::mt19937& rng, std::size_t n) {
    std::string s;
    const std::string letters = "abk";
    for (std::size_t i = 0; i < n; ++i) {
        if (!s.empty() && rng() % 12 == 0) s += std::string(rng() % 40, s.back());   // a long run
        else if (s.size() >= 3 && rng() % 14 == 0)
            for (std::size_t k = rng() % 30, p = 2 + rng() % 2; k > 0; --k) s += s[s.size() - p];   // a long pattern
        else if (!s.empty() && rng() % 3 == 0) s += s.back();
        else if (s.size() >= 2 && rng() % 4 == 0) s += s[s.size() - 2];
        else s += letters[rng() % letters.size()];
    }
    return said(s);
}

// Some items of `list` recalled: each, now and then, reads as a recall line.
std::vector<MessageContent> recalled_now_and_then(std::mt19937& rng, std::vector<MessageContent> list) {
    if (rng() % 3 != 0) return list;
    for (auto& m : list)
        if (rng() % 8 == 0) m = said("R")[0];
    return list;
}

TEST(ChatPlace, TheCompactFormKeepsTheRuleItemByItem) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        const auto read = draw(rng, rng() % 30);
        const auto later = recalled_now_and_then(rng, read + draw(rng, rng() % 12));
        const reference::Items read_nf(read.rbegin(), read.rend()), later_nf(later.rbegin(), later.rend());
        // the place a walk makes
        std::size_t i = read.size();
        reference::Items walked;
        while (i > 0 && !reference::place_length(walked)) walked.push_back(read[--i]);
        const auto ref = reference::walk_place(walked, i == 0);
        const Place place = read_place(read);
        ASSERT_EQ(place, as_place(ref)) << round;
        // where it stands in the later list
        std::optional<Met> ref_met;
        for (std::size_t n = 1; n <= later_nf.size() && !ref_met; ++n)
            ref_met = reference::stands(ref, reference::Items(later_nf.begin(), later_nf.begin() + static_cast<std::ptrdiff_t>(n)), false);
        if (!ref_met) ref_met = reference::stands(ref, later_nf, true);
        const auto met = met_in(place, later);
        ASSERT_EQ(met.has_value(), ref_met.has_value()) << round << ": " << letters(read) << " / " << letters(later);
        if (met) {
            ASSERT_EQ(met->newer, ref_met->newer) << round;
            ASSERT_EQ(met->exact, ref_met->exact) << round;
        }
        // grown item by item, with a small cap
        const std::size_t cap = 8 + rng() % 10;
        reference::RefPlace ref_grown = ref;
        Place compact = place;
        for (const auto& m : draw(rng, rng() % 40)) {
            reference::extend(ref_grown, m, cap);
            extend_place(compact, m, cap);
            ASSERT_EQ(compact, as_place(ref_grown)) << round << " cap " << cap << ": " << letters(compact.each_item())
                                                    << compact.from_start << " vs " << letters(ref_grown.run)
                                                    << ref_grown.from_start;
        }
        // the further of two, either way round
        const Place other = Place::of(recalled_now_and_then(rng, draw(rng, rng() % 12)));
        const Place* const ways[2][2] = {{&compact, &other}, {&other, &compact}};
        const auto plainly_further = [](const Place& older, const Place& newer) {
            return reference::goes_further(older.each_item(), older.from_start, newer.each_item(), newer.from_start);
        };
        for (const auto& [x, y] : ways) {
            const Place* expected = x;
            if (!x->known()) expected = y;
            else if (!y->known() || *x == *y) expected = x;
            else if (x->read_at == y->read_at) expected = plainly_further(*y, *x) ? y : x;
            else {
                const Place* newer = x->read_at > y->read_at ? x : y;
                const Place* older = newer == x ? y : x;
                expected = plainly_further(*older, *newer) ? older : newer;
            }
            ASSERT_EQ(&further(*x, *y), expected) << round << ": " << letters(x->each_item()) << x->from_start << " "
                                                  << letters(y->each_item()) << y->from_start;
        }
        // and with when they were read not known, by what they hold alone
        Place unstamped = compact;
        unstamped.read_at = 0;
        for (const auto& [x, y] : {std::pair<const Place*, const Place*>{&unstamped, &other}, {&other, &unstamped}}) {
            const bool second = !x->known() || (y->known() && !(*x == *y) && plainly_further(*y, *x));
            ASSERT_EQ(&further(*x, *y) == y, second) << round;
        }
    }
}

TEST(ChatPlace, OfTwoPlacesTheOneReadLastStandsUnlessTheOlderPlainlyGoesFurther) {
    struct Case {
        const char* older;   // read first
        const char* newer;   // read last
        bool older_stands;
        bool from_start = false;   // both begin at the list's first item
    };
    const std::vector<Case> cases = {
        {"abcdefg", "hijklmn", false},    // apart: the one read last
        {"abcdefg", "mnopqra", false},    // one item alike, where the older begins
        {"abcdefg", "defghij", false},    // the newer goes on past the older
        {"abcdefghij", "bcdefg", true},   // the newer's anchor and after inside, before the older's newest
        {"fghij", "abcfg", false},        // the items before the newer's anchor: not in the older
        {"cdefghq", "fghqxcd", false},    // the newer's newest items said again where the older begins
        {"xyzfgh", "abcfg", false},       // the items before the anchor say otherwise
        {"abkkk", "abkk", true},          // the older read one "k" more
        {"abkk", "abkkk", false},
        {"kkk", "kk", true, true},        // without anchor: both from the list's first item
        {"kk", "kkk", false, true},
        {"akkkkkk", "kkkkk", false},      // a newer place without anchor, cut to its cap: not plainly
        {"abcdefgh", "abcdeRg", true},    // a recall the newer read holds what the older read there
        {"abcdeRgh", "abcdefg", false},   // but no recall line turns back into a message
    };
    for (const auto& c : cases) {
        Place older = Place::of(said(c.older), c.from_start), newer = Place::of(said(c.newer), c.from_start);
        older.read_at = 1;
        newer.read_at = 2;
        const Place& expected = c.older_stands ? older : newer;
        EXPECT_EQ(&further(older, newer), &expected) << c.older << " then " << c.newer;
        EXPECT_EQ(&further(newer, older), &expected) << c.newer << " after " << c.older;
    }
    // long patterns compared as counts
    Place shorter = grown(Place(), said("qwerty") + times("ab", 1999), 500);
    Place longer = grown(shorter, said("ab"), 500);
    shorter.read_at = 2;
    longer.read_at = 1;
    EXPECT_EQ(&further(longer, shorter), &longer);
    EXPECT_EQ(&further(shorter, longer), &longer);
    std::swap(shorter.read_at, longer.read_at);
    EXPECT_EQ(&further(longer, shorter), &longer);
    const Place a = Place::of(said("abkk")), b = Place::of(said("abkkk"));   // when they were read is not known
    EXPECT_EQ(further(a, b), b);
    EXPECT_EQ(further(b, a), b);
    EXPECT_EQ(&further(Place{}, a), &a);
    EXPECT_EQ(&further(a, Place{}), &a);
}

TEST(ChatPlace, AReadOrExtendedPlaceIsStampedLaterThanEveryPlaceBefore) {
    PlaceWalk walk;
    for (const auto& m : said("abcdefg")) walk.add(m);
    const Place first = walk.place(false);
    Place grown = first;
    extend_place(grown, said("h")[0], 500);
    EXPECT_GT(first.read_at, 0u);
    EXPECT_GT(grown.read_at, first.read_at);
    EXPECT_GT(walk.place(false).read_at, grown.read_at);
}

}  // namespace
