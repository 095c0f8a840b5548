// What the operations of face_tapper share: the module's logger, property reads with the host's
// trimming, the existence test without a wait, the caller's-thread pause and mouse message lParams.
#pragma once

#include <cstdint>
#include <optional>

#include "core/face_tapper/face_tapper.h"
#include "host/log.h"

namespace pellix::core::face_tapper::detail {

const host::Logger& logger();

// The text trimmed as the host trims (str.strip()); an absent value is empty. Read errors pass.
Text trimmed(const platform::Prop<Text>& value);

// The existence test of the element helper layer with no wait: false for none and for a vanished
// element; other platform errors pass.
bool exists_now(const std::optional<Element>& e);

// A wait on the caller's thread; Ctrl+C interrupts it on the main thread.
void pause(double seconds);

// Mouse messages of the posted clicks.
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr platform::WParam MK_LBUTTON = 0x0001;

// lParam of a mouse message: (y << 16) | (x & 0xFFFF) with the host's unbounded integers, in 64 bits.
inline platform::LParam mouse_lparam(std::int64_t x, std::int64_t y) {
    return static_cast<platform::LParam>(y * 65536 + (x & 0xFFFF));
}

// A coordinate truncated toward zero, as int() takes it; NaN, infinities and values that no
// screen coordinate can hold are refused with std::invalid_argument (the cast of such a value has
// no defined result).
std::int32_t to_coord(double v);

// The point moved by (dx, dy), added in 64 bits and held to the range of a screen coordinate: no
// window lies out there, so a probe at the edge finds nothing, as one beyond it would.
Point offset_point(Point p, std::int64_t dx, std::int64_t dy);

// (x, y) kept inside the rectangle by the two insets of the constants; the lower bound is applied
// last, so it wins for a rectangle narrower or lower than twice its inset.
Point keep_inside(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, std::int64_t x,
                  std::int64_t y, const Constants& k);

}  // namespace pellix::core::face_tapper::detail
