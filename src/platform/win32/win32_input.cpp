#include <cstring>
#include <vector>

#include "platform/win32/dpi_scope.h"
#include "platform/win32/win32_backend.h"

namespace pellix::platform::win32 {

// The platform's records are the 64-bit INPUT layout byte for byte.
static_assert(sizeof(INPUT) == 40, "64-bit INPUT record");
static_assert(sizeof(InputRecord) == sizeof(INPUT), "InputRecord mirrors INPUT");

std::uint32_t Win32Input::send_input(const std::vector<InputRecord>& records) {
    if (records.empty()) return 0;
    // Copied into real INPUT storage for its alignment; the bytes are unchanged.
    std::vector<INPUT> native(records.size());
    std::memcpy(native.data(), records.data(), records.size() * sizeof(INPUT));
    PerMonitorDpiScope physical;   // mouse moves in pixels
    return ::SendInput(static_cast<UINT>(native.size()), native.data(), sizeof(INPUT));
}

void Win32Input::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                             std::uintptr_t extra) {
    ::keybd_event(vk, scan, flags, static_cast<ULONG_PTR>(extra));
}

void Win32Input::mouse_event(std::uint32_t flags, std::int32_t dx, std::int32_t dy,
                             std::int32_t data, std::uintptr_t extra) {
    PerMonitorDpiScope physical;
    ::mouse_event(flags, static_cast<DWORD>(dx), static_cast<DWORD>(dy), static_cast<DWORD>(data),
                  static_cast<ULONG_PTR>(extra));
}

bool Win32Input::set_cursor_pos(Point p) {
    PerMonitorDpiScope physical;
    return ::SetCursorPos(p.x, p.y) != FALSE;
}

std::optional<Point> Win32Input::cursor_pos() {
    PerMonitorDpiScope physical;
    POINT pt{};
    if (!::GetCursorPos(&pt)) return std::nullopt;
    return Point{pt.x, pt.y};
}

}  // namespace pellix::platform::win32
