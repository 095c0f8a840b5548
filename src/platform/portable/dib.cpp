#include "platform/portable/dib.h"

#include <array>
#include <limits>

#include "platform/portable/le_bytes.h"

namespace pellix::platform {

namespace {

constexpr std::uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
constexpr std::uint32_t kInfoHeader = 40;        // BITMAPINFOHEADER
constexpr std::uint32_t kAlphaMaskEnd = 56;      // BITMAPV4HEADER and later carry an alpha mask

// One colour channel of a 32-bit pixel, taken by its mask and scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;   // mask >> shift

    explicit Channel(std::uint32_t m) : mask(m) {
        if (mask == 0) return;
        while (!((mask >> shift) & 1u)) ++shift;
        max = mask >> shift;
    }
    std::uint8_t of(std::uint32_t px) const {
        if (max == 0) return 0;
        const std::uint64_t v = (px & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

}  // namespace

std::optional<Picture> decode_dib(const std::uint8_t* data, std::size_t size) {
    if (!data || size < kInfoHeader) return std::nullopt;
    const std::uint32_t header = le_u32(data);
    if (header < kInfoHeader || header > size) return std::nullopt;
    const auto width = static_cast<std::int32_t>(le_u32(data + 4));
    const auto height = static_cast<std::int32_t>(le_u32(data + 8));
    const std::uint16_t bits = le_u16(data + 14);
    const std::uint32_t compression = le_u32(data + 16);
    const std::uint32_t colours_used = le_u32(data + 32);
    if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    if (!(bits == 32 || (bits == 24 && compression == BI_RGB))) return std::nullopt;
    if (compression != BI_RGB && compression != BI_BITFIELDS) return std::nullopt;

    std::size_t offset = header;
    std::array<std::uint32_t, 4> masks{0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};   // red, green, blue, alpha
    if (compression == BI_BITFIELDS) {
        // the three masks follow a BITMAPINFOHEADER; later headers hold them (and alpha) inside
        const std::size_t at = header == kInfoHeader ? header : kInfoHeader;
        if (header == kInfoHeader) offset += 12;
        if (at + 12 > size) return std::nullopt;
        for (int i = 0; i < 3; ++i) masks[i] = le_u32(data + at + 4 * i);
        if (header >= kAlphaMaskEnd) masks[3] = le_u32(data + 52);
    }
    // an optional colour table may sit between the header and the pixels
    if (colours_used > (size - offset) / 4) return std::nullopt;
    offset += static_cast<std::size_t>(colours_used) * 4;

    const std::uint64_t rows = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                          : static_cast<std::uint64_t>(height);
    const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    const std::uint64_t room = size - offset;
    if (stride == 0 || rows > room / stride) return std::nullopt;

    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    Picture p;
    p.width = width;
    p.height = static_cast<std::int32_t>(rows);
    p.bgra.resize(static_cast<std::size_t>(width) * rows * 4);
    bool any_alpha = false;
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint64_t src_row = height > 0 ? rows - 1 - y : y;
        const std::uint8_t* src = data + offset + src_row * stride;
        std::uint8_t* dst = p.bgra.data() + y * static_cast<std::uint64_t>(width) * 4;
        for (std::int32_t x = 0; x < width; ++x, dst += 4) {
            if (bits == 24) {
                const std::uint8_t* px = src + static_cast<std::size_t>(x) * 3;
                dst[0] = px[0], dst[1] = px[1], dst[2] = px[2], dst[3] = 255;
                continue;
            }
            const std::uint32_t px = le_u32(src + static_cast<std::size_t>(x) * 4);
            if (compression == BI_RGB) {
                dst[0] = static_cast<std::uint8_t>(px), dst[1] = static_cast<std::uint8_t>(px >> 8);
                dst[2] = static_cast<std::uint8_t>(px >> 16), dst[3] = static_cast<std::uint8_t>(px >> 24);
                any_alpha = any_alpha || dst[3] != 0;
            } else {
                dst[0] = blue.of(px), dst[1] = green.of(px), dst[2] = red.of(px);
                dst[3] = masks[3] ? alpha.of(px) : 255;
                any_alpha = any_alpha || dst[3] != 0;
            }
        }
    }
    // The reserved byte of BI_RGB, and the alpha of many bitfield pictures (CF_DIBV5 written by
    // programs that ignore alpha), is often left zero: such a picture is opaque, not invisible.
    if (bits == 32 && !any_alpha)
        for (std::size_t i = 3; i < p.bgra.size(); i += 4) p.bgra[i] = 255;
    return p;
}

}  // namespace pellix::platform
