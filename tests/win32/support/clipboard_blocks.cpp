#include "support/clipboard_blocks.h"

#include <cstring>

namespace wintest {

namespace pl = pellix::platform;
using pl::Handle;

namespace {

// Closes the clipboard on every path.
class OpenClipboardScope {
public:
    OpenClipboardScope() : open_(pl::backend().clipboard().open(0)) {}
    ~OpenClipboardScope() {
        if (open_) pl::backend().clipboard().close();
    }
    bool is_open() const { return open_; }

private:
    bool open_;
};

void put_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

}  // namespace

std::vector<unsigned char> unicode_text_block(const pl::Text& text) {
    std::vector<unsigned char> b((text.size() + 1) * 2, 0);
    std::memcpy(b.data(), text.data(), text.size() * 2);
    return b;
}

std::vector<unsigned char> dropfiles_block(const std::vector<pl::Text>& paths) {
    std::vector<unsigned char> b(20, 0);
    put_u32(b, 0, 20);   // pFiles
    put_u32(b, 16, 1);   // fWide
    for (const auto& p : paths) {
        auto t = unicode_text_block(p);
        b.insert(b.end(), t.begin(), t.end());
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

std::vector<pl::Text> paths_of_dropfiles(const std::vector<unsigned char>& block) {
    std::vector<pl::Text> out;
    if (block.size() < 20) return out;
    std::uint32_t offset = 0;
    std::memcpy(&offset, block.data(), 4);
    pl::Text current;
    for (std::size_t i = offset; i + 1 < block.size(); i += 2) {
        char16_t unit;
        std::memcpy(&unit, block.data() + i, 2);
        if (unit != 0) {
            current.push_back(unit);
            continue;
        }
        if (current.empty()) break;   // the closing NUL
        out.push_back(current);
        current.clear();
    }
    return out;
}

bool put_clipboard_block(std::uint32_t format, const std::vector<unsigned char>& bytes) {
    auto& cb = pl::backend().clipboard();
    OpenClipboardScope scope;
    if (!scope.is_open() || !cb.empty()) return false;
    Handle block = cb.global_alloc(pl::GMEM_MOVEABLE_, bytes.size());
    if (block == 0) return false;
    void* p = cb.global_lock(block);
    if (!p) {
        cb.global_free(block);
        return false;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    cb.global_unlock(block);
    if (cb.set_data(format, block) == 0) {
        cb.global_free(block);   // still ours when refused
        return false;
    }
    return true;
}

std::optional<std::vector<unsigned char>> read_clipboard_block(std::uint32_t format) {
    auto& cb = pl::backend().clipboard();
    OpenClipboardScope scope;
    if (!scope.is_open() || !cb.is_format_available(format)) return std::nullopt;
    Handle block = cb.get_data(format);
    if (block == 0) return std::nullopt;
    const std::size_t size = cb.global_size(block);
    const void* p = cb.global_lock(block);
    if (!p) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<const unsigned char*>(p),
                                     static_cast<const unsigned char*>(p) + size);
    cb.global_unlock(block);
    return bytes;
}

}  // namespace wintest
