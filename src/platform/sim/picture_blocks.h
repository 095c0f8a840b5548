// Byte blocks the client stand-in puts on the clipboard when it copies a message: a picture as a
// DIB (BITMAPINFOHEADER or BITMAPV5HEADER) or as a BMP file, a text as UTF-16. File lists and the
// reading of DIBs are the portable tier's (platform/portable/dropfiles.h, dib.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sim/items.h"

namespace pellix::platform::simulated {

using Bytes = std::vector<std::uint8_t>;

// The stand-in's own 4 x 3 test picture, for image items delivered without one.
ItemPicture default_picture();

// CF_DIB: BITMAPINFOHEADER (40 bytes, 32 bits, BI_RGB, positive height), BGRA rows bottom-up.
Bytes dib_block(const ItemPicture& p);
// CF_DIBV5: BITMAPV5HEADER (124 bytes, BI_BITFIELDS with BGRA masks, sRGB), rows bottom-up.
Bytes dibv5_block(const ItemPicture& p);
// A .bmp file: the 14-byte file header, then the CF_DIB block.
Bytes bmp_file(const ItemPicture& p);
// CF_UNICODETEXT: the text as UTF-16LE and a terminating zero.
Bytes unicode_text_block(const Text& text);

}  // namespace pellix::platform::simulated
