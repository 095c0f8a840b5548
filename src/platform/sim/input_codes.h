// The window messages and virtual-key codes the simulated desktop and the client stand-in react
// to, with Windows' values (a trailing underscore keeps them apart from <windows.h>'s macros).
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace pellix::platform::simulated {

inline constexpr std::uint32_t WM_CLOSE_ = 0x0010, WM_SETTINGCHANGE_ = 0x001A, WM_KEYDOWN_ = 0x0100,
                               WM_CHAR_ = 0x0102, WM_MOUSEMOVE_ = 0x0200, WM_LBUTTONDOWN_ = 0x0201,
                               WM_LBUTTONUP_ = 0x0202, WM_RBUTTONDOWN_ = 0x0204, WM_RBUTTONUP_ = 0x0205,
                               WM_MOUSEWHEEL_ = 0x020A;
inline constexpr WParam MK_LBUTTON_ = 0x0001, MK_RBUTTON_ = 0x0002;

inline constexpr std::uint16_t VK_BACK_ = 0x08, VK_TAB_ = 0x09, VK_RETURN_ = 0x0D, VK_SHIFT_ = 0x10,
                               VK_CONTROL_ = 0x11, VK_MENU_ = 0x12, VK_ESCAPE_ = 0x1B, VK_SPACE_ = 0x20,
                               VK_DOWN_ = 0x28, VK_DELETE_ = 0x2E, VK_LSHIFT_ = 0xA0, VK_RSHIFT_ = 0xA1,
                               VK_LCONTROL_ = 0xA2, VK_RCONTROL_ = 0xA3, VK_LMENU_ = 0xA4, VK_RMENU_ = 0xA5;

}  // namespace pellix::platform::simulated
