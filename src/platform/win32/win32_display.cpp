#include "platform/win32/dpi_scope.h"
#include "platform/win32/win32_backend.h"

namespace pellix::platform::win32 {

std::optional<std::uint32_t> Win32Display::dpi_for_window(Handle h) {
    if (auto dpi = window_dpi(to_native(h))) return static_cast<std::uint32_t>(*dpi);
    return std::nullopt;
}

Handle Win32Display::get_dc(Handle h) { return to_handle(::GetDC(to_native(h))); }

std::int32_t Win32Display::release_dc(Handle window, Handle dc) {
    return ::ReleaseDC(to_native(window), to_native<HDC>(dc));
}

std::int32_t Win32Display::device_caps(Handle dc, std::int32_t index) {
    // A thread that is not DPI-aware reads 96 for LOGPIXELSX whatever the scale.
    PerMonitorDpiScope physical;
    return ::GetDeviceCaps(to_native<HDC>(dc), index);
}

}  // namespace pellix::platform::win32
