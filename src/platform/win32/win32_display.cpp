#include "platform/win32/win32_backend.h"

namespace pellix::platform::win32 {

Win32Display::Win32Display() {
    // GetDpiForWindow exists from Windows 10 1607 on; older systems lack the export.
    if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
        dpi_for_window_ =
            reinterpret_cast<DpiForWindowFn>(reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForWindow")));
    }
}

std::optional<std::uint32_t> Win32Display::dpi_for_window(Handle h) {
    if (!dpi_for_window_) return std::nullopt;
    return dpi_for_window_(to_native(h));
}

Handle Win32Display::get_dc(Handle h) { return to_handle(::GetDC(to_native(h))); }

std::int32_t Win32Display::release_dc(Handle window, Handle dc) {
    return ::ReleaseDC(to_native(window), to_native<HDC>(dc));
}

std::int32_t Win32Display::device_caps(Handle dc, std::int32_t index) {
    return ::GetDeviceCaps(to_native<HDC>(dc), index);
}

}  // namespace pellix::platform::win32
