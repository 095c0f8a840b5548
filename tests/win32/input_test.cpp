// Synthesized keyboard and mouse input (SendInput with the 40-byte records, keybd_event,
// mouse_event, the cursor) reaching the stand-in's controls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/portable/helpers.h"
#include "platform/portable/input_records.h"
#include "support/clipboard_blocks.h"
#include "support/standin_session.h"

namespace {

using namespace wintest;
namespace pl = pellix::platform;

pl::Input& input() { return pl::backend().input(); }

TEST(Win32Input, CtrlVPastesTheClipboardIntoTheFocusedEdit) {
    auto& s = StandinSession::get();
    const Text pasted = u"粘贴的文字 pasted ✓";
    ASSERT_TRUE(put_clipboard_block(pl::CF_UNICODETEXT_, unicode_text_block(pasted)));
    ASSERT_TRUE(focus_standin_edit());
    const std::vector<pl::InputRecord> ctrl_v = {pl::key_record(VK_CONTROL, true), pl::key_record('V', true),
                                                 pl::key_record('V', false), pl::key_record(VK_CONTROL, false)};
    EXPECT_EQ(input().send_input(ctrl_v), 4u);
    EXPECT_TRUE(eventually([&] { return window_text_of(s.edit) == pasted; }))
        << utf8(window_text_of(s.edit));
}

TEST(Win32Input, UnicodeRecordsTypeTextLiterally) {
    auto& s = StandinSession::get();
    // Braces, a caret and a surrogate pair are characters here, never key notation.
    const Text typed = u"你好 {Enter} ^v 😀";
    ASSERT_TRUE(focus_standin_edit());
    std::vector<pl::InputRecord> records;
    for (char16_t unit : typed) {
        records.push_back(pl::unicode_record(unit, true));
        records.push_back(pl::unicode_record(unit, false));
    }
    EXPECT_EQ(input().send_input(records), records.size());
    EXPECT_TRUE(eventually([&] { return window_text_of(s.edit) == typed; }))
        << utf8(window_text_of(s.edit));
}

TEST(Win32Input, KeybdEventTypesIntoTheFocusedEdit) {
    auto& s = StandinSession::get();
    ASSERT_TRUE(focus_standin_edit());
    input().keybd_event('Q', 0, 0, 0);
    input().keybd_event('Q', 0, KEYEVENTF_KEYUP, 0);
    EXPECT_TRUE(eventually([&] { return window_text_of(s.edit) == u"q"; }))
        << utf8(window_text_of(s.edit));
}

// The centre of the stand-in's button, with the main window in front.
pl::Point button_centre_in_front() {
    auto& s = StandinSession::get();
    EXPECT_TRUE(bring_to_foreground(s.main));
    const auto r = pl::backend().windows().window_rect(s.button);
    EXPECT_TRUE(r.has_value());
    return r ? pl::Point{(r->left + r->right) / 2, (r->top + r->bottom) / 2} : pl::Point{};
}

enum class ClickBy { SendInput, MouseEvent };

class Win32InputClick : public ::testing::TestWithParam<ClickBy> {};

// A left click at the cursor, placed on the button's centre, makes the button report
// BN_CLICKED to the main window.
TEST_P(Win32InputClick, LeftClickOnTheButtonReachesItsOwner) {
    auto& s = StandinSession::get();
    const pl::Point centre = button_centre_in_front();
    ASSERT_TRUE(input().set_cursor_pos(centre));
    EXPECT_EQ(input().cursor_pos(), centre);

    const auto mark = s.mark();
    if (GetParam() == ClickBy::SendInput) {
        EXPECT_EQ(input().send_input({pl::mouse_record(pl::MOUSEEVENTF_LEFTDOWN_),
                                      pl::mouse_record(pl::MOUSEEVENTF_LEFTUP_)}),
                  2u);
    } else {
        input().mouse_event(pl::MOUSEEVENTF_LEFTDOWN_, 0, 0, 0, 0);
        input().mouse_event(pl::MOUSEEVENTF_LEFTUP_, 0, 0, 0, 0);
    }
    const std::uint64_t clicked = MAKEWPARAM(standin::kButtonId, BN_CLICKED);
    auto has_click = [&](const std::vector<LogLine>& lines) {
        for (const auto& l : lines) {
            if (l.window == "main" && l.msg == WM_COMMAND && l.wparam == clicked &&
                l.lparam == static_cast<std::uint64_t>(s.button)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has_click(s.wait_lines(mark, has_click)));
}

INSTANTIATE_TEST_SUITE_P(Ways, Win32InputClick,
                         ::testing::Values(ClickBy::SendInput, ClickBy::MouseEvent),
                         [](const auto& info) {
                             return info.param == ClickBy::SendInput ? "SendInput" : "MouseEvent";
                         });

// A ClipCursor rectangle that does not hold the button: SetCursorPos succeeds and puts the cursor
// inside the rectangle. The element helpers' click reads the cursor back and presses no button; a
// click there would have gone to whatever lies under the cursor.
TEST(Win32Input, ACursorKeptAwayFromItsPointGetsNoClick) {
    auto& s = StandinSession::get();
    const pl::Point centre = button_centre_in_front();
    const RECT away{centre.x + 200, centre.y + 200, centre.x + 260, centre.y + 260};
    ASSERT_TRUE(ClipCursor(&away));
    struct Unclip {
        ~Unclip() { ClipCursor(nullptr); }
    } unclip;
    EXPECT_TRUE(input().set_cursor_pos(centre));
    EXPECT_FALSE(input().cursor_pos() == centre);
    const auto mark = s.mark();
    EXPECT_THROW(pl::helpers::click_at(pl::backend(), centre), pl::PlatformError);
    const std::uint64_t clicked = MAKEWPARAM(standin::kButtonId, BN_CLICKED);
    const auto lines = s.wait_lines(mark, [](const std::vector<LogLine>&) { return false; }, std::chrono::milliseconds(300));
    for (const auto& l : lines) EXPECT_FALSE(l.window == "main" && l.msg == WM_COMMAND && l.wparam == clicked);
}

// The real cursor's click as the library makes it: the absolute move to the point (normalised over
// the virtual desktop) and the button's press and release in one SendInput call. From a cursor
// resting elsewhere, the move takes it to the point and the click lands there: the button reports
// BN_CLICKED. The element helpers' click makes the same call once the cursor reads at the point.
TEST(Win32Input, AClickPlacedAndPressedInOneSendInputLandsAtItsPoint) {
    auto& s = StandinSession::get();
    auto& b = pl::backend();
    const std::uint64_t clicked = MAKEWPARAM(standin::kButtonId, BN_CLICKED);
    auto has_click = [&](const std::vector<LogLine>& lines) {
        for (const auto& l : lines)
            if (l.window == "main" && l.msg == WM_COMMAND && l.wparam == clicked) return true;
        return false;
    };
    const pl::Point centre = button_centre_in_front();
    const pl::Point away{centre.x + 150, centre.y + 60};
    for (int way = 0; way < 2; ++way) {
        ASSERT_TRUE(input().set_cursor_pos(away));
        // the X server reports a warp a moment later; a read before that would see the one before
        ASSERT_TRUE(eventually([&] { return input().cursor_pos() == away; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto mark = s.mark();
        if (way == 0) {
            std::vector<pl::InputRecord> records{pl::helpers::absolute_move_record(b, centre)};
            for (const auto& r : pl::helpers::button_records()) records.push_back(r);
            EXPECT_EQ(input().send_input(records), 3u);
        } else {
            pl::helpers::click_at(b, centre);
        }
        EXPECT_EQ(input().cursor_pos(), centre) << "way " << way;
        EXPECT_TRUE(has_click(s.wait_lines(mark, has_click))) << "way " << way;
    }
}

TEST(Win32Input, EmptyBatchInsertsNothing) { EXPECT_EQ(input().send_input({}), 0u); }

}  // namespace
