// Files and media of the simulated backend. Files act on the real file system (the simulation does
// not simulate files; tests use temporary folders), each call journaled and open to faults; media
// is the portable code over the simulated clipboard and these files. The simulated system's ANSI
// code page is ISO 8859-1.
#include "platform/native_files.h"
#include "platform/portable/media.h"
#include "platform/sim/call.h"

namespace pellix::platform::simulated {

Clipboard& sim_clipboard();

namespace {

class SimFiles : public Files {
public:
    Text current_dir() override {
        return journaled<Text>("files", "current_dir", {}, [&] { return native_files().current_dir(); });
    }
    bool is_regular_file(const Text& path) override {
        return journaled<bool>("files", "is_regular_file", {enc(path)},
                               [&] { return native_files().is_regular_file(path); });
    }
    bool exists(const Text& path) override {
        return journaled<bool>("files", "exists", {enc(path)}, [&] { return native_files().exists(path); });
    }
    void make_dirs(const Text& path) override {
        journaled<void>("files", "make_dirs", {enc(path)}, [&] { native_files().make_dirs(path); });
    }
    bool copy_file(const Text& from, const Text& to) override {
        return journaled<bool>("files", "copy_file", {enc(from), enc(to)},
                               [&] { return native_files().copy_file(from, to); });
    }
    bool write_new_file(const Text& path, const std::vector<std::uint8_t>& bytes) override {
        return journaled<bool>("files", "write_new_file", {enc(path), enc(static_cast<std::uint64_t>(bytes.size()))},
                               [&] { return native_files().write_new_file(path, bytes); });
    }
    Text join(const Text& dir, const Text& name) override {
        return journaled<Text>("files", "join", {enc(dir), enc(name)}, [&] { return native_files().join(dir, name); });
    }
    Text file_name(const Text& path) override {
        return journaled<Text>("files", "file_name", {enc(path)}, [&] { return native_files().file_name(path); });
    }
};

}  // namespace

Files& sim_files() {
    static auto* f = new SimFiles();   // never destroyed, as backend()
    return *f;
}

Media& sim_media() {
    static auto* m = new PortableMedia(sim_clipboard(), sim_files(), latin1_text);
    return *m;
}

}  // namespace pellix::platform::simulated
