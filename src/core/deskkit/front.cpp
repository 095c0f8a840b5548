// Bringing a window to the front: the gentle form (restore, SetForegroundWindow, one Alt nudge) and
// the forced form (restore, topmost toggle, attached retries until a deadline). Neither waits for
// the window's thread without a bound: another thread's window is restored and raised with
// requests that are queued for it (the backend's asynchronous forms), and the attached calls, which
// wait for the thread whose input they share, are made where only a bounded wait holds the caller
// (Windows::run_bounded). Each is judged by what a read shows afterwards: the window in front, and
// for the gentle form restored as well.
#include "core/deskkit/deskkit.h"
#include "host/errors.h"
#include "host/sleep.h"

namespace pellix::core::deskkit {

using platform::backend;

namespace {

// How long the gentle form looks for a restore it asked for to show (the request is queued for
// the window's thread), and how often.
constexpr double kRestoreShowSec = 0.3;
constexpr double kRestoreShowPoll = 0.015;

// Runs `step`; an ordinary error is ignored, an interruption of the host passes.
template <class Fn>
void ignoring_errors(Fn&& step) {
    try {
        step();
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

// Whether a window that was minimised shows restored, looked at for a short while; a read that
// fails counts as not.
bool restore_shows(Handle hwnd) {
    auto& clock = backend().clock();
    const double deadline = clock.now() + kRestoreShowSec;
    for (;;) {
        bool iconic = true;
        ignoring_errors([&] { iconic = is_iconic(hwnd); });
        if (!iconic) return true;
        if (clock.now() >= deadline) return false;
        host::interruptible_sleep(kRestoreShowPoll);
    }
}

}  // namespace

bool bring_to_front(Handle hwnd, bool gentle) {
    if (hwnd == 0) return false;
    auto& windows = backend().windows();
    bool was_iconic = false;
    try {
        if (!windows.is_window(hwnd)) return false;
        was_iconic = is_iconic(hwnd);
        if (was_iconic) windows.show_window(hwnd, SW_RESTORE);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
    // In front, and (when it was minimised) restored: a window brought to the front while its
    // restore is still queued is no window to act on yet.
    std::optional<bool> restored;
    if (!was_iconic) restored = true;
    auto ready = [&] {
        if (windows.foreground_window() != hwnd) return false;
        if (!restored) restored = restore_shows(hwnd);   // looked for once
        return *restored;
    };
    if (gentle) ignoring_errors([&] { windows.set_foreground_window(hwnd); });
    bool in_front = false;
    ignoring_errors([&] { in_front = ready(); });
    if (in_front) return true;
    // Windows lets a process take the foreground right after an Alt key-up.
    ignoring_errors([&] {
        backend().input().keybd_event(VK_MENU, 0, 0, 0);
        backend().input().keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
        windows.set_foreground_window(hwnd);
    });
    try {
        return ready();
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

namespace {

// One attached attempt, made where its wait for the foreground's thread holds no caller (at most
// `wait` seconds): with the input of the thread that makes it attached to the foreground window's
// thread, the window is made the foreground, raised and activated. The input is detached again
// whatever happened, also when the attachment itself failed; an error of the detachment is
// ignored. False when the attempt had not ended within `wait` (or an earlier one has not yet).
bool attached_attempt(Handle hwnd, double wait) {
    auto& windows = backend().windows();
    return windows.run_bounded(
        [&windows, hwnd] {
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
        },
        wait);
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
            // its wait bounded by what is left of the caller's
            attached_attempt(hwnd, std::max(FORCE_POLL_SEC, deadline - clock.now()));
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
