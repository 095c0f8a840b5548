#include "platform/portable/input_records.h"

#include <cstring>

namespace pellix::platform {

namespace {

template <class T>
void put(InputRecord& r, std::size_t offset, T value) {
    std::memcpy(r.data() + offset, &value, sizeof(T));   // little-endian hosts only
}

template <class T>
T get(const InputRecord& r, std::size_t offset) {
    T value;
    std::memcpy(&value, r.data() + offset, sizeof(T));
    return value;
}

InputRecord zeroed() {
    InputRecord r;
    r.fill(std::byte{0});
    return r;
}

}  // namespace

InputRecord key_record(std::uint16_t vk, bool down) {
    InputRecord r = zeroed();
    put<std::uint32_t>(r, 0, INPUT_KEYBOARD_);
    put<std::uint16_t>(r, 8, vk);
    put<std::uint32_t>(r, 12, down ? 0u : KEYEVENTF_KEYUP_);
    return r;
}

InputRecord unicode_record(char16_t unit, bool down) {
    InputRecord r = zeroed();
    put<std::uint32_t>(r, 0, INPUT_KEYBOARD_);
    put<std::uint16_t>(r, 10, static_cast<std::uint16_t>(unit));
    put<std::uint32_t>(r, 12, KEYEVENTF_UNICODE_ | (down ? 0u : KEYEVENTF_KEYUP_));
    return r;
}

InputRecord mouse_record(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::uint32_t data) {
    InputRecord r = zeroed();
    put<std::uint32_t>(r, 0, INPUT_MOUSE_);
    put<std::int32_t>(r, 8, dx);
    put<std::int32_t>(r, 12, dy);
    put<std::uint32_t>(r, 16, data);
    put<std::uint32_t>(r, 20, flags);
    return r;
}

std::vector<InputRecord> releases_for(const std::vector<InputRecord>& records, std::size_t inserted) {
    // What is held: a key by (virtual key, scan code, unicode), a button by its up flag.
    struct Held {
        bool key;
        std::uint16_t vk, scan;
        std::uint32_t flags;   // a key's KEYEVENTF_UNICODE_, or a button's up flag
    };
    std::vector<Held> held;
    const auto same = [](const Held& a, const Held& b) {
        return a.key == b.key && a.vk == b.vk && a.scan == b.scan && a.flags == b.flags;
    };
    for (std::size_t i = 0; i < inserted && i < records.size(); ++i) {
        const InputRecord& r = records[i];
        Held h{};
        bool down = false;
        if (get<std::uint32_t>(r, 0) == INPUT_KEYBOARD_) {
            const std::uint32_t flags = get<std::uint32_t>(r, 12);
            h = Held{true, get<std::uint16_t>(r, 8), get<std::uint16_t>(r, 10), flags & KEYEVENTF_UNICODE_};
            down = (flags & KEYEVENTF_KEYUP_) == 0;
        } else {
            const std::uint32_t flags = get<std::uint32_t>(r, 20);
            if (flags & (MOUSEEVENTF_LEFTDOWN_ | MOUSEEVENTF_LEFTUP_))
                h = Held{false, 0, 0, MOUSEEVENTF_LEFTUP_}, down = (flags & MOUSEEVENTF_LEFTDOWN_) != 0;
            else if (flags & (MOUSEEVENTF_RIGHTDOWN_ | MOUSEEVENTF_RIGHTUP_))
                h = Held{false, 0, 0, MOUSEEVENTF_RIGHTUP_}, down = (flags & MOUSEEVENTF_RIGHTDOWN_) != 0;
            else
                continue;   // a move or a wheel holds nothing
        }
        for (auto it = held.begin(); it != held.end();)
            it = same(*it, h) ? held.erase(it) : it + 1;
        if (down) held.push_back(h);
    }
    std::vector<InputRecord> out;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (!it->key) {
            out.push_back(mouse_record(it->flags));
            continue;
        }
        InputRecord r = zeroed();
        put<std::uint32_t>(r, 0, INPUT_KEYBOARD_);
        put<std::uint16_t>(r, 8, it->vk);
        put<std::uint16_t>(r, 10, it->scan);
        put<std::uint32_t>(r, 12, it->flags | KEYEVENTF_KEYUP_);
        out.push_back(r);
    }
    return out;
}

std::uint32_t record_type(const InputRecord& r) { return get<std::uint32_t>(r, 0); }
std::uint16_t record_vk(const InputRecord& r) { return get<std::uint16_t>(r, 8); }
std::uint16_t record_scan(const InputRecord& r) { return get<std::uint16_t>(r, 10); }
std::uint32_t record_key_flags(const InputRecord& r) { return get<std::uint32_t>(r, 12); }
std::uint32_t record_mouse_flags(const InputRecord& r) { return get<std::uint32_t>(r, 20); }
std::int32_t record_mouse_dx(const InputRecord& r) { return get<std::int32_t>(r, 8); }
std::int32_t record_mouse_dy(const InputRecord& r) { return get<std::int32_t>(r, 12); }

}  // namespace pellix::platform
