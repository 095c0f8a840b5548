// What the operations of face_tapper share: the module's logger, property reads with the host's
// trimming, the existence test without a wait, the caller's-thread pause and mouse message lParams.
#pragma once

#include <cstdint>
#include <optional>

#include "core/face_tapper.h"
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

// lParam of a mouse message: (y << 16) | (x & 0xFFFF) with the host's unbounded integers, in 64 bits.
inline platform::LParam mouse_lparam(std::int64_t x, std::int64_t y) {
    return static_cast<platform::LParam>(y * 65536 + (x & 0xFFFF));
}

}  // namespace pellix::core::face_tapper::detail
