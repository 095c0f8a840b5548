// The client stand-in, stage 2: session-row clicks and double clicks, the activation click of an
// inactive main window, hiding to the tray and revival by the program file.
#include "sim_fixture.h"

namespace simtest {

namespace {
constexpr std::uint32_t SMTO_ABORTIFHUNG_ = 2;

LParam lparam(int x, int y) { return (static_cast<LParam>(y) << 16) | (x & 0xFFFF); }

class RowTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        S().clock().use_virtual();
        S().client().add_chat(u"Ann", "single", {}, true);
        S().client().add_chat(u"Bob", "single", {}, true);   // the first row
    }
    // One button pair sent to the main window at a client point.
    void pair(int x, int y) {
        Handle h = main()->handle;
        B().windows().send_message_timeout(h, WM_LBUTTONDOWN_, MK_LBUTTON_, MsgArg::of(lparam(x, y)), SMTO_ABORTIFHUNG_, 2000);
        B().windows().send_message_timeout(h, WM_LBUTTONUP_, 0, MsgArg::of(lparam(x, y)), SMTO_ABORTIFHUNG_, 2000);
    }
    std::vector<WindowRef> popouts() { return S().client().popouts(); }
};
}  // namespace

// Rows are 64 px high from y = 64; the first row (Bob) spans client y 64 to 128.
TEST_F(RowTest, DoubleClickOpensAPopoutAndOneClickOpensTheChat) {
    pair(170, 90);
    EXPECT_EQ(S().client().current_chat(), Text(u"Bob"));
    advance(0.08);
    pair(173, 93);   // within 4 px and 0.5 s
    EXPECT_TRUE(popouts().empty());
    advance(0.06);   // popout_delay
    ASSERT_EQ(popouts().size(), 1u);
    EXPECT_EQ(popouts()[0]->title, Text(u"Bob"));
    EXPECT_EQ(B().windows().foreground_window(), popouts()[0]->handle);

    // too far apart in place or time: two single clicks
    pair(170, 160);
    pair(170, 170);
    advance(0.6);
    pair(170, 160);
    advance(0.6);
    pair(170, 160);
    advance(0.2);
    EXPECT_EQ(popouts().size(), 1u);
    EXPECT_EQ(S().client().current_chat(), Text(u"Ann"));

    // an open pop-out comes to the front again; a refusing client opens nothing
    S().set_foreground(main()->handle);
    pair(170, 90);
    pair(170, 90);
    advance(0.1);
    EXPECT_EQ(popouts().size(), 1u);
    EXPECT_EQ(B().windows().foreground_window(), popouts()[0]->handle);
    S().set_knob("popout_refuse", JVal(true));
    pair(170, 160);
    pair(170, 160);
    advance(0.1);
    EXPECT_EQ(popouts().size(), 1u);
}

// needs_wake: after set_foreground_window the main window ignores mouse messages until a click
// near its corner; that click also closes the search pop-over.
TEST_F(RowTest, InactiveMainWindowWakesOnTheActivationClick) {
    S().set_knob("needs_wake", JVal(true));
    B().uia().set_focus(el(find_class("mmui::XValidatorTextEdit")));
    B().input().send_input(typed(u"A"));
    advance(0.1);
    ASSERT_TRUE(find_class("mmui::SearchContentPopover"));
    S().set_foreground(S().client().foreign_window()->handle);
    ASSERT_TRUE(B().windows().set_foreground_window(main()->handle));
    pair(170, 90);
    EXPECT_EQ(S().client().current_chat(), Text(u""));
    Handle h = main()->handle;
    B().windows().post_message(h, WM_LBUTTONDOWN_, MK_LBUTTON_, lparam(5, 5));
    B().windows().post_message(h, WM_LBUTTONUP_, 0, lparam(5, 5));
    advance(0.05);
    EXPECT_FALSE(find_class("mmui::SearchContentPopover"));
    pair(170, 90);
    EXPECT_EQ(S().client().current_chat(), Text(u"Bob"));
}

TEST_F(RowTest, HiddenMainWindowComesBackThroughItsProgramFile) {
    auto lk = S().lock();
    S().client().open_popout(u"Ann", std::nullopt);
    Handle old = main()->handle;
    S().client().hide_main();
    EXPECT_FALSE(B().windows().is_window(old));
    auto all = B().windows().enum_windows();
    EXPECT_EQ(std::count(all.begin(), all.end(), old), 0);
    EXPECT_EQ(popouts().size(), 1u);

    auto& proc = B().process();
    EXPECT_THROW(proc.shell_execute(u"C:\\Apps\\editor.exe"), PlatformError);
    proc.shell_execute(u"c:\\program files\\tencent\\weixin\\WEIXIN.EXE");   // case does not matter
    EXPECT_FALSE(main());
    advance(0.3);   // revive_delay
    ASSERT_TRUE(main());
    EXPECT_NE(main()->handle, old);
    EXPECT_EQ(B().windows().foreground_window(), main()->handle);

    // a running client with its main window only shows it; a stopped one starts
    Handle now = main()->handle;
    S().set_foreground(S().client().foreign_window()->handle);
    proc.shell_execute(u"C:\\Program Files\\Tencent\\Weixin\\Weixin.exe");
    EXPECT_EQ(B().windows().foreground_window(), now);
    S().client().quit();
    proc.shell_execute(u"C:\\Program Files\\Tencent\\Weixin\\Weixin.exe");
    advance(0.3);
    EXPECT_TRUE(main());

    S().set_knob("program_file_missing", JVal(true));
    try {
        proc.shell_execute(u"C:\\Program Files\\Tencent\\Weixin\\Weixin.exe");
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code(), 2);
    }
}

}  // namespace simtest
