// PNG encoding of a picture, by the system's own image library: libpng where the simulated
// desktop runs, the Windows Imaging Component on Windows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace pellix::platform {

// The PNG file of the picture (8-bit RGBA). Throws PlatformError when the picture is empty or
// inconsistent, or the library fails.
std::vector<std::uint8_t> encode_png(const Picture& picture);

// Width, height and pixel bytes agree and neither side is 0 (a PNG cannot be empty).
bool picture_is_valid(const Picture& picture);

}  // namespace pellix::platform
