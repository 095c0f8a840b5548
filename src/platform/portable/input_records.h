// Builders and readers of the 40-byte INPUT record (64-bit layout).
//   0 type (1 keyboard, 0 mouse); keyboard: 8 wVk, 10 wScan, 12 dwFlags, 16 time, 24 dwExtraInfo;
//   mouse: 8 dx, 12 dy, 16 mouseData, 20 dwFlags, 24 time, 32 dwExtraInfo. Every other byte 0.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace pellix::platform {

inline constexpr std::uint32_t INPUT_MOUSE_ = 0;
inline constexpr std::uint32_t INPUT_KEYBOARD_ = 1;
inline constexpr std::uint32_t KEYEVENTF_KEYUP_ = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_UNICODE_ = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN_ = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP_ = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN_ = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP_ = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_MOVE_ = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_WHEEL_ = 0x0800;
inline constexpr std::uint32_t MOUSEEVENTF_VIRTUALDESK_ = 0x4000;
inline constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE_ = 0x8000;

InputRecord key_record(std::uint16_t vk, bool down);
InputRecord unicode_record(char16_t unit, bool down);
InputRecord mouse_record(std::uint32_t flags, std::int32_t dx = 0, std::int32_t dy = 0,
                         std::uint32_t data = 0);

// The records that let go of what `records[0, inserted)` pressed and did not let go of there (keys
// and mouse buttons), the last pressed first: a SendInput that inserted only part of its records
// must not leave a modifier or a button held down.
std::vector<InputRecord> releases_for(const std::vector<InputRecord>& records, std::size_t inserted);

// Field readers (used by the simulated desktop and the tests).
std::uint32_t record_type(const InputRecord& r);
std::uint16_t record_vk(const InputRecord& r);
std::uint16_t record_scan(const InputRecord& r);
std::uint32_t record_key_flags(const InputRecord& r);
std::uint32_t record_mouse_flags(const InputRecord& r);
std::int32_t record_mouse_dx(const InputRecord& r);
std::int32_t record_mouse_dy(const InputRecord& r);

}  // namespace pellix::platform
