#include "platform/portable/media.h"

#include "platform/portable/clipboard_text.h"
#include "platform/portable/dib.h"
#include "platform/portable/png_encoder.h"

namespace pellix::platform {

namespace {

[[noreturn]] void malformed(const char* what) {
    throw PlatformError("read_clipboard_media", 0, std::string("the clipboard's ") + what + " is malformed");
}

}  // namespace

bool picture_is_valid(const Picture& p) {
    if (p.width <= 0 || p.height <= 0) return false;
    const std::uint64_t want = static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height) * 4;
    return want == p.bgra.size();
}

ClipboardMedia read_clipboard_media(Clipboard& cb, const AnsiDecoder& ansi) {
    if (!open_clipboard_within(cb)) throw PlatformError("OpenClipboard", 0, "the clipboard cannot be opened");
    ClipboardCloser closer(cb);
    ClipboardMedia out;
    bool bad_picture = false;
    for (std::uint32_t format : {CF_DIBV5_, CF_DIB_}) {
        if (!cb.is_format_available(format)) continue;
        const auto block = read_open_block(cb, format);
        if (!block) continue;
        if (auto picture = decode_dib(block->data(), block->size())) {
            out.kind = ClipboardMedia::Kind::Picture;
            out.picture = std::move(*picture);
            return out;
        }
        bad_picture = true;
    }
    if (cb.is_format_available(CF_HDROP_)) {
        if (const auto block = read_open_block(cb, CF_HDROP_)) {
            auto paths = dropfiles_paths(block->data(), block->size(), ansi);
            if (!paths) malformed("file list");
            out.kind = ClipboardMedia::Kind::Files;
            out.files = std::move(*paths);
            return out;
        }
    }
    if (bad_picture) malformed("picture");
    return out;
}

bool write_png(Files& files, const Text& path, const Picture& picture) {
    // encoded first, so that a picture the library refuses leaves no file behind
    return files.write_new_file(path, encode_png(picture));
}

}  // namespace pellix::platform
