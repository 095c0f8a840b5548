#include "core/input/copytray.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "host/errors.h"
#include "host/log.h"
#include "platform/portable/clipboard_text.h"
#include "platform/portable/dropfiles.h"

namespace pellix::core::copytray {

namespace fs = std::filesystem;

namespace {

const host::Logger kLog(MODULE_NAME);

[[noreturn]] void fail(const char* op) {
    throw platform::PlatformError(op, 0, std::string(op) + " 失败");
}

// CloseClipboard whose failure is ignored; an interruption of the host still passes.
void close_quietly(platform::Clipboard& cb) {
    try {
        cb.close();
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

}  // namespace

ReentrantLock& MEDIA_CLIPBOARD_LOCK() {
    static ReentrantLock& lock = new_process_lock();   // never destroyed: used up to exit
    return lock;
}

void clear_clipboard_silent() {
    auto& cb = platform::backend().clipboard();
    bool ok = false;
    bool opened = false;
    try {
        opened = platform::open_clipboard_within(cb);
        if (opened) {
            bool emptied = false;
            try {
                emptied = cb.empty();
            } catch (...) {
                host::rethrow_if_interrupt();
            }
            ok = cb.close() && emptied;
        }
    } catch (...) {
        // An interruption passes, but not before the clipboard it opened is closed again.
        if (host::is_interrupt(std::current_exception())) {
            if (opened) close_quietly(cb);
            throw;
        }
    }
    if (!ok) close_quietly(cb);
}

namespace {

// The path made absolute against the current directory and normalised; none when it cannot even
// be formed.
std::optional<fs::path> absolute_path(const Text& p) {
    try {
        fs::path abs = fs::absolute(fs::path(p)).lexically_normal();
        // Normalising drops a trailing separator too ("a.txt/" and "a.txt/." name a.txt).
        if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
        return abs;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<Text> existing_files(const std::vector<Text>& paths) {
    std::vector<Text> out;
    for (const Text& p : paths) {
        const auto abs = absolute_path(p);
        std::error_code ec;
        if (abs && fs::is_regular_file(*abs, ec)) out.push_back(abs->u16string());
    }
    return out;
}

bool names_folder(const Text& path) {
    const auto abs = absolute_path(path);
    std::error_code ec;
    return abs && fs::is_directory(*abs, ec);
}

std::vector<std::byte> dropfiles_block(const std::vector<Text>& paths) {
    const std::vector<std::uint8_t> block = platform::dropfiles_block(paths);
    const auto* first = reinterpret_cast<const std::byte*>(block.data());
    return std::vector<std::byte>(first, first + block.size());
}

bool set_clipboard_files(const std::vector<Text>& paths) {
    const std::vector<Text> files = existing_files(paths);
    if (files.empty()) {
        kLog.warning("set_clipboard_files: 没有有效文件");
        return false;
    }
    const std::vector<std::byte> bytes = dropfiles_block(files);
    auto& cb = platform::backend().clipboard();

    const platform::Handle h = cb.global_alloc(platform::GMEM_MOVEABLE_, bytes.size());
    if (h == 0) {
        kLog.error("GlobalAlloc 失败");
        return false;
    }
    // Freed on every path until the clipboard has accepted it, never after.
    platform::OwnedBlock block(cb, h);
    if (!platform::fill_block(cb, h, bytes)) {
        block.free_now();
        kLog.error("GlobalLock 失败");
        return false;
    }

    bool opened = false;
    try {
        if (!platform::open_clipboard_within(cb)) fail("OpenClipboard");
        opened = true;
        if (!cb.empty()) fail("EmptyClipboard");
        if (cb.set_data(platform::CF_HDROP_, h) == 0) fail("SetClipboardData");
        block.release();
        if (!cb.close()) fail("CloseClipboard");
        return true;
    } catch (...) {
        // An interruption passes, but never leaves the clipboard open for every other program.
        if (host::is_interrupt(std::current_exception())) {
            if (opened) {
                try {
                    cb.close();
                } catch (...) {
                }
            }
            throw;
        }
        kLog.exception("设置剪贴板 CF_HDROP 失败: %s", {host::exception_value()});
        close_quietly(cb);
        return false;   // `block` frees the memory unless the clipboard took it
    }
}

}  // namespace pellix::core::copytray
