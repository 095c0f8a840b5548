// Input primitives of the client driver: fixed keyboard chords in one SendInput call each,
// clipboard text, edit-box writing, double clicks sent as window messages, and two system-wide
// accessibility switches. Stateless; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/backend.h"

namespace pellix::core::typepost {

// The module that logs for these operations.
inline constexpr const char* MODULE_NAME = "pellix.infra.uia.typepost";

using platform::Element;
using platform::Handle;
using platform::InputRecord;
using platform::Text;

inline constexpr std::uint32_t INPUT_KEYBOARD = 1;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_A = 0x41;
inline constexpr std::uint16_t VK_V = 0x56;

inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t MK_LBUTTON = 0x0001;

// Bound on each sent click message: a hung window fails the click instead of blocking the sender
// (who may hold SEND_GATE).
inline constexpr std::uint32_t SMTO_ABORTIFHUNG = 0x0002;
inline constexpr std::uint32_t CLICK_SEND_TIMEOUT_MS = 2000;

// ---------------------------------------------------------------- chords
InputRecord _key_input(std::uint16_t vk, bool down);
// All records in one SendInput call; an empty list makes no call. Fewer events inserted than
// given throws platform::PlatformError: the chord did not go whole (platform::InputCutShort when
// part of it went in, which may have completed it: its effect tells).
void _send_inputs(const std::vector<InputRecord>& inputs);

void send_vk(std::uint16_t vk);
void send_enter();
void send_escape();
void send_ctrl_v();
void paste_via_ctrl_v();
void send_ctrl_enter();
void send_ctrl_a_then_backspace();
// Enter for a road that then looks for its effect (a box that empties, a pop-over that closes): as
// send_enter, except that an Enter which SendInput cut short after its press went in counts as
// pressed, since the press has been let go of. Other failures pass.
void press_enter();

// ---------------------------------------------------------------- clipboard text
bool _open_clipboard_retry(Handle hwnd = 0, int retries = 8, double delay_sec = 0.01);
bool set_clipboard_text(const Text& text);
std::optional<Text> get_clipboard_text();

// ---------------------------------------------------------------- edit boxes
// Never reports a failure.
void focus_control(const std::optional<Element>& ctrl);
// Replaces the box's content with the trimmed text: clear, paste, or type it literally when the
// clipboard cannot be filled. True when the paste or the typing was issued. Keys go to whatever
// window is in front: `keys_may_go`, when given, is asked just before each keystroke block (the
// clear, the paste, each typed character), and a false answer stops the sequence there (false).
bool safe_set_edit_text(const std::optional<Element>& edit, const std::optional<Text>& text,
                        const std::function<bool()>& keys_may_go = {});

// ---------------------------------------------------------------- mouse
bool _mouse_double_click_center(const std::optional<Element>& ctrl, std::optional<Handle> hwnd,
                                double interval_ms = 80, double settle_ms = 120);
// The same double click at a client point of the window, each half sent only while `still_there`
// holds just before it: the halves sent (0, 1 or 2), -1 when a send failed.
int _mouse_double_click_at(Handle hwnd, platform::Point client, double interval_ms, double settle_ms,
                           const std::function<bool()>& still_there);
void _mouse_left_click_at(int x, int y);

// ---------------------------------------------------------------- accessibility switches
bool broadcast_environment_change(long long timeout_ms = 5000);
bool enable_screen_reader_flag(bool enable = true);

}  // namespace pellix::core::typepost
