#include "platform/portable/clipboard_text.h"

#include <algorithm>
#include <cstring>

namespace pellix::platform {

namespace {

// Unlocks a locked block when the scope ends; platform failures of the unlock are ignored.
class BlockUnlock : CleanupScope {
public:
    BlockUnlock(Clipboard& cb, Handle h) : cb_(cb), h_(h) {}
    ~BlockUnlock() noexcept(false) {
        try {
            cb_.global_unlock(h_);
        } catch (const PlatformError&) {
        } catch (...) {
            if (!unwinding()) throw;
        }
    }
    BlockUnlock(const BlockUnlock&) = delete;
    BlockUnlock& operator=(const BlockUnlock&) = delete;

private:
    Clipboard& cb_;
    Handle h_;
};

}  // namespace

ClipboardCloser::~ClipboardCloser() noexcept(false) {
    try {
        cb_.close();
    } catch (const PlatformError&) {
    } catch (...) {
        try {
            cb_.close();   // the interrupted close may not have closed it
        } catch (...) {
        }
        if (!unwinding()) throw;
    }
}

OwnedBlock::~OwnedBlock() noexcept(false) {
    if (block_ == 0) return;
    try {
        cb_.global_free(block_);
    } catch (const PlatformError&) {
    } catch (...) {
        if (!unwinding()) throw;
    }
}

void OwnedBlock::free_now() {
    const Handle h = block_;
    block_ = 0;
    if (h == 0) return;
    try {
        cb_.global_free(h);
    } catch (const PlatformError&) {
    }
}

bool fill_block(Clipboard& cb, Handle block, const std::vector<std::byte>& bytes) {
    void* p = cb.global_lock(block);
    if (p == nullptr) return false;
    BlockUnlock unlock(cb, block);
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return true;
}

std::optional<std::vector<std::uint8_t>> read_open_block(Clipboard& cb, std::uint32_t format) {
    const Handle h = cb.get_data(format);
    if (h == 0) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(cb.global_lock(h));
    if (p == nullptr) throw PlatformError("GlobalLock", 0, "a clipboard block cannot be locked");
    BlockUnlock unlock(cb, h);
    return std::vector<std::uint8_t>(p, p + cb.global_size(h));
}

std::vector<std::byte> unicode_text_block(const Text& text) {
    std::vector<std::byte> out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t u : text) {
        out.push_back(static_cast<std::byte>(u & 0xFF));
        out.push_back(static_cast<std::byte>((u >> 8) & 0xFF));
    }
    out.push_back(std::byte{0});
    out.push_back(std::byte{0});
    return out;
}

bool open_clipboard_retry(Handle hwnd, int retries, double delay_sec) {
    Backend& b = backend();
    const int tries = std::max(retries, 1);
    const double pause = std::max(delay_sec, 0.001);
    for (int i = 0; i < tries; ++i) {
        if (b.clipboard().open(hwnd)) return true;
        b.clock().sleep(pause);
    }
    return false;
}

bool open_clipboard_within(Clipboard& cb, Handle hwnd, double budget_sec, double pause_sec) {
    Clock& clock = backend().clock();
    const double deadline = clock.now() + std::max(budget_sec, 0.0);
    const double pause = std::max(pause_sec, 0.001);
    for (;;) {
        if (cb.open(hwnd)) return true;
        const double left = deadline - clock.now();
        if (!(left > 0)) return false;
        clock.sleep(std::min(pause, left));
    }
}

bool write_clipboard_text(const Text& text) {
    const std::vector<std::byte> bytes = unicode_text_block(text);
    if (!open_clipboard_retry(0, 8, 0.01)) return false;
    Clipboard& cb = backend().clipboard();
    ClipboardCloser closer(cb);
    try {
        cb.empty();   // its result does not matter: the new block replaces everything anyway
    } catch (const PlatformError&) {
    }
    Handle h = cb.global_alloc(GMEM_MOVEABLE_, bytes.size());
    if (h == 0) return false;
    OwnedBlock block(cb, h);
    if (!fill_block(cb, h, bytes)) return false;
    if (cb.set_data(CF_UNICODETEXT_, h) == 0) return false;
    block.release();
    return true;
}

std::optional<Text> read_clipboard_text() {
    if (!open_clipboard_retry(0, 8, 0.01)) return std::nullopt;
    Clipboard& cb = backend().clipboard();
    ClipboardCloser closer(cb);
    Handle h = cb.get_data(CF_UNICODETEXT_);
    if (h == 0) return std::nullopt;
    const auto* p = static_cast<const unsigned char*>(cb.global_lock(h));
    if (p == nullptr) return std::nullopt;
    BlockUnlock unlock(cb, h);
    const std::size_t size = cb.global_size(h);
    if (size == 0) return std::nullopt;
    Text out;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (u == 0) break;
        out.push_back(u);
    }
    return out;
}

}  // namespace pellix::platform
