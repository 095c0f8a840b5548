// The module's own declaration of the Win32 input records for its Escape keystroke. With the
// natural alignment of a 64-bit build this is the 40-byte INPUT record, byte for byte the one the
// platform's record builders make.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace pellix::core::deskkit {

struct MOUSEINPUT {
    std::int32_t dx;
    std::int32_t dy;
    std::uint32_t mouseData;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uint32_t* dwExtraInfo;
};

struct KEYBDINPUT {
    std::uint16_t wVk;
    std::uint16_t wScan;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uint32_t* dwExtraInfo;
};

struct HARDWAREINPUT {
    std::uint32_t uMsg;
    std::int16_t wParamL;
    std::uint16_t wParamH;
};

union INPUT_UNION {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
};

struct INPUT {
    std::uint32_t type;
    INPUT_UNION union_;   // "union" is a keyword in C++
};

static_assert(sizeof(INPUT) == sizeof(platform::InputRecord),
              "the 64-bit INPUT record is 40 bytes");

// A zeroed keyboard record for one key event, as the bytes SendInput receives.
platform::InputRecord keyboard_input(std::uint16_t vk, std::uint32_t flags);

}  // namespace pellix::core::deskkit
