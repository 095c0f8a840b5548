#include "platform/win32/clipboard_owner.h"

#include "platform/errors.h"

namespace pellix::platform::win32 {

namespace {

constexpr wchar_t kOwnerClass[] = L"pellix clipboard owner";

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

HWND ClipboardOwner::window() {
    std::lock_guard<std::mutex> lock(mu_);
    if (window_) return window_;
    try {
        thread_.run([this] { window_ = make_owner_window(); });
    } catch (const PlatformError&) {
        return nullptr;   // no thread: the clipboard is opened without an owner, as a last resort
    }
    return window_;
}

void ClipboardOwner::stop() {
    std::lock_guard<std::mutex> lock(mu_);
    if (window_) {
        try {
            thread_.run([this] { ::DestroyWindow(window_); });
        } catch (const PlatformError&) {
        }
        window_ = nullptr;
    }
    thread_.stop();
}

}  // namespace pellix::platform::win32
