// Escape senders: posted to one window, or synthesized for whatever has the keyboard focus.
#include <cstring>

#include "core/deskkit/deskkit.h"
#include "core/deskkit/input.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::deskkit {

using platform::backend;

platform::InputRecord keyboard_input(std::uint16_t vk, std::uint32_t flags) {
    INPUT in;
    std::memset(&in, 0, sizeof in);
    in.type = INPUT_KEYBOARD;
    in.union_.ki.wVk = vk;
    in.union_.ki.dwFlags = flags;
    platform::InputRecord bytes;
    std::memcpy(bytes.data(), &in, sizeof in);
    return bytes;
}

namespace {

// One record per SendInput call; a record not inserted throws, and the release is not sent then.
void send(const platform::InputRecord& inp) { platform::helpers::send_all({inp}); }

}  // namespace

void send_escape_with_sendinput() {
    send(keyboard_input(VK_ESCAPE, 0));
    send(keyboard_input(VK_ESCAPE, KEYEVENTF_KEYUP));
}

void send_escape_to_hwnd(Handle hwnd) {
    // A post that returns false (a dead window, a full queue) is not repeated; only a post that
    // cannot be made at all falls back to the keystroke, which goes to whatever window is in
    // front: only while that is the window meant.
    try {
        auto& windows = backend().windows();
        windows.post_message(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
        windows.post_message(hwnd, WM_KEYUP, VK_ESCAPE, 0);
        return;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (in_front(hwnd)) send_escape_with_sendinput();
}

}  // namespace pellix::core::deskkit
