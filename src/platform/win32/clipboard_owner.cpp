#include "platform/win32/clipboard_owner.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/errors.h"

namespace pellix::platform::win32 {

namespace {

constexpr wchar_t kOwnerClass[] = L"pellix clipboard owner";

// How often a stop looks again whether the session ended without a close: a thread that ends
// with the clipboard open gives it up to the system, and nobody tells the owner.
constexpr auto kSessionPoll = std::chrono::milliseconds(10);

HINSTANCE this_module() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

// A message-only window whose procedure is the default one: nothing is rendered on request (no
// delayed rendering), so WM_DESTROYCLIPBOARD and the rest need no answer of their own.
HWND make_owner_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = this_module();
    wc.lpszClassName = kOwnerClass;
    ::RegisterClassExW(&wc);   // already registered after a stop(): the same class serves
    return ::CreateWindowExW(0, kOwnerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

}  // namespace

bool ClipboardOwner::session_open_locked() const {
    return window_ != nullptr && ::GetOpenClipboardWindow() == window_;
}

bool ClipboardOwner::own_session_locked() const {
    return session_open_locked() && opener_ == ::GetCurrentThreadId();
}

HWND ClipboardOwner::window_locked(std::unique_lock<std::mutex>& lock) {
    // The thread holding the session a stop waits for opens on with the same window.
    changed_.wait(lock, [&] { return !stopping_ || own_session_locked(); });
    if (window_) return window_;
    try {
        thread_.run([this] { window_ = make_owner_window(); });
    } catch (const PlatformError&) {
        return nullptr;   // no thread: the clipboard is opened without an owner, as a last resort
    }
    return window_;
}

HWND ClipboardOwner::window() {
    std::unique_lock<std::mutex> lock(mu_);
    return window_locked(lock);
}

bool ClipboardOwner::open_clipboard() {
    std::unique_lock<std::mutex> lock(mu_);
    HWND w = window_locked(lock);
    // The system refuses another window, not another thread opening with the same window: that
    // one would take the clipboard over in the middle of the first thread's session (wine does),
    // whose SetClipboardData and CloseClipboard then fail. The library's threads take turns here.
    if (w && session_open_locked() && opener_ != ::GetCurrentThreadId()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!::OpenClipboard(w)) return false;
    if (w) opener_ = ::GetCurrentThreadId();
    return true;
}

void ClipboardOwner::clipboard_closed() {
    { std::lock_guard<std::mutex> lock(mu_); }   // a stop between its look and its wait hears it
    changed_.notify_all();
}

void ClipboardOwner::stop(unsigned long wait_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return !stopping_; });
    // Opens wait from here on, so the sessions to wait for can only end.
    stopping_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (session_open_locked() && !own_session_locked()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        changed_.wait_until(lock, std::min(deadline, now + kSessionPoll));
    }
    HWND w = nullptr;
    const bool left_to_session = session_open_locked();
    if (!left_to_session) w = std::exchange(window_, nullptr);
    lock.unlock();
    if (!left_to_session) {
        if (w) {
            try {
                thread_.run([w] { ::DestroyWindow(w); });
            } catch (const PlatformError&) {
            }
        }
        thread_.stop();
    }
    lock.lock();
    stopping_ = false;
    lock.unlock();
    changed_.notify_all();
}

}  // namespace pellix::platform::win32
