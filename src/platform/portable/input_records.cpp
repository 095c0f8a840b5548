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

std::uint32_t record_type(const InputRecord& r) { return get<std::uint32_t>(r, 0); }
std::uint16_t record_vk(const InputRecord& r) { return get<std::uint16_t>(r, 8); }
std::uint16_t record_scan(const InputRecord& r) { return get<std::uint16_t>(r, 10); }
std::uint32_t record_key_flags(const InputRecord& r) { return get<std::uint32_t>(r, 12); }
std::uint32_t record_mouse_flags(const InputRecord& r) { return get<std::uint32_t>(r, 20); }
std::int32_t record_mouse_dx(const InputRecord& r) { return get<std::int32_t>(r, 8); }
std::int32_t record_mouse_dy(const InputRecord& r) { return get<std::int32_t>(r, 12); }

}  // namespace pellix::platform
