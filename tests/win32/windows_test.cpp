// Window discovery, geometry, visibility and foreground through the backend's windows().
#include <gtest/gtest.h>

#include <map>

#include <windowsx.h>

#include "platform/portable/helpers.h"
#include "support/standin_session.h"

namespace {

using namespace wintest;
namespace pl = pellix::platform;

TEST(Win32Windows, EnumWindowsFindsTheStandinWindowsWithClassTitleAndProcess) {
    auto& s = StandinSession::get();
    std::map<std::string, std::string> class_to_title;
    std::map<std::string, Handle> class_to_handle;
    for (Handle h : win().enum_windows()) {
        if (win().window_thread_process_id(h).pid != s.pid) continue;
        const std::string cls = utf8(win().window_class(h, 256));
        class_to_title[cls] = utf8(win().window_text(h, 256));
        class_to_handle[cls] = h;
    }
    EXPECT_EQ(class_to_title["mmui::MainWindow"], utf8(std::wstring(standin::kMainTitle)));
    EXPECT_EQ(class_to_title["Qt51514QWindowIcon"], utf8(std::wstring(standin::kQtTitle)));
    EXPECT_EQ(class_to_handle["mmui::MainWindow"], s.main);
    EXPECT_EQ(class_to_handle["Qt51514QWindowIcon"], s.qt);

    // The two windows are run by two threads of the one process.
    const auto main_owner = win().window_thread_process_id(s.main);
    const auto qt_owner = win().window_thread_process_id(s.qt);
    EXPECT_NE(main_owner.tid, 0u);
    EXPECT_NE(main_owner.tid, qt_owner.tid);
    EXPECT_EQ(main_owner.pid, qt_owner.pid);
}

struct BoundedRead {
    int max_units;
    const char* expected_class;
    std::size_t expected_title_units;
};

class Win32WindowsBounded : public ::testing::TestWithParam<BoundedRead> {};

// Texts are cut to the buffer the caller names (its last unit holds the terminating zero).
TEST_P(Win32WindowsBounded, TitleAndClassRespectTheBufferSize) {
    auto& s = StandinSession::get();
    const auto& c = GetParam();
    EXPECT_EQ(utf8(win().window_class(s.main, c.max_units)), c.expected_class);
    const Text full = text(standin::kMainTitle);
    EXPECT_EQ(win().window_text(s.main, c.max_units), full.substr(0, c.expected_title_units));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Win32WindowsBounded,
                         ::testing::Values(BoundedRead{0, "", 0}, BoundedRead{1, "", 0},
                                           BoundedRead{5, "mmui", 4},
                                           BoundedRead{256, "mmui::MainWindow", 6}));

TEST(Win32Windows, ProcessImageNameOfTheWindowOwner) {
    auto& s = StandinSession::get();
    auto& proc = pl::backend().process();
    const std::uint32_t pid = win().window_thread_process_id(s.main).pid;
    Handle h = proc.open_process(0x1000, false, pid);   // PROCESS_QUERY_LIMITED_INFORMATION
    ASSERT_NE(h, 0u);
    auto image = proc.query_image_name(h, 0, 520);
    ASSERT_TRUE(image.has_value());
    const std::string name = utf8(*image);
    EXPECT_NE(name.find("pellix_standin.exe"), std::string::npos) << name;
    // A buffer too small for the path is a failure, not a truncated path.
    EXPECT_FALSE(proc.query_image_name(h, 0, 5).has_value());
    EXPECT_TRUE(proc.close_handle(h));
    EXPECT_EQ(proc.open_process(0x1000, false, 0xFFFFFFF0u), 0u);
}

TEST(Win32Windows, MoveAndPlaceThenReadRectanglesAndPoints) {
    auto& s = StandinSession::get();
    ASSERT_TRUE(answering(s.main));
    ASSERT_TRUE(win().move_window(s.main, 150, 120, 500, 340, true));
    EXPECT_TRUE(eventually([&] { return win().window_rect(s.main) == pl::Rect{150, 120, 650, 460}; }));
    constexpr std::uint32_t kNoZOrderNoActivate = 0x0004 | 0x0010;
    const RECT home = standin::kMainRect;
    ASSERT_TRUE(win().set_window_pos(s.main, 0, home.left, home.top, home.right - home.left,
                                     home.bottom - home.top, kNoZOrderNoActivate));
    EXPECT_TRUE(eventually([&] {
        return win().window_rect(s.main) == pl::Rect{home.left, home.top, home.right, home.bottom};
    }));

    // Client and screen coordinates convert both ways; the client origin lies inside the frame.
    auto origin = win().client_to_screen(s.main, pl::Point{0, 0});
    ASSERT_TRUE(origin.has_value());
    EXPECT_GE(origin->x, home.left);
    EXPECT_GE(origin->y, home.top);
    EXPECT_EQ(win().screen_to_client(s.main, *origin), (pl::Point{0, 0}));

    // The button's centre belongs to the button, whose root is the main window.
    auto button = win().window_rect(s.button);
    ASSERT_TRUE(button.has_value());
    const pl::Point centre{(button->left + button->right) / 2, (button->top + button->bottom) / 2};
    EXPECT_EQ(win().window_from_point(centre), s.button);
    EXPECT_EQ(win().root_ancestor(s.button), s.main);
}

// A right-to-left (mirrored) window counts its client x from its right edge: a posted click's point
// must be mapped that way (MapWindowPoints), or it lands mirrored. A handle of 0 names no window.
TEST(Win32Windows, ClientPointsOfAMirroredWindowCountFromItsRightEdge) {
    struct Owned {
        HWND h;
        ~Owned() { DestroyWindow(h); }
    };
    const RECT rect{100, 100, 500, 400};
    const auto make = [&](DWORD ex_style) {
        return CreateWindowExW(ex_style, L"STATIC", L"", WS_POPUP | WS_VISIBLE, rect.left, rect.top,
                               rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
    };
    const Owned mirrored{make(WS_EX_LAYOUTRTL)}, plain{make(0)};
    ASSERT_TRUE(mirrored.h && plain.h);
    const auto h = [](HWND w) { return reinterpret_cast<Handle>(w); };
    EXPECT_EQ(win().screen_to_client(h(mirrored.h), pl::Point{110, 120}), (pl::Point{390, 20}));
    EXPECT_EQ(win().client_to_screen(h(mirrored.h), pl::Point{10, 20}), (pl::Point{490, 120}));
    EXPECT_EQ(win().screen_to_client(h(plain.h), pl::Point{110, 120}), (pl::Point{10, 20}));
    EXPECT_EQ(win().client_to_screen(h(plain.h), pl::Point{10, 20}), (pl::Point{110, 120}));
    EXPECT_EQ(win().screen_to_client(0, pl::Point{110, 120}), std::nullopt);
    EXPECT_EQ(win().client_to_screen(0, pl::Point{10, 20}), std::nullopt);
}

// The session row's offset click of the driver on a mirrored window: the offset goes from the client
// origin the way the client x runs (leftward from the right edge), and the click posted there lands
// inside the window's client area, 17 % of its width in from that edge.
TEST(Win32Windows, AnOffsetClickOnAMirroredWindowLandsInsideIt) {
    struct Owned {
        HWND h;
        ~Owned() { DestroyWindow(h); }
    };
    auto& b = pl::backend();
    for (DWORD ex_style : {DWORD{WS_EX_LAYOUTRTL}, DWORD{0}}) {
        const Owned w{CreateWindowExW(ex_style, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                                      nullptr, nullptr, nullptr)};
        ASSERT_TRUE(w.h);
        const Handle h = reinterpret_cast<Handle>(w.h);
        const auto origin = pl::helpers::client_origin(b, h);
        ASSERT_TRUE(origin.has_value());
        EXPECT_EQ(origin->x_step, ex_style ? -1 : 1);
        const pl::Point screen{static_cast<std::int32_t>(origin->at.x + origin->x_step * 400 * 0.17),
                               static_cast<std::int32_t>(origin->at.y + 300 * 0.106)};
        const auto client = win().screen_to_client(h, screen);
        ASSERT_TRUE(client.has_value());
        ASSERT_TRUE(win().post_message(h, WM_LBUTTONDOWN, MK_LBUTTON, (client->y << 16) | (client->x & 0xFFFF)));
        MSG msg{};
        ASSERT_TRUE(PeekMessageW(&msg, w.h, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
        RECT rc{};
        GetClientRect(w.h, &rc);
        const int x = GET_X_LPARAM(msg.lParam), y = GET_Y_LPARAM(msg.lParam);
        EXPECT_TRUE(0 <= x && x < rc.right && 0 <= y && y < rc.bottom) << x << "," << y;
        EXPECT_EQ(x, 68) << "17 % of 400 from the edge the client x counts from";
    }
}

TEST(Win32Windows, ShowHideMinimizeAndRestore) {
    auto& s = StandinSession::get();
    constexpr int kHide = 0, kShow = 5, kMinimize = 6, kRestore = 9;
    ASSERT_TRUE(win().is_window_visible(s.qt));
    ASSERT_TRUE(answering(s.qt));
    // another process's window: the request is queued, and its effect shows once its thread runs
    EXPECT_TRUE(win().show_window(s.qt, kHide));    // it was visible
    EXPECT_TRUE(eventually([&] { return !win().is_window_visible(s.qt); }));
    ASSERT_TRUE(answering(s.qt));
    EXPECT_FALSE(win().show_window(s.qt, kShow));   // it was hidden
    EXPECT_TRUE(eventually([&] { return win().is_window_visible(s.qt); }));

    ASSERT_TRUE(answering(s.qt));
    win().show_window(s.qt, kMinimize);
    EXPECT_TRUE(eventually([&] { return win().is_iconic(s.qt); }));
    ASSERT_TRUE(answering(s.qt));
    win().show_window(s.qt, kRestore);
    // the restored state can read before the window is back at its place: both are waited for
    const RECT home = standin::kQtRect;
    const pl::Rect at_home{home.left, home.top, home.right, home.bottom};
    EXPECT_TRUE(eventually([&] { return !win().is_iconic(s.qt) && win().window_rect(s.qt) == at_home; }));
    EXPECT_EQ(win().window_rect(s.qt), at_home);
}

// A window whose thread stopped answering is not waited for: the calls that would wait for it
// without a bound fail at once and leave it as it was. The system calls a window hung after 5 s
// without reading its messages.
TEST(Win32Windows, AHungWindowIsNotWaitedFor) {
    auto& s = StandinSession::get();
    const HWND qt = reinterpret_cast<HWND>(s.qt);
    ASSERT_TRUE(SendNotifyMessageW(qt, standin::kCmdBusy, 6000, 0));
    ASSERT_TRUE(eventually([&] { return IsHungAppWindow(qt) != FALSE; }, std::chrono::seconds(8)));
    constexpr int kHide = 0;
    constexpr std::uint32_t kNoZOrderNoActivate = 0x0004 | 0x0010;
    EXPECT_FALSE(win().show_window(s.qt, kHide));
    EXPECT_FALSE(win().set_window_pos(s.qt, 0, 10, 10, 100, 100, kNoZOrderNoActivate));
    EXPECT_FALSE(win().move_window(s.qt, 10, 10, 100, 100, true));
    EXPECT_FALSE(win().bring_window_to_top(s.qt));
    // Once it reads its messages again it is where it was, and visible.
    EXPECT_TRUE(win().send_message_timeout(s.qt, standin::kProbe, 1, pl::MsgArg::of(2), 0, 5000).ok);
    EXPECT_TRUE(win().is_window_visible(s.qt));
    const RECT home = standin::kQtRect;
    EXPECT_EQ(win().window_rect(s.qt), (pl::Rect{home.left, home.top, home.right, home.bottom}));
}

// A window whose thread is busy for a few seconds (not yet called hung): showing, placing, moving and
// raising it return at once, queued for its thread; their effects show once the thread runs again.
TEST(Win32Windows, ACallOnAWindowWhoseThreadIsBusyReturnsAtOnce) {
    auto& s = StandinSession::get();
    const HWND qt = reinterpret_cast<HWND>(s.qt);
    ASSERT_TRUE(answering(s.qt));
    ASSERT_TRUE(SendNotifyMessageW(qt, standin::kCmdBusy, 3000, 0));
    // busy: a sent message is not answered
    ASSERT_TRUE(eventually([&] { return !win().send_message_timeout(s.qt, WM_NULL, 0, pl::MsgArg::of(0), 0, 50).ok; },
                           std::chrono::seconds(2)));
    constexpr int kShowNoActivate = 4;
    constexpr std::uint32_t kNoZOrderNoActivate = 0x0004 | 0x0010;
    const RECT home = standin::kQtRect;
    const pl::Rect moved{home.left + 40, home.top + 30, home.right + 40, home.bottom + 30};
    const auto start = std::chrono::steady_clock::now();
    win().show_window(s.qt, kShowNoActivate);
    win().set_window_pos(s.qt, 0, home.left + 20, home.top + 20, home.right - home.left, home.bottom - home.top,
                         kNoZOrderNoActivate);
    win().move_window(s.qt, moved.left, moved.top, moved.right - moved.left, moved.bottom - moved.top, true);
    win().bring_window_to_top(s.qt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_TRUE(eventually([&] { return win().window_rect(s.qt) == moved; }, std::chrono::seconds(8)));
    ASSERT_TRUE(answering(s.qt));
    win().move_window(s.qt, home.left, home.top, home.right - home.left, home.bottom - home.top, true);
    EXPECT_TRUE(eventually([&] { return win().window_rect(s.qt) == pl::Rect{home.left, home.top, home.right, home.bottom}; }));
}

// The monitor a window is on, and the one at a point: the stand-in's window and its own centre on
// one monitor, whose work area lies inside it; nothing far off every monitor.
TEST(Win32Windows, TheMonitorOfAWindowAndOfAPoint) {
    auto& s = StandinSession::get();
    const auto of_window = win().monitor_of_window(s.main);
    ASSERT_TRUE(of_window.has_value());
    const auto r = win().window_rect(s.main);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(win().monitor_at(pl::Point{(r->left + r->right) / 2, (r->top + r->bottom) / 2}), of_window);
    const pl::Rect& area = of_window->area;
    const pl::Rect& work = of_window->work;
    EXPECT_TRUE(area.left <= work.left && work.right <= area.right && area.top <= work.top && work.bottom <= area.bottom);
    EXPECT_EQ(win().monitor_at(pl::Point{-100000, -100000}), std::nullopt);
    EXPECT_EQ(win().monitor_of_window(0), std::nullopt);
}

TEST(Win32Windows, ForegroundFollowsSetForegroundWindow) {
    auto& s = StandinSession::get();
    for (Handle target : {s.qt, s.main}) {
        EXPECT_TRUE(bring_to_foreground(target))
            << "foreground is " << win().foreground_window() << ", wanted " << target;
        EXPECT_EQ(win().foreground_window(), target);
    }
    ASSERT_TRUE(answering(s.main));
    EXPECT_TRUE(win().bring_window_to_top(s.main));

    // Input of this thread can be attached to the stand-in's window thread and detached again.
    const auto self = pl::backend().process().current_thread_id();
    EXPECT_EQ(self, GetCurrentThreadId());
    const auto owner = win().window_thread_process_id(s.main).tid;
    EXPECT_TRUE(win().attach_thread_input(self, owner, true));
    EXPECT_TRUE(win().attach_thread_input(self, owner, false));
}

TEST(Win32Windows, DeadHandlesGiveFailureValues) {
    // A window of this process, destroyed: its handle names nothing any more.
    HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    const Handle h = reinterpret_cast<Handle>(gone);
    EXPECT_TRUE(win().is_window(h));
    DestroyWindow(gone);
    EXPECT_FALSE(win().is_window(h));
    EXPECT_FALSE(win().is_window_visible(h));
    EXPECT_FALSE(win().window_rect(h).has_value());
    EXPECT_FALSE(win().post_message(h, WM_NULL, 0, 0));
    EXPECT_FALSE(win().send_message_timeout(h, WM_NULL, 0, pl::MsgArg::of(0), 0x0002, 100).ok);
    EXPECT_EQ(win().window_text(h, 64), Text());

    EXPECT_GT(win().system_metric(0), 0);   // SM_CXSCREEN
    EXPECT_GT(win().system_metric(1), 0);   // SM_CYSCREEN
}

}  // namespace
