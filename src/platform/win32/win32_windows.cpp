#include <exception>
#include <vector>

#include "platform/win32/dpi_scope.h"
#include "platform/win32/hresult_errors.h"
#include "platform/win32/win32_backend.h"

namespace pellix::platform::win32 {

namespace {

struct Collected {
    std::vector<Handle> handles;
    std::exception_ptr error;   // nothing may unwind through the system's enumeration
};

BOOL CALLBACK collect_window(HWND hwnd, LPARAM out) {
    auto* c = reinterpret_cast<Collected*>(out);
    try {
        c->handles.push_back(to_handle(hwnd));
    } catch (...) {
        c->error = std::current_exception();
        return FALSE;
    }
    return TRUE;
}

Text bounded_text(int max_units, int (*read)(HWND, wchar_t*, int), HWND h) {
    if (max_units <= 0) return Text();
    std::vector<wchar_t> buf(static_cast<std::size_t>(max_units) + 1, L'\0');
    int n = read(h, buf.data(), max_units);
    if (n < 0) n = 0;
    if (n > max_units) n = max_units;
    return text_of(buf.data(), static_cast<std::size_t>(n));
}

// ShowWindow, SetWindowPos, MoveWindow and BringWindowToTop wait for the window's thread without a
// bound when it belongs to another thread, and the system calls a thread hung only after it has
// read no message for about 5 s: a client busy for a few seconds, or one that stops answering
// right after the test, would hold the caller (and the process lock it holds). A window of another
// thread is therefore given the asynchronous forms (ShowWindowAsync, SWP_ASYNCWINDOWPOS), which
// return once the request is queued; whoever asked judges the effect by a read afterwards. A window
// already called hung gets nothing (a queued request would act once it wakes, long after).
bool of_another_thread(HWND h) { return ::GetWindowThreadProcessId(h, nullptr) != ::GetCurrentThreadId(); }

bool hung_elsewhere(HWND h) { return of_another_thread(h) && ::IsHungAppWindow(h); }

std::optional<Monitor> monitor_info(HMONITOR m) {
    if (m == nullptr) return std::nullopt;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!::GetMonitorInfoW(m, &mi)) return std::nullopt;
    const auto rect = [](const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; };
    return Monitor{rect(mi.rcMonitor), rect(mi.rcWork)};
}

// One point from `from`'s client coordinates to `to`'s (null: the screen). MapWindowPoints, unlike
// ScreenToClient and ClientToScreen, maps the mirrored client area of a right-to-left window. Its
// 0 is a valid answer (no offset) unless the last error says otherwise.
std::optional<Point> map_point(HWND from, HWND to, Point p) {
    PerMonitorDpiScope physical;
    POINT pt{p.x, p.y};
    ::SetLastError(ERROR_SUCCESS);
    if (::MapWindowPoints(from, to, &pt, 1) == 0 && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
    return Point{pt.x, pt.y};
}

}  // namespace

std::vector<Handle> Win32Windows::enum_windows() {
    // EnumWindows reports top-level windows in z-order, topmost first.
    // The callback always continues, so a zero result is a failed enumeration, not an early stop:
    // a partial or empty list must not pass for the desktop's windows.
    Collected c;
    if (!::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&c))) {
        if (c.error) std::rethrow_exception(c.error);
        throw_win32("EnumWindows", static_cast<std::uint32_t>(::GetLastError()));
    }
    return std::move(c.handles);
}

Text Win32Windows::window_text(Handle h, int max_units) {
    return bounded_text(max_units, [](HWND w, wchar_t* b, int n) { return ::GetWindowTextW(w, b, n); },
                        to_native(h));
}

Text Win32Windows::window_class(Handle h, int max_units) {
    return bounded_text(max_units, [](HWND w, wchar_t* b, int n) { return ::GetClassNameW(w, b, n); },
                        to_native(h));
}

ThreadPid Win32Windows::window_thread_process_id(Handle h) {
    DWORD pid = 0;
    DWORD tid = ::GetWindowThreadProcessId(to_native(h), &pid);
    return ThreadPid{tid, pid};
}

std::optional<Rect> Win32Windows::window_rect(Handle h) {
    PerMonitorDpiScope physical;
    RECT r{};
    if (!::GetWindowRect(to_native(h), &r)) return std::nullopt;
    return Rect{r.left, r.top, r.right, r.bottom};
}

std::optional<Point> Win32Windows::screen_to_client(Handle h, Point p) {
    // a handle that names no window maps nothing (MapWindowPoints would take it for the screen)
    if (!::IsWindow(to_native(h))) return std::nullopt;
    return map_point(nullptr, to_native(h), p);
}

std::optional<Point> Win32Windows::client_to_screen(Handle h, Point p) {
    if (!::IsWindow(to_native(h))) return std::nullopt;
    return map_point(to_native(h), nullptr, p);
}

Handle Win32Windows::window_from_point(Point p) {
    PerMonitorDpiScope physical;
    return to_handle(::WindowFromPoint(POINT{p.x, p.y}));
}

