// Scripting side of the clipboard store, the registry and the system parameters.
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

std::map<Text, std::map<Text, Text>> Sim::registry() {
    auto lk = lock();
    return registry_;
}

std::optional<Text> Sim::registry_get(const Text& key, const Text& name) {
    auto lk = lock();
    auto k = registry_.find(key);
    if (k == registry_.end()) return std::nullopt;
    auto v = k->second.find(name);
    if (v == k->second.end()) return std::nullopt;
    return v->second;
}

void Sim::registry_set(const Text& key, const Text& name, const Text& value) {
    auto lk = lock();
    registry_[key][name] = value;
}

bool Sim::screen_reader() {
    auto lk = lock();
    return screen_reader_;
}

std::vector<Text> Sim::settingchange_broadcasts() {
    auto lk = lock();
    return settingchange_;
}

// ---------------------------------------------------------------- clipboard
std::map<std::uint32_t, std::vector<std::uint8_t>> Sim::clipboard_formats() {
    auto lk = lock();
    std::map<std::uint32_t, std::vector<std::uint8_t>> out;
    for (const auto& [fmt, h] : clip_formats_) {
        auto b = blocks_.find(h);
        if (b != blocks_.end()) out[fmt] = b->second.data;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> Sim::clipboard_raw(std::uint32_t fmt) {
    auto all = clipboard_formats();
    auto it = all.find(fmt);
    if (it == all.end()) return std::nullopt;
    return it->second;
}

std::optional<Text> Sim::clipboard_text() {
    auto raw = clipboard_raw(13);
    if (!raw) return std::nullopt;
    Text t;
    for (std::size_t i = 0; i + 1 < raw->size(); i += 2) {
        char16_t u = static_cast<char16_t>((*raw)[i] | ((*raw)[i + 1] << 8));
        if (u == 0) break;
        t.push_back(u);
    }
    return t;
}

std::vector<Text> Sim::clipboard_files() {
    std::vector<Text> out;
    auto raw = clipboard_raw(15);
    if (!raw || raw->size() < 20) return out;
    const auto& d = *raw;
    auto u32 = [&](std::size_t o) {
        return static_cast<std::uint32_t>(d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | (static_cast<std::uint32_t>(d[o + 3]) << 24));
    };
    std::uint32_t off = u32(0);
    bool wide = u32(16) != 0;
    Text cur;
    if (wide) {
        for (std::size_t i = off; i + 1 < d.size(); i += 2) {
            char16_t u = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
            if (u == 0) {
                if (cur.empty()) break;
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(u);
            }
        }
    } else {
        for (std::size_t i = off; i < d.size(); ++i) {
            if (d[i] == 0) {
                if (cur.empty()) break;
                out.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(d[i]);
            }
        }
    }
    return out;
}

std::vector<ClipWrite> Sim::clipboard_history() {
    auto lk = lock();
    return clip_history_;
}

std::optional<std::pair<std::string, Handle>> Sim::clipboard_holder() {
    auto lk = lock();
    if (!clip_holder_thread_) return std::nullopt;
    return std::make_pair(*clip_holder_thread_, clip_holder_window_);
}

void Sim::clipboard_set_text(const Text& t) {
    std::vector<std::uint8_t> data;
    for (char16_t c : t) {
        data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    clipboard_replace("script", 0, {{13u, std::move(data)}}, true);
}

bool Sim::clipboard_replace(const std::string& thread, Handle window,
                            const std::map<std::uint32_t, std::vector<std::uint8_t>>& formats,
                            bool forced) {
    auto lk = lock();
    const bool held_elsewhere = clip_held_opens_ > 0 || (clip_held_until_ >= 0 && clock_.now() < clip_held_until_);
    if (!forced && (clip_holder_thread_ || held_elsewhere)) return false;
    for (const auto& [fmt, h] : clip_formats_) free_block(h);
    clip_formats_.clear();
    for (const auto& [fmt, data] : formats) {
        Handle h = next_block_;
        next_block_ += 0x10;
        BlockInfo b;
        b.data = data;
        b.owned_by_clipboard = true;
        blocks_[h] = std::move(b);
        clip_formats_[fmt] = h;
    }
    ClipWrite w;
    w.thread = thread;
    w.window = window;
    w.formats = clipboard_formats();
    record_clipboard_write(std::move(w));
    return true;
}

void Sim::free_block(Handle h) {
    auto b = blocks_.find(h);
    if (b == blocks_.end()) return;
    if (b->second.locks > 0) {
        b->second.owned_by_clipboard = false;
        b->second.freed = true;
        return;
    }
    blocks_.erase(b);
}

void Sim::record_clipboard_write(ClipWrite w) {
    clip_history_.push_back(std::move(w));
    keep_latest(clip_history_, journal_.capacity());
}

void Sim::clipboard_hold(double seconds) {
    auto lk = lock();
    clip_held_until_ = clock_.now() + seconds;
}

}  // namespace pellix::platform::simulated
