// Clipboard blocks of pictures, file lists and texts.
#include "platform/sim/picture_blocks.h"

namespace pellix::platform::simulated {

namespace {

constexpr std::uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
constexpr std::uint32_t LCS_sRGB = 0x73524742, LCS_GM_IMAGES = 4;

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

std::uint32_t image_size(const ItemPicture& p) { return static_cast<std::uint32_t>(p.width * p.height * 4); }

void put_rows_bottom_up(Bytes& b, const ItemPicture& p) {
    const std::size_t row = static_cast<std::size_t>(p.width) * 4;
    for (int y = p.height - 1; y >= 0; --y) {
        const auto* start = p.bgra.data() + static_cast<std::size_t>(y) * row;
        b.insert(b.end(), start, start + row);
    }
}

// The fields every DIB header starts with, from its size to the two colour counts.
void put_header_start(Bytes& b, std::uint32_t header_size, const ItemPicture& p, std::uint32_t compression) {
    put32(b, header_size);
    put32(b, static_cast<std::uint32_t>(p.width));
    put32(b, static_cast<std::uint32_t>(p.height));
    put16(b, 1);    // planes
    put16(b, 32);   // bits per pixel
    put32(b, compression);
    put32(b, image_size(p));
    for (int i = 0; i < 4; ++i) put32(b, 0);   // resolution, colours used and important
}

}  // namespace

ItemPicture default_picture() {
    ItemPicture p;
    p.width = 4;
    p.height = 3;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            p.bgra.push_back(static_cast<std::uint8_t>(40 * x));        // blue
            p.bgra.push_back(static_cast<std::uint8_t>(80 * y));        // green
            p.bgra.push_back(static_cast<std::uint8_t>(200 - 30 * x));  // red
            p.bgra.push_back(255);
        }
    }
    return p;
}

Bytes dib_block(const ItemPicture& p) {
    Bytes b;
    put_header_start(b, 40, p, BI_RGB);
    put_rows_bottom_up(b, p);
    return b;
}

Bytes dibv5_block(const ItemPicture& p) {
    Bytes b;
    put_header_start(b, 124, p, BI_BITFIELDS);
    put32(b, 0x00FF0000);   // red, green, blue and alpha masks
    put32(b, 0x0000FF00);
    put32(b, 0x000000FF);
    put32(b, 0xFF000000);
    put32(b, LCS_sRGB);
    for (int i = 0; i < 9 + 3; ++i) put32(b, 0);   // end points and gamma
    put32(b, LCS_GM_IMAGES);
    for (int i = 0; i < 3; ++i) put32(b, 0);       // profile data, profile size, reserved
    put_rows_bottom_up(b, p);
    return b;
}

Bytes bmp_file(const ItemPicture& p) {
    Bytes dib = dib_block(p);
    Bytes b{'B', 'M'};
    put32(b, static_cast<std::uint32_t>(14 + dib.size()));
    put32(b, 0);
    put32(b, 14 + 40);
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

Bytes unicode_text_block(const Text& text) {
    Bytes b;
    for (char16_t c : text) put16(b, static_cast<std::uint16_t>(c));
    put16(b, 0);
    return b;
}

}  // namespace pellix::platform::simulated
