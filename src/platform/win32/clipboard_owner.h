// The hidden window through which the library owns the clipboard. Opened without a window,
// "EmptyClipboard sets the clipboard owner to NULL; this causes SetClipboardData to fail"
// (OpenClipboard's documentation). The window lives on a thread of its own that pumps its
// messages: another program's EmptyClipboard sends the owner WM_DESTROYCLIPBOARD and waits for the
// answer, which a caller's thread busy elsewhere would never give.
//
// The window outlives every session opened with it: destroying it while the clipboard is open
// with it would leave the clipboard open to nobody, for another program to take in the middle of
// a write, and that write's SetClipboardData to fail after its EmptyClipboard.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/win32/serving_thread.h"

namespace pellix::platform::win32 {

class ClipboardOwner {
public:
    ClipboardOwner() = default;
    ~ClipboardOwner() { stop(); }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // OpenClipboard with the window, made with its thread on first use (a process that never
    // opens the clipboard has neither) and afresh after a stop. An open that meets a stop waits
    // for it to end, then is served by the new window. False while another window holds the
    // clipboard; opened without an owner, as a last resort, when no window can be made.
    bool open_clipboard();
    // Told after every CloseClipboard: a stop may be waiting for the session to end.
    void clipboard_closed();

    // The window, as open_clipboard() makes it; null when it cannot be made.
    HWND window();

    // Destroys the window and ends its thread (at interpreter exit) once no session opened with the
    // window is open, waiting for that at most `wait_ms`. A session still open then, or one that
    // the calling thread holds itself, keeps both: they end with the process, or at a later stop.
    void stop(unsigned long wait_ms = ServingThread::kStopWaitMs);

private:
    HWND window_locked(std::unique_lock<std::mutex>& lock);
    bool session_open_locked() const;
    bool own_session_locked() const;

    std::mutex mu_;
    std::condition_variable changed_;   // a stop ended, or the clipboard was closed
    ServingThread thread_{false};
    HWND window_ = nullptr;   // made and destroyed on thread_
    DWORD opener_ = 0;        // the thread that last opened the clipboard with window_
    bool stopping_ = false;
};

}  // namespace pellix::platform::win32