Handle Win32Windows::root_ancestor(Handle h) { return to_handle(::GetAncestor(to_native(h), GA_ROOT)); }

bool Win32Windows::is_window(Handle h) { return ::IsWindow(to_native(h)) != FALSE; }

bool Win32Windows::is_iconic(Handle h) { return ::IsIconic(to_native(h)) != FALSE; }

bool Win32Windows::is_window_visible(Handle h) { return ::IsWindowVisible(to_native(h)) != FALSE; }

bool Win32Windows::show_window(Handle h, int cmd) {
    const HWND w = to_native(h);
    if (hung_elsewhere(w)) return false;
    if (!of_another_thread(w)) return ::ShowWindow(w, cmd) != FALSE;
    // ShowWindow's answer, the previous visibility, read before the request is queued
    const bool was_visible = ::IsWindowVisible(w) != FALSE;
    return ::ShowWindowAsync(w, cmd) != FALSE && was_visible;
}

bool Win32Windows::set_window_pos(Handle h, Handle after, int x, int y, int cx, int cy,
                                  std::uint32_t flags) {
    const HWND w = to_native(h);
    if (hung_elsewhere(w)) return false;
    if (of_another_thread(w)) flags |= SWP_ASYNCWINDOWPOS;
    PerMonitorDpiScope physical;
    return ::SetWindowPos(w, to_native(after), x, y, cx, cy, flags) != FALSE;
}

bool Win32Windows::move_window(Handle h, int x, int y, int w, int hgt, bool repaint) {
    const HWND win = to_native(h);
    if (hung_elsewhere(win)) return false;
    PerMonitorDpiScope physical;
    if (!of_another_thread(win)) return ::MoveWindow(win, x, y, w, hgt, repaint ? TRUE : FALSE) != FALSE;
    // MoveWindow as the asynchronous SetWindowPos it amounts to
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS | (repaint ? 0 : SWP_NOREDRAW);
    return ::SetWindowPos(win, nullptr, x, y, w, hgt, flags) != FALSE;
}

Handle Win32Windows::foreground_window() { return to_handle(::GetForegroundWindow()); }

bool Win32Windows::set_foreground_window(Handle h) {
    return ::SetForegroundWindow(to_native(h)) != FALSE;
}

bool Win32Windows::bring_window_to_top(Handle h) {
    const HWND w = to_native(h);
    if (hung_elsewhere(w)) return false;
    if (!of_another_thread(w)) return ::BringWindowToTop(w) != FALSE;
    // BringWindowToTop is SetWindowPos to the top of the z-order, without moving or sizing
    return ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS) != FALSE;
}

Handle Win32Windows::set_active_window(Handle h) { return to_handle(::SetActiveWindow(to_native(h))); }

bool Win32Windows::attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) {
    return ::AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
}

bool Win32Windows::run_bounded(const std::function<void()>& calls, double wait_sec) {
    const double ms = wait_sec > 0 ? wait_sec * 1000.0 : 0.0;
    return waiting_.run_within(calls, static_cast<unsigned long>(ms < 4.0e9 ? ms : 4.0e9));
}

std::int32_t Win32Windows::system_metric(int index) {
    PerMonitorDpiScope physical;
    return ::GetSystemMetrics(index);
}

std::optional<Monitor> Win32Windows::monitor_of_window(Handle h) {
    if (!::IsWindow(to_native(h))) return std::nullopt;
    PerMonitorDpiScope physical;
    return monitor_info(::MonitorFromWindow(to_native(h), MONITOR_DEFAULTTONEAREST));
}

std::optional<Monitor> Win32Windows::monitor_at(Point p) {
    PerMonitorDpiScope physical;
    return monitor_info(::MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONULL));
}

bool Win32Windows::post_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) {
    return ::PostMessageW(to_native(h), msg, static_cast<WPARAM>(wp), static_cast<LPARAM>(lp)) !=
           FALSE;
}

SendResult Win32Windows::send_message_timeout(Handle h, std::uint32_t msg, WParam wp,
                                              const MsgArg& lp, std::uint32_t flags,
                                              std::uint32_t timeout_ms) {
    // A text argument travels as a pointer to a NUL-terminated copy that outlives the call.
    std::wstring text;
    LPARAM arg = static_cast<LPARAM>(lp.value);
    if (lp.text) {
        text = wide(*lp.text);
        arg = reinterpret_cast<LPARAM>(text.c_str());
    }
    DWORD_PTR result = 0;
    LRESULT ok = ::SendMessageTimeoutW(to_native(h), msg, static_cast<WPARAM>(wp), arg, flags,
                                       timeout_ms, &result);
    return SendResult{ok != 0, static_cast<std::uintptr_t>(result)};
}

LResult Win32Windows::send_message(Handle h, std::uint32_t msg, WParam wp, LParam lp) {
    return static_cast<LResult>(
        ::SendMessageW(to_native(h), msg, static_cast<WPARAM>(wp), static_cast<LPARAM>(lp)));
}

}  // namespace pellix::platform::win32
