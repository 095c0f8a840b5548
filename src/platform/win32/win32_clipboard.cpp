#include "platform/win32/win32_backend.h"

namespace pellix::platform::win32 {

bool Win32Clipboard::open(Handle owner) {
    if (owner == 0) return owner_.open_clipboard();
    return ::OpenClipboard(to_native(owner)) != FALSE;
}

bool Win32Clipboard::close() {
    const bool closed = ::CloseClipboard() != FALSE;
    owner_.clipboard_closed();
    return closed;
}

bool Win32Clipboard::empty() { return ::EmptyClipboard() != FALSE; }

Handle Win32Clipboard::set_data(std::uint32_t format, Handle block) {
    return to_handle(::SetClipboardData(format, to_native<HANDLE>(block)));
}

Handle Win32Clipboard::get_data(std::uint32_t format) { return to_handle(::GetClipboardData(format)); }

bool Win32Clipboard::is_format_available(std::uint32_t format) {
    return ::IsClipboardFormatAvailable(format) != FALSE;
}

Handle Win32Clipboard::global_alloc(std::uint32_t flags, std::size_t bytes) {
    return to_handle(::GlobalAlloc(flags, bytes));
}

void* Win32Clipboard::global_lock(Handle block) { return ::GlobalLock(to_native<HGLOBAL>(block)); }

bool Win32Clipboard::global_unlock(Handle block) {
    // Win32's own result: nonzero while the block stays locked, zero once unlocked (or on failure).
    return ::GlobalUnlock(to_native<HGLOBAL>(block)) != FALSE;
}

Handle Win32Clipboard::global_free(Handle block) {
    return to_handle(::GlobalFree(to_native<HGLOBAL>(block)));
}

std::size_t Win32Clipboard::global_size(Handle block) {
    return ::GlobalSize(to_native<HGLOBAL>(block));
}

}  // namespace pellix::platform::win32
