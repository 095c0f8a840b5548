// The hidden window through which the library owns the clipboard. Opened without a window,
// "EmptyClipboard sets the clipboard owner to NULL; this causes SetClipboardData to fail"
// (OpenClipboard's documentation). The window lives on a thread of its own that pumps its
// messages: another program's EmptyClipboard sends the owner WM_DESTROYCLIPBOARD and waits for the
// answer, which a caller's thread busy elsewhere would never give.
#pragma once

#include <mutex>

#include "platform/win32/serving_thread.h"

namespace pellix::platform::win32 {

class ClipboardOwner {
public:
    ClipboardOwner() = default;
    ~ClipboardOwner() { stop(); }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // The window, made with its thread on first use (a process that never opens the clipboard
    // has neither); null when it cannot be made.
    HWND window();
    // Destroys the window and ends its thread (at interpreter exit); the next window() makes them
    // afresh.
    void stop();

private:
    std::mutex mu_;
    ServingThread thread_{false};
    HWND window_ = nullptr;   // made and destroyed on thread_
};

}  // namespace pellix::platform::win32
