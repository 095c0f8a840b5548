#include "platform/portable/dropfiles.h"

#include "platform/portable/le_bytes.h"

namespace pellix::platform {

namespace {

constexpr std::uint32_t kHeaderSize = 20;

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

Text latin1_text(const std::string& bytes) {
    Text out;
    out.reserve(bytes.size());
    for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::uint8_t> dropfiles_block(const std::vector<Text>& paths) {
    std::vector<std::uint8_t> b;
    put32(b, kHeaderSize);   // pFiles
    put32(b, 0);             // pt.x
    put32(b, 0);             // pt.y
    put32(b, 0);             // fNC
    put32(b, 1);             // fWide
    for (const Text& path : paths) {
        for (char16_t c : path) put16(b, static_cast<std::uint16_t>(c));
        put16(b, 0);
    }
    put16(b, 0);
    return b;
}

std::optional<std::vector<Text>> dropfiles_paths(const std::uint8_t* data, std::size_t size,
                                                 const AnsiDecoder& ansi) {
    if (!data || size < kHeaderSize) return std::nullopt;
    const std::uint32_t start = le_u32(data);
    const bool wide = le_u32(data + 16) != 0;
    if (start < kHeaderSize || start > size) return std::nullopt;
    std::vector<Text> out;
    std::size_t at = start;
    if (wide) {
        for (;;) {
            Text path;
            for (;;) {
                if (at + 2 > size) return std::nullopt;
                const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
                at += 2;
                if (unit == 0) break;
                path.push_back(unit);
            }
            if (path.empty()) return out;   // the extra NUL that ends the list
            out.push_back(std::move(path));
        }
    }
    for (;;) {
        std::string path;
        for (;;) {
            if (at >= size) return std::nullopt;
            const char c = static_cast<char>(data[at++]);
            if (c == 0) break;
            path.push_back(c);
        }
        if (path.empty()) return out;
        out.push_back(ansi ? ansi(path) : latin1_text(path));
    }
}

}  // namespace pellix::platform
