// Fixed chords: every chord travels in one SendInput call, so no other input lands between its
// events.
#include "core/input/typepost.h"

#include "host/log.h"
#include "platform/portable/helpers.h"
#include "platform/portable/input_records.h"

namespace pellix::core::typepost {

InputRecord _key_input(std::uint16_t vk, bool down) { return platform::key_record(vk, down); }

// A chord that SendInput inserted only in part did not go whole: the error reaches the caller.
void _send_inputs(const std::vector<InputRecord>& inputs) { platform::helpers::send_all(inputs); }

namespace {

// Press in order, release in reverse: {Ctrl, V} gives Ctrl down, V down, V up, Ctrl up.
std::vector<InputRecord> chord(std::initializer_list<std::uint16_t> keys) {
    std::vector<InputRecord> out;
    for (auto vk : keys) out.push_back(_key_input(vk, true));
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) out.push_back(_key_input(*it, false));
    return out;
}

}  // namespace

void send_vk(std::uint16_t vk) { _send_inputs(chord({vk})); }
void send_enter() { _send_inputs(chord({VK_RETURN})); }
void send_escape() { _send_inputs(chord({VK_ESCAPE})); }
void send_ctrl_v() { _send_inputs(chord({VK_CONTROL, VK_V})); }
void paste_via_ctrl_v() { send_ctrl_v(); }
void send_ctrl_enter() { _send_inputs(chord({VK_CONTROL, VK_RETURN})); }

void press_enter() {
    try {
        send_enter();
    } catch (const platform::InputCutShort& e) {
        // the press went in and was let go of: a key pressed, whose effect the caller looks for
        warn_if_held(e);
    }
}

void press_paste() {
    try {
        send_ctrl_v();
    } catch (const platform::InputCutShort& e) {
        warn_if_held(e);
    }
}

void warn_if_held(const platform::InputCutShort& e) {
    if (e.held() == 0) return;
    static const host::Logger log(MODULE_NAME);
    log.warning("[SendInput] 按键被截断后有 %s 个松开事件两次都没进去，按键或鼠标键可能仍被按着: %s",
                {static_cast<unsigned long long>(e.held()), e.what()});
}

void send_ctrl_a_then_backspace() {
    auto records = chord({VK_CONTROL, VK_A});
    for (auto& r : chord({VK_BACK})) records.push_back(r);
    _send_inputs(records);
}

}  // namespace pellix::core::typepost
