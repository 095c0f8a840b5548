// Device-independent bitmaps as the clipboard holds them (CF_DIB, CF_DIBV5): decoding into a
// picture with top-down BGRA rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/types.h"

namespace pellix::platform {

// A 24- or 32-bit BI_RGB or BI_BITFIELDS DIB with any header from BITMAPINFOHEADER on, rows
// bottom-up (positive height) or top-down. 32-bit BI_RGB pixels whose reserved bytes are all zero
// are opaque; BI_BITFIELDS channels follow their masks (alpha only with an alpha mask, else
// opaque). None for anything else or a block too short for what its header says.
std::optional<Picture> decode_dib(const std::uint8_t* data, std::size_t size);

}  // namespace pellix::platform
