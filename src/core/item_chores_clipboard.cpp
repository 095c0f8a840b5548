// Saving the clipboard into the media folder: a picture as a PNG file, a file list copied under
// the files' own names. Nothing is ever written over: every file is created exclusively, and a
// name that is taken gets a counter before its extension.
#include <cmath>
#include <string>

#include "core/item_chores.h"
#include "core/item_chores_detail.h"
#include "host/errors.h"
#include "host/sleep.h"

namespace pellix::core::item_chores {

namespace {

using platform::backend;
using platform::ClipboardMedia;

// Names tried after the first one before a save gives up (a folder that holds every one of them is
// not a folder to write into).
constexpr int kMostCounters = 1000;

Text decimal(long long v) {
    const std::string s = std::to_string(v);
    return Text(s.begin(), s.end());
}

// The first name, then the name with _1, _2, ... before its extension.
Text counted(const Text& name, int counter) {
    if (counter == 0) return name;
    const auto [stem, ext] = split_extension(name);
    return stem + u"_" + decimal(counter) + ext;
}

// Whole milliseconds of the wall clock, truncated.
long long millisecond_stamp() { return static_cast<long long>(backend().clock().wall_now() * 1000.0); }

ClipboardMedia read_guarded() {
    try {
        return backend().media().read_clipboard_media();
    } catch (...) {
        host::rethrow_if_interrupt();   // a failed read counts as an empty clipboard
        return ClipboardMedia{};
    }
}

std::vector<Text> save_picture(const Text& folder, const Text& prefix, long long stamp,
                               const platform::Picture& picture) {
    auto& files = backend().files();
    // only the prefix's last path component: a prefix never leads out of the media folder
    const Text own = files.file_name(prefix);
    const Text name = (own.empty() ? Text(u"img") : own) + u"_" + decimal(stamp) + u".png";
    try {
        for (int k = 0; k <= kMostCounters; ++k) {
            const Text path = files.join(folder, counted(name, k));
            if (backend().media().write_png(path, picture)) return {path};
        }
    } catch (...) {
        host::rethrow_if_interrupt();   // a picture that cannot be written saves nothing
    }
    return {};
}

// Copies `source` into the folder under its own name, else the stamped one, else the stamped one
// with a counter; none when every name is taken. Errors of the copy pass.
std::optional<Text> copy_in(const Text& folder, const Text& source, long long stamp) {
    auto& files = backend().files();
    const Text own = files.file_name(source);
    const Text first = files.join(folder, own);
    if (files.copy_file(source, first)) return first;
    const auto [stem, ext] = split_extension(own);
    const Text stamped = stem + u"_" + decimal(stamp) + ext;
    for (int k = 0; k <= kMostCounters; ++k) {
        const Text path = files.join(folder, counted(stamped, k));
        if (files.copy_file(source, path)) return path;
    }
    return std::nullopt;
}

std::vector<Text> save_files(const Text& folder, long long stamp, const std::vector<Text>& sources) {
    auto& files = backend().files();
    std::vector<Text> saved;
    for (const Text& source : sources) {
        if (!files.is_regular_file(source)) continue;
        try {
            auto path = copy_in(folder, source, stamp);
            if (!path) break;
            saved.push_back(std::move(*path));
        } catch (...) {
            host::rethrow_if_interrupt();   // the files copied before stay in the result
            break;
        }
    }
    return saved;
}

}  // namespace

std::pair<Text, Text> split_extension(const Text& name) {
    std::size_t first = 0;
    while (first < name.size() && name[first] == u'.') ++first;
    const auto dot = name.rfind(u'.');
    if (dot == Text::npos || dot < first) return {name, Text()};
    return {name.substr(0, dot), name.substr(dot)};
}

Text ensure_weixin_file_dir(const std::optional<Text>& base_dir) {
    auto& files = backend().files();
    const Text base = (base_dir && !base_dir->empty()) ? *base_dir : files.current_dir();
    const Text folder = files.join(base, MEDIA_FOLDER);
    files.make_dirs(folder);
    return folder;
}

std::vector<Text> save_from_clipboard_to_weixin_file(const std::optional<Text>& base_dir, const Text& prefix,
                                                     const Arg<long long>& max_retry,
                                                     const Arg<double>& retry_delay) {
    const Text folder = ensure_weixin_file_dir(base_dir);
    const long long stamp = millisecond_stamp();
    ClipboardMedia content;
    const long long reads = max_retry.get();
    for (long long i = 0; i < reads; ++i) {
        content = read_guarded();
        if (content.kind != ClipboardMedia::Kind::Nothing) break;
        detail::pause(std::max(0.0, popout_kit::finite(retry_delay.get(), "retry_delay")));
    }
    switch (content.kind) {
        case ClipboardMedia::Kind::Picture: return save_picture(folder, prefix, stamp, content.picture);
        case ClipboardMedia::Kind::Files: return save_files(folder, stamp, content.files);
        case ClipboardMedia::Kind::Nothing: break;
    }
    return {};
}

}  // namespace pellix::core::item_chores
