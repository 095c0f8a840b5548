// Element helper layer over a scripted backend: waits, finders, element click, key sending.
#include <gtest/gtest.h>

#include "core/deskkit/deskkit.h"
#include "core/deskkit/input.h"
#include "platform/portable/helpers.h"
#include "platform/portable/input_records.h"
#include "portable_fake_backend.h"

namespace {

using namespace pellix::testing;
namespace helpers = pellix::platform::helpers;

TEST(HelperExists, ZeroWaitTestsOnceWithoutSleeping) {
    FakeBackend b;
    b.fake_uia().on_exists = [](const Element&) { return false; };
    EXPECT_FALSE(helpers::exists(b, fake_element(1), 0.0, 0.0));
    EXPECT_EQ(b.log, (std::vector<std::string>{"exists"}));
    EXPECT_TRUE(b.fake_clock().sleeps.empty());
}

TEST(HelperExists, PollsAtTheIntervalUntilTheElementAppears) {
    FakeBackend b;
    int calls = 0;
    b.fake_uia().on_exists = [&](const Element&) { return ++calls == 3; };
    EXPECT_TRUE(helpers::exists(b, fake_element(1), 5.0, 0.5));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(b.fake_clock().sleeps, (std::vector<double>{0.5, 0.5}));
}

TEST(HelperExists, GivesUpAtTheDeadlineWithAShortLastSleep) {
    FakeBackend b;
    b.fake_uia().on_exists = [](const Element&) { return false; };
    EXPECT_FALSE(helpers::exists(b, fake_element(1), 1.0, 0.4));
    EXPECT_EQ(b.fake_clock().sleeps.size(), 3u);
    EXPECT_NEAR(b.fake_clock().sleeps.back(), 0.2, 1e-9);
    EXPECT_NEAR(b.fake_clock().t, 101.0, 1e-9);
}

TEST(HelperExists, ZeroIntervalWithAWaitDoesNotSpin) {
    FakeBackend b;
    int calls = 0;
    b.fake_uia().on_exists = [&](const Element&) { ++calls; return false; };
    EXPECT_FALSE(helpers::exists(b, fake_element(1), 0.1, 0.0));
    EXPECT_LE(calls, 12);
}

TEST(HelperExists, VanishedIsFalseOtherFailuresPass) {
    FakeBackend b;
    b.fake_uia().on_exists = [](const Element&) -> bool {
        throw ElementGone("exists", 0, "gone");
    };
    EXPECT_FALSE(helpers::exists(b, fake_element(1), 0.0, 0.0));
    b.fake_uia().on_exists = [](const Element&) -> bool {
        throw PlatformError("exists", -1, "uia down");
    };
    EXPECT_THROW(helpers::exists(b, fake_element(1), 0.0, 0.0), PlatformError);
}

TEST(HelperFinder, SearchesTheDesktopRootUntilFoundAndBindsTheElement) {
    FakeBackend b;
    int attempts = 0;
    b.fake_uia().on_find = [&](const Element&) -> std::optional<Element> {
        if (++attempts < 2) return std::nullopt;
        return fake_element(7);
    };
    helpers::Finder f;
    f.via = &b;
    f.condition.name = u"x";
    EXPECT_TRUE(f.exists(1.0, 0.1));
    EXPECT_EQ(attempts, 2);
    ASSERT_TRUE(f.element().has_value());
    EXPECT_EQ(fake_id(*f.element()), 7);
    EXPECT_EQ(attempts, 2);   // element() reuses the bound hit
    EXPECT_EQ(b.log.front(), "desktop_root");
}

TEST(HelperFinder, ZeroWaitSearchesOnceInItsScope) {
    FakeBackend b;
    helpers::Finder f;
    f.via = &b;
    f.scope = fake_element(5);
    EXPECT_FALSE(f.exists(0.0, 0.1));
    EXPECT_EQ(b.log, (std::vector<std::string>{"find_first:5"}));
}

// A window sought from the desktop root is a top-level window: only the root's children are
// searched, not every window's whole subtree. Other searches keep the depth they were given.
TEST(HelperFinder, AWindowSoughtFromTheDesktopRootIsSearchedAmongItsChildren) {
    struct Case {
        bool scoped;
        const char16_t* type;
        std::optional<int> depth, searched;
    };
    for (const auto& c : {Case{false, u"WindowControl", std::nullopt, 1}, Case{false, u"WindowControl", 3, 3},
                          Case{false, u"PaneControl", std::nullopt, std::nullopt},
                          Case{true, u"WindowControl", std::nullopt, std::nullopt}}) {
        FakeBackend b;
        helpers::Finder f;
        f.via = &b;
        if (c.scoped) f.scope = fake_element(5);
        f.condition.control_type = Text(c.type);
        f.max_depth = c.depth;
        f.exists(0.0, 0.1);
        EXPECT_EQ(b.fake_uia().find_depths, (std::vector<std::optional<int>>{c.searched}))
            << c.scoped << " " << (c.depth ? *c.depth : -1);
    }
}

struct ClickCase {
    Rect rect;
    Point centre;
};

class HelperClick : public ::testing::TestWithParam<ClickCase> {};

// The move and the buttons in one call: the absolute move to the point, normalised over the virtual
// desktop (here (-1920, -200) to (1920, 1080)), then the press and the release.
TEST_P(HelperClick, MovesToTheCentreAndSendsOneDownUpPair) {
    FakeBackend b;
    const auto c = GetParam();
    b.fake_windows().virtual_desktop = Rect{-1920, -200, 1920, 1080};
    b.fake_uia().on_rect = [&](const Element&) { return Prop<Rect>(c.rect); };
    helpers::click(b, fake_element(1));
    ASSERT_EQ(b.fake_input().cursor_moves.size(), 1u);
    EXPECT_EQ(b.fake_input().cursor_moves[0], c.centre);
    ASSERT_EQ(b.fake_input().sent.size(), 1u);
    const std::vector<InputRecord>& sent = b.fake_input().sent[0];
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(pellix::platform::record_mouse_flags(sent[0]), 0x0001u | 0x4000u | 0x8000u);
    // the system's mapping, origin + n * size / 65536 rounded down, lands on the centre
    const auto back = [](std::int32_t n, std::int64_t origin, std::int64_t size) {
        return static_cast<std::int32_t>(origin + (std::int64_t{n} * size) / 65536);
    };
    EXPECT_EQ(back(pellix::platform::record_mouse_dx(sent[0]), -1920, 3840), c.centre.x);
    EXPECT_EQ(back(pellix::platform::record_mouse_dy(sent[0]), -200, 1280), c.centre.y);
    EXPECT_EQ((std::vector<InputRecord>{sent[1], sent[2]}),
              (std::vector<InputRecord>{mouse_record(MOUSEEVENTF_LEFTDOWN_), mouse_record(MOUSEEVENTF_LEFTUP_)}));
    EXPECT_EQ(b.log, (std::vector<std::string>{"bounding_rectangle", "set_cursor_pos", "cursor_pos", "send_input:3"}));
}

INSTANTIATE_TEST_SUITE_P(Rects, HelperClick,
                         ::testing::Values(ClickCase{{10, 20, 111, 41}, {60, 30}},
                                           ClickCase{{-101, -11, 0, 0}, {-51, -6}},
                                           ClickCase{{0, 0, 0, 0}, {0, 0}}));

TEST(HelperClickFailure, NoRectangleOrRefusedCursorThrowsWithoutClicking) {
    FakeBackend b;
    EXPECT_THROW(helpers::click(b, fake_element(1)), PlatformError);
    EXPECT_TRUE(b.fake_input().cursor_moves.empty());

    b.fake_uia().on_rect = [](const Element&) { return Prop<Rect>(Rect{0, 0, 10, 10}); };
    b.fake_input().cursor_ok = false;
    EXPECT_THROW(helpers::click(b, fake_element(1)), PlatformError);
    EXPECT_TRUE(b.fake_input().sent.empty());
}

// SetCursorPos said yes, and the cursor is elsewhere (a ClipCursor rectangle that does not hold the
// point): a click there would act on whatever lies under the cursor.
TEST(HelperClickFailure, ACursorThatReadsElsewhereGetsNoButton) {
    FakeBackend b;
    b.fake_uia().on_rect = [](const Element&) { return Prop<Rect>(Rect{0, 0, 10, 10}); };
    b.fake_input().clip = Point{300, 400};
    EXPECT_THROW(helpers::click(b, fake_element(1)), PlatformError);
    EXPECT_TRUE(b.fake_input().sent.empty());
}

TEST(HelperKeys, SendKeysFocusesThenSendsOneCallThenWaits) {
    FakeBackend b;
    helpers::send_keys(b, fake_element(3), u"^v{Enter}");
    EXPECT_EQ(b.log, (std::vector<std::string>{"set_focus:3", "send_input:6"}));
    EXPECT_EQ(b.fake_clock().sleeps, (std::vector<double>{0.05}));
}

TEST(HelperKeys, TypeKeysLeavesTheFocusAlone) {
    FakeBackend b;
    helpers::type_keys(b, u"^f", 0.0);
    EXPECT_EQ(b.log, (std::vector<std::string>{"send_input:4"}));
    EXPECT_TRUE(b.fake_clock().sleeps.empty());
}

TEST(HelperKeys, TypeLiteralNeverInterpretsNotation) {
    FakeBackend b;
    helpers::type_literal(b, fake_element(2), u"^v", 0.0);
    EXPECT_EQ(b.log, (std::vector<std::string>{"set_focus:2", "send_input:4"}));
    EXPECT_EQ(b.fake_input().sent[0], helpers::literal_records(u"^v"));

    FakeBackend b2;
    helpers::type_literal(b2, std::nullopt, u"{Esc}", 0.0);
    EXPECT_EQ(b2.log, (std::vector<std::string>{"send_input:10"}));
}

// SendInput that inserts fewer events than given (another desktop, a window of higher integrity in
// front): the keys or the click did not go, and the caller learns it.
TEST(HelperKeys, ACountThatFallsShortThrows) {
    for (std::uint32_t inserted : {0u, 1u}) {
        FakeBackend b;
        b.fake_input().inserts = inserted;
        EXPECT_THROW(helpers::type_keys(b, u"^v{Enter}", 0.0), PlatformError);
        EXPECT_THROW(helpers::send_keys(b, fake_element(3), u"x", 0.0), PlatformError);
        b.fake_uia().on_rect = [](const Element&) { return Prop<Rect>(Rect{0, 0, 10, 10}); };
        EXPECT_THROW(helpers::click(b, fake_element(1)), PlatformError);
    }
    FakeBackend b;
    b.fake_input().inserts = 6;
    EXPECT_NO_THROW(helpers::type_keys(b, u"^v{Enter}", 0.0));
}

// A call cut short lets go of what it pressed: ^v{Enter} is Ctrl down, V down, V up, Ctrl up,
// Enter down, Enter up; the rest goes in one record a call.
TEST(HelperKeys, ACallCutShortLetsGoOfWhatItPressed) {
    using pellix::platform::key_record;
    using pellix::platform::record_key_flags;
    using pellix::platform::record_vk;
    const struct {
        std::uint32_t inserted;
        std::vector<std::uint16_t> released;   // virtual keys let go of, in order
    } cases[] = {{0, {}}, {1, {0x11}}, {2, {0x56, 0x11}}, {3, {0x11}}, {5, {0x0D}}};
    for (const auto& c : cases) {
        FakeBackend b;
        b.fake_input().inserts = c.inserted;
        EXPECT_THROW(helpers::type_keys(b, u"^v{Enter}", 0.0), PlatformError);
        const auto& sent = b.fake_input().sent;
        ASSERT_EQ(sent.size(), 1 + c.released.size()) << c.inserted;
        for (std::size_t i = 0; i < c.released.size(); ++i) {
            ASSERT_EQ(sent[1 + i].size(), 1u);
            EXPECT_EQ(record_vk(sent[1 + i][0]), c.released[i]) << c.inserted;
            EXPECT_TRUE(record_key_flags(sent[1 + i][0]) & pellix::platform::KEYEVENTF_KEYUP_);
        }
    }
    // A button pressed and not let go of is let go of too.
    FakeBackend b;
    b.fake_uia().on_rect = [](const Element&) { return Prop<Rect>(Rect{0, 0, 10, 10}); };
    b.fake_input().inserts = 2;   // the move and the press went in
    EXPECT_THROW(helpers::click(b, fake_element(1)), PlatformError);
    ASSERT_EQ(b.fake_input().sent.size(), 2u);
    EXPECT_EQ(pellix::platform::record_mouse_flags(b.fake_input().sent[1][0]), pellix::platform::MOUSEEVENTF_LEFTUP_);
    // the move alone went in: nothing was pressed, a plain failure rather than a click cut short
    FakeBackend moved;
    moved.fake_uia().on_rect = [](const Element&) { return Prop<Rect>(Rect{0, 0, 10, 10}); };
    moved.fake_input().inserts = 1;
    try {
        helpers::click(moved, fake_element(1));
        ADD_FAILURE() << "no error";
    } catch (const pellix::platform::InputCutShort&) {
        ADD_FAILURE() << "told as cut short";
    } catch (const PlatformError&) {
    }
}

// Part of a call went in: the caller must look for the effect, so the error says so; none went in:
// a plain failure.
TEST(HelperKeys, ACallCutShortAfterSomeWentInIsToldApart) {
    FakeBackend part;
    part.fake_input().inserts = 1;
    try {
        helpers::type_keys(part, u"{Enter}", 0.0);
        ADD_FAILURE() << "no error";
    } catch (const pellix::platform::InputCutShort& e) {
        EXPECT_EQ(e.inserted(), 1u);
    }
    FakeBackend none;
    none.fake_input().inserts = 0;
    try {
        helpers::type_keys(none, u"{Enter}", 0.0);
        ADD_FAILURE() << "no error";
    } catch (const pellix::platform::InputCutShort&) {
        ADD_FAILURE() << "nothing went in";
    } catch (const PlatformError&) {
    }
}

// A release that SendInput did not take is sent once more; one refused twice is counted in the
// error, which says a key may be held down.
TEST(HelperKeys, AReleaseThatDidNotGoInIsSentAgainOnceAndReported) {
    using pellix::platform::record_vk;
    const struct {
        std::vector<std::uint32_t> counts;   // the call cut short, then each release call
        std::vector<std::uint16_t> sent;     // virtual keys of the release calls, in order
        std::size_t held;
    } cases[] = {
        {{2, 1, 1}, {0x56, 0x11}, 0},
        {{2, 0, 1, 1}, {0x56, 0x56, 0x11}, 0},
        {{2, 1, 0, 0}, {0x56, 0x11, 0x11}, 1},
        {{2, 0, 0, 0, 0}, {0x56, 0x56, 0x11, 0x11}, 2},
    };
    for (const auto& c : cases) {
        FakeBackend b;
        b.fake_input().counts = c.counts;
        try {
            helpers::type_keys(b, u"^v", 0.0);
            ADD_FAILURE() << "no error";
        } catch (const pellix::platform::InputCutShort& e) {
            EXPECT_EQ(e.held(), c.held);
            EXPECT_EQ(std::string(e.what()).find("held down") != std::string::npos, c.held > 0) << e.what();
        }
        const auto& sent = b.fake_input().sent;
        ASSERT_EQ(sent.size(), 1 + c.sent.size());
        for (std::size_t i = 0; i < c.sent.size(); ++i) EXPECT_EQ(record_vk(sent[1 + i][0]), c.sent[i]);
    }
}

TEST(HelperKeys, EmptyKeysMakeNoSendInputCall) {
    FakeBackend b;
    helpers::type_keys(b, u"", 0.0);
    EXPECT_TRUE(b.log.empty());
}

// The Escape sender declares its own record; it must be the platform's record byte for byte.
TEST(EscapeRecord, MatchesThePlatformKeyRecord) {
    using namespace pellix::core::deskkit;
    EXPECT_EQ(sizeof(INPUT), 40u);
    EXPECT_EQ(keyboard_input(VK_ESCAPE, 0), key_record(0x1B, true));
    EXPECT_EQ(keyboard_input(VK_ESCAPE, KEYEVENTF_KEYUP), key_record(0x1B, false));
    EXPECT_EQ(offsetof(INPUT, union_), 8u);
    EXPECT_EQ(offsetof(KEYBDINPUT, dwExtraInfo), 16u);
    EXPECT_EQ(offsetof(MOUSEINPUT, dwExtraInfo), 24u);
}

}  // namespace
