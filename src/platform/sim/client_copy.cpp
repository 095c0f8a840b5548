// What the client stand-in puts on the clipboard when a message's "复制" entry is activated: a
// text as CF_UNICODETEXT, a picture as a DIB (or the variants of image_formats), a received file
// as CF_HDROP naming a real file in the stand-in's download folder. The client writes as its own
// holder, replacing every format, copy_delay after the activation.
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/portable/dropfiles.h"
#include "platform/sim/picture_blocks.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t CF_DIB = 8, CF_UNICODETEXT = 13, CF_HDROP = 15, CF_DIBV5 = 17;

// Writes `bytes` to `path` (its folder created); false when the file system refuses.
bool write_file(const fs::path& path, const Bytes& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

std::string Client::download_dir() {
    // One folder per process, so that test runs side by side do not meet.
    static const std::string dir = [] {
        std::random_device rd;
        const unsigned long long tag = (static_cast<unsigned long long>(rd()) << 32) | rd();
        char name[40];
        std::snprintf(name, sizeof name, "pellix-sim-%016llx", tag);
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = fs::current_path();
        return (base / name).string();
    }();
    return dir;
}

void Client::copy_to_clipboard(Handle popout, const ItemRef& item) {
    std::map<std::uint32_t, Bytes> formats;
    // A file or cached picture is written once per item, in a folder of its own so that the file
    // keeps its name.
    auto stored = [&](const Text& name, const Bytes& bytes) -> std::optional<Text> {
        if (item->download_path.empty()) {
            const fs::path path = fs::path(download_dir()) / std::to_string(next_download_id_++) / fs::path(name);
            if (!write_file(path, bytes)) return std::nullopt;
            item->download_path = path.string();
        }
        return u16(item->download_path);
    };
    if (item->kind == "text") {
        formats[CF_UNICODETEXT] = unicode_text_block(item->name);
    } else if (item->kind == "image") {
        const ItemPicture picture = item->picture.bgra.empty() ? default_picture() : item->picture;
        const std::string variant = s_.knob_s("image_formats");
        if (variant == "text") {
            formats[CF_UNICODETEXT] = unicode_text_block(u"[图片]");
        } else if (variant == "dibv5") {
            formats[CF_DIBV5] = dibv5_block(picture);
        } else {
            formats[CF_DIB] = dib_block(picture);
            if (variant == "dib+hdrop") {
                if (auto path = stored(u16("image_" + std::to_string(item->seq) + ".bmp"), bmp_file(picture)))
                    formats[CF_HDROP] = dropfiles_block({*path});
            }
        }
    } else if (item->kind == "file" && file_state(*item) == "done") {
        if (auto path = stored(item->file_name, item->data)) formats[CF_HDROP] = dropfiles_block({*path});
    }
    if (s_.knob_b("copy_fails") || formats.empty()) {
        // the clipboard keeps what it held
        s_.event("copy_failed", {{"item_kind", JVal(item->kind)}, {"state", JVal(file_state(*item))}});
        return;
    }
    later(s_.knob_d("copy_delay"), [this, popout, formats] {
        if (!s_.clipboard_replace("client", popout, formats)) {
            s_.event("clipboard_busy", {{"window", jh(popout)}});
            return;
        }
        JList fmts;
        for (const auto& kv : formats) fmts.push_back(JVal(kv.first));
        s_.event("clipboard_written", {{"window", jh(popout)}, {"formats", JVal(std::move(fmts))}});
    });
}

}  // namespace pellix::platform::simulated
