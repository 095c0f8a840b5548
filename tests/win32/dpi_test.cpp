// Coordinates in physical pixels on a thread that is not DPI-aware, as on Windows' own Python
// (its manifest declares no awareness). The comparisons need a scaled display: scripts/wine_test.sh
// runs this suite a second time in a prefix at 144 DPI; at 96 DPI they are skipped.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/dpi_scope.h"

namespace {

using pl_handle = pellix::platform::Handle;
namespace pl = pellix::platform;
namespace w = pellix::platform::win32;

void* const kUnaware = reinterpret_cast<void*>(static_cast<INT_PTR>(-1));
constexpr int kAwarenessUnaware = 0, kAwarenessPerMonitor = 2;

// The thread-context functions of Windows 10 (and wine), looked up as the backend does.
struct ContextCalls {
    void*(WINAPI* set)(void*) = nullptr;
    void*(WINAPI* get)() = nullptr;
    int(WINAPI* awareness_of)(void*) = nullptr;
    UINT(WINAPI* system_dpi)() = nullptr;

    ContextCalls() {
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        find(user32, "SetThreadDpiAwarenessContext", set);
        find(user32, "GetThreadDpiAwarenessContext", get);
        find(user32, "GetAwarenessFromDpiAwarenessContext", awareness_of);
        find(user32, "GetDpiForSystem", system_dpi);
    }
    template <class Fn>
    static void find(HMODULE m, const char* name, Fn& fn) {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
    }
    bool complete() const { return set && get && awareness_of && system_dpi; }
    int awareness() const { return awareness_of(get()); }
};

// Runs `body` on a fresh thread that is not DPI-aware.
template <class F>
void on_unaware_thread(const ContextCalls& calls, F body) {
    std::thread([&] {
        ASSERT_NE(calls.set(kUnaware), nullptr);
        body();
    }).join();
}

class Win32Dpi : public ::testing::Test {
protected:
    void SetUp() override {
        if (!calls_.complete()) GTEST_SKIP() << "this system has no per-thread DPI awareness";
    }
    ContextCalls calls_;
};

TEST_F(Win32Dpi, TheScopeMakesTheThreadPerMonitorAwareAndRestoresItsContext) {
    on_unaware_thread(calls_, [&] {
        EXPECT_EQ(calls_.awareness(), kAwarenessUnaware);
        {
            w::PerMonitorDpiScope scope;
            EXPECT_TRUE(scope.active());
            EXPECT_EQ(calls_.awareness(), kAwarenessPerMonitor);
            {
                w::PerMonitorDpiScope nested;
                EXPECT_EQ(calls_.awareness(), kAwarenessPerMonitor);
            }
            EXPECT_EQ(calls_.awareness(), kAwarenessPerMonitor);
        }
        EXPECT_EQ(calls_.awareness(), kAwarenessUnaware);
        // The backend's calls leave it as they found it.
        pl::backend().windows().system_metric(SM_CXSCREEN);
        pl::backend().input().cursor_pos();
        EXPECT_EQ(calls_.awareness(), kAwarenessUnaware);
    });
}

// What user32 answers a per-monitor-aware thread (physical pixels) is what the backend answers a
// thread that is not DPI-aware, where user32 itself would scale the values down.
TEST_F(Win32Dpi, CoordinateCallsAnswerInPhysicalPixelsOnAThreadThatIsNotAware) {
    const UINT dpi = calls_.system_dpi();
    if (dpi == 96) GTEST_SKIP() << "the display is not scaled (96 DPI)";
    auto& windows = pl::backend().windows();
    auto& input = pl::backend().input();

    on_unaware_thread(calls_, [&] {
        // A window shown at the display's scale (made while the thread is aware; SS_NOTIFY: hit
        // tests find it). Wine scales only the windows of the calling thread for it.
        const RECT physical{300, 200, 700, 500};
        int physical_width = 0;
        HWND shown = nullptr;
        {
            w::PerMonitorDpiScope scope;
            shown = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"scaled",
                                      WS_POPUP | WS_VISIBLE | SS_NOTIFY, physical.left, physical.top,
                                      physical.right - physical.left, physical.bottom - physical.top, nullptr,
                                      nullptr, nullptr, nullptr);
            physical_width = ::GetSystemMetrics(SM_CXSCREEN);
        }
        ASSERT_NE(shown, nullptr);
        struct Destroy {
            HWND h;
            ~Destroy() { ::DestroyWindow(h); }
        } destroy{shown};
        const pl_handle h = w::to_handle(shown);

        RECT logical{};
        ASSERT_TRUE(::GetWindowRect(shown, &logical));
        ASSERT_NE(logical.right, physical.right) << "this system does not scale for threads that are not aware";
        EXPECT_LT(::GetSystemMetrics(SM_CXSCREEN), physical_width);

        EXPECT_EQ(windows.system_metric(SM_CXSCREEN), physical_width);
        EXPECT_EQ(windows.window_rect(h), (pl::Rect{physical.left, physical.top, physical.right, physical.bottom}));
        // a point inside the physical rectangle but outside the logical one
        const pl::Point inside{physical.right - 10, physical.bottom - 10};
        EXPECT_EQ(windows.window_from_point(inside), h);
        EXPECT_EQ(windows.screen_to_client(h, inside), (pl::Point{physical.right - physical.left - 10,
                                                                  physical.bottom - physical.top - 10}));
        EXPECT_EQ(windows.client_to_screen(h, pl::Point{0, 0}), (pl::Point{physical.left, physical.top}));
        EXPECT_EQ(pl::backend().display().dpi_for_window(h), std::optional<std::uint32_t>(dpi));

        // A point right of what the scaled screen would hold.
        const pl::Point edge{physical_width - 20, 40};
        ASSERT_TRUE(input.set_cursor_pos(edge));
        EXPECT_EQ(input.cursor_pos(), edge);
    });
}

// A window of a program that is not DPI-aware (Windows' own python.exe declares no awareness) is
// drawn at its monitor's DPI while GetDpiForWindow answers 96; the backend, asked from such a
// thread too, answers the monitor's DPI.
TEST_F(Win32Dpi, AWindowOfAThreadThatIsNotAwareIsReportedAtItsMonitorsDpi) {
    const UINT dpi = calls_.system_dpi();
    if (dpi == 96) GTEST_SKIP() << "the display is not scaled (96 DPI)";
    on_unaware_thread(calls_, [&] {
        HWND unaware = ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"unaware", WS_POPUP,
                                         40, 40, 200, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(unaware, nullptr);
        struct Destroy {
            HWND h;
            ~Destroy() { ::DestroyWindow(h); }
        } destroy{unaware};
        EXPECT_EQ(pl::backend().display().dpi_for_window(w::to_handle(unaware)), std::optional<std::uint32_t>(dpi));
        EXPECT_EQ(calls_.awareness(), kAwarenessUnaware);
    });
}

}  // namespace
