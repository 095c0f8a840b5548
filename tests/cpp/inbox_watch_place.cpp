// A reader's place in a chat: found again by what tells it apart, where messages repeat.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/inbox_watch/place.h"

namespace {

using pellix::core::inbox_watch::MessageContent;
using pellix::core::inbox_watch::Place;
using pellix::core::inbox_watch::PlaceWalk;
using pellix::core::bubble_text::MessageType;

std::vector<MessageContent> said(const std::string& words) {   // one letter a message, oldest first
    std::vector<MessageContent> out;
    for (char c : words) out.push_back({MessageType::TEXT, std::u16string(1, static_cast<char16_t>(c))});
    return out;
}

// The place a reader takes reading `list` from its newest item back, as far as it needs.
Place read_place(const std::vector<MessageContent>& list) {
    PlaceWalk walk;
    std::size_t i = list.size();
    while (i > 0 && !walk.holds_place()) walk.add(list[--i]);
    return walk.place(i == 0);
}

// How many items of `list` stand after `place` (none: not found).
std::optional<std::size_t> new_after(const Place& place, const std::vector<MessageContent>& list) {
    PlaceWalk walk;
    for (std::size_t i = list.size(); i-- > 0;) {
        walk.add(list[i]);
        if (const auto n = walk.stands(place)) return n;
    }
    return walk.stands_at_start(place);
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
    EXPECT_EQ(new_after(read_place(said("abk")), said("bkkk")), std::nullopt);   // "a" recalled
    EXPECT_EQ(new_after(read_place(said("kkk")), said("kkkk")), 1u);
    auto trimmed = said("kkk");
    trimmed.erase(trimmed.begin());   // the list holds the newest items only
    EXPECT_EQ(new_after(read_place(said("kkk")), trimmed), std::nullopt);
}

TEST(ChatPlace, GrowingAtItsEndKeepsTheAnchorAndAFewBefore) {
    Place p;
    p.from_start = true;
    for (const auto& m : said("kk")) extend_place(p, m, 500);
    EXPECT_TRUE(p.from_start);
    EXPECT_EQ(p.run, said("kk"));
    for (const auto& m : said("abcdefghkkk")) extend_place(p, m, 500);
    EXPECT_FALSE(p.from_start);
    EXPECT_EQ(p.run, said("cdefghkkk"));   // the anchor "h" and five before it
    for (const auto& m : said("kxkxkxkxkx")) extend_place(p, m, 500);
    EXPECT_EQ(p.run, said("kkxkxkxkxkx"));   // a pattern going on: back to what breaks it
    Place alike;
    for (int i = 0; i < 8; ++i) extend_place(alike, said("k")[0], 5);
    EXPECT_EQ(alike.run, said("kkkkk"));   // no anchor: `cap` items at most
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
        {"fghij", "abcfg", true},         // the items before the newer's anchor lie before the older's first
        {"xyzfgh", "abcfg", false},       // the items before the anchor say otherwise
        {"abkkk", "abkk", true},          // the older read one "k" more
        {"abkk", "abkkk", false},
        {"kkk", "kk", true, true},        // without anchor: both from the list's first item
        {"kk", "kkk", false, true},
        {"akkkkkk", "kkkkk", false},      // a newer place without anchor, cut to its cap: not plainly
    };
    for (const auto& c : cases) {
        const Place older{said(c.older), c.from_start, 1}, newer{said(c.newer), c.from_start, 2};
        const Place& expected = c.older_stands ? older : newer;
        EXPECT_EQ(&further(older, newer), &expected) << c.older << " then " << c.newer;
        EXPECT_EQ(&further(newer, older), &expected) << c.newer << " after " << c.older;
    }
    const Place a{said("abkk"), false, 0}, b{said("abkkk"), false, 0};   // when they were read is not known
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
