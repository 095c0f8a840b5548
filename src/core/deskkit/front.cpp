// Bringing a window to the front: the gentle form (restore, SetForegroundWindow, one Alt nudge)
// and the forced form (restore, topmost toggle, attached retries until a deadline).
#include "core/deskkit/deskkit.h"
#include "host/errors.h"
#include "host/sleep.h"

namespace pellix::core::deskkit {

using platform::backend;

namespace {

// Runs `step`; an ordinary error is ignored, an interruption of the host passes.
template <class Fn>
void ignoring_errors(Fn&& step) {
    try {
        step();
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

}  // namespace

bool bring_to_front(Handle hwnd, bool gentle) {
    if (hwnd == 0) return false;
    auto& windows = backend().windows();
    try {
        if (!windows.is_window(hwnd)) return false;
        if (is_iconic(hwnd)) windows.show_window(hwnd, SW_RESTORE);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
    if (gentle) ignoring_errors([&] { windows.set_foreground_window(hwnd); });
    bool in_front = false;
    ignoring_errors([&] { in_front = windows.foreground_window() == hwnd; });
    if (in_front) return true;
    // Windows lets a process take the foreground right after an Alt key-up.
    ignoring_errors([&] {
        backend().input().keybd_event(VK_MENU, 0, 0, 0);
        backend().input().keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
        windows.set_foreground_window(hwnd);
    });
    try {
        return windows.foreground_window() == hwnd;
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

namespace {

// One attached attempt. The input of the two threads is detached again whatever happened, also
// when the attachment itself failed; an error of the detachment is ignored.
void attached_attempt(Handle hwnd) {
    auto& windows = backend().windows();
    const Handle fg = windows.foreground_window();
    const std::uint32_t fg_thread = windows.window_thread_process_id(fg).tid;
    const std::uint32_t own_thread = backend().process().current_thread_id();
    try {
        windows.attach_thread_input(own_thread, fg_thread, true);
        windows.set_foreground_window(hwnd);
        windows.bring_window_to_top(hwnd);
        windows.set_active_window(hwnd);
    } catch (...) {
        ignoring_errors([&] { windows.attach_thread_input(own_thread, fg_thread, false); });
        throw;
    }
    ignoring_errors([&] { windows.attach_thread_input(own_thread, fg_thread, false); });
}

}  // namespace

bool bring_to_front_force(Handle hwnd, std::optional<double> timeout_sec) {
    if (hwnd == 0) return false;
    auto& windows = backend().windows();
    auto& clock = backend().clock();
    try {
        windows.show_window(hwnd, SW_RESTORE);
        windows.show_window(hwnd, SW_SHOW);
        const std::uint32_t flags = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;
        windows.set_window_pos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, flags);
        windows.set_window_pos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
        if (!timeout_sec) return false;   // the caller's timeout was not a number
        const double deadline = clock.now() + *timeout_sec;
        while (clock.now() < deadline) {
            if (windows.foreground_window() == hwnd) return true;
            attached_attempt(hwnd);
            if (windows.foreground_window() == hwnd) return true;
            host::interruptible_sleep(FORCE_POLL_SEC);
        }
        return windows.foreground_window() == hwnd;
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

}  // namespace pellix::core::deskkit
