// Clipboard text as CF_UNICODETEXT, shared by typepost and the element helper layer, and the small
// RAII owners every clipboard writer uses: an opened clipboard is closed exactly once, and a global
// memory block is freed unless the clipboard took it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "platform/backend.h"

namespace pellix::platform {

// Clean-up calls (close, unlock, free) ignore the platform's own failures. Anything else raised
// inside them (an interruption of the host, e.g. Ctrl+C in a scripted desktop) still passes, unless
// the scope is already being left by an earlier error, which then takes precedence.
class CleanupScope {
protected:
    CleanupScope() : uncaught_(std::uncaught_exceptions()) {}
    bool unwinding() const { return std::uncaught_exceptions() > uncaught_; }

private:
    int uncaught_;
};

// Closes the clipboard once when the scope ends (its result and platform errors are not looked
// at). An interruption raised by the close is passed on after one more quiet close, so that the
// clipboard is not left open for every other program.
class ClipboardCloser : CleanupScope {
public:
    explicit ClipboardCloser(Clipboard& cb) : cb_(cb) {}
    ~ClipboardCloser() noexcept(false);
    ClipboardCloser(const ClipboardCloser&) = delete;
    ClipboardCloser& operator=(const ClipboardCloser&) = delete;

private:
    Clipboard& cb_;
};

// Owns a global memory block until release(): the block is freed when the scope ends first, so a
// block that the clipboard refused (or that could not be filled) never leaks, and one that the
// clipboard accepted is never freed.
class OwnedBlock : CleanupScope {
public:
    OwnedBlock(Clipboard& cb, Handle block) : cb_(cb), block_(block) {}
    ~OwnedBlock() noexcept(false);
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    Handle get() const { return block_; }
    void release() { block_ = 0; }   // the clipboard owns it now
    void free_now();                 // frees it at once (platform failures ignored), only once

private:
    Clipboard& cb_;
    Handle block_;
};

// Copies `bytes` into the block: lock, copy, unlock (the unlock runs on every path after a
// successful lock). False when the lock fails.
bool fill_block(Clipboard& cb, Handle block, const std::vector<std::byte>& bytes);

// The bytes of one format, GlobalSize long, read while the caller holds the clipboard open. None
// when the format is absent; PlatformError when its block cannot be locked.
std::optional<std::vector<std::uint8_t>> read_open_block(Clipboard& cb, std::uint32_t format);

// The CF_UNICODETEXT block of a text: its UTF-16LE code units unchanged, then one zero unit.
std::vector<std::byte> unicode_text_block(const Text& text);

// OpenClipboard(hwnd), up to max(retries, 1) tries, sleeping max(delay_sec, 0.001) s after each
// failed try (the last one included). True once open.
bool open_clipboard_retry(Handle hwnd = 0, int retries = 8, double delay_sec = 0.01);

// How long the media and file-list paths keep trying to open the clipboard: right after a copy
// other programs' clipboard listeners hold it for a moment.
inline constexpr double CLIPBOARD_OPEN_BUDGET_SEC = 0.5;

// cb.open(hwnd), tried again every `pause_sec` until it opens or `budget_sec` have passed on the
// backend's clock (a deadline, not a count of tries: a system sleep is coarser than the pause).
// At least one try; true once open.
bool open_clipboard_within(Clipboard& cb, Handle hwnd = 0,
                           double budget_sec = CLIPBOARD_OPEN_BUDGET_SEC, double pause_sec = 0.01);

// Replaces the clipboard's content with `text` as CF_UNICODETEXT. False when the clipboard cannot
// be opened (untouched then), or the block cannot be allocated, locked or handed over (the
// clipboard is left emptied). Errors of the platform calls pass, after the clipboard was closed.
bool write_clipboard_text(const Text& text);

// The clipboard's CF_UNICODETEXT up to its first zero unit, never past the end of the block (a
// block without a zero unit gives its whole content). None when the clipboard cannot be opened,
// holds no text, or the block cannot be locked or measured.
std::optional<Text> read_clipboard_text();

}  // namespace pellix::platform
