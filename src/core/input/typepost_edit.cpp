// Edit-box writing: focus, clear, paste; when the clipboard cannot be filled, the text is typed.
// Typed text is always literal (Unicode records), never key-string notation: "^" or "{" in a
// message must arrive as characters, not act as keys.
#include "core/input/typepost.h"

#include "core/input/click_target.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::typepost {

namespace helpers = platform::helpers;

namespace {

constexpr double kAfterFocus = 0.02;
constexpr double kAfterClear = 0.02;
constexpr double kAfterPaste = 0.05;
constexpr double kPerCharacter = 0.002;
constexpr double kAfterTyping = 0.02;

void pause(double seconds) { host::interruptible_sleep(seconds); }

// One character = one code point: a surrogate pair stays together.
std::vector<Text> characters(const Text& t) {
    std::vector<Text> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t u = t[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 &&
            t[i + 1] <= 0xDFFF) {
            out.push_back(t.substr(i, 2));
            ++i;
        } else {
            out.push_back(Text(1, u));
        }
    }
    return out;
}

// Ctrl+V keystrokes; when sending them fails, the key string "^v" instead. False when neither
// could be sent, so that the caller types the text rather than report a paste that never left.
bool paste() {
    try {
        paste_via_ctrl_v();
        pause(kAfterPaste);
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        helpers::type_keys(u"^v", kAfterPaste);
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return false;
}

// Each character in its own SendInput call; a character that did not go (an error, or fewer
// events inserted than given) stops the typing with false: the rest would arrive without it.
bool type_text(const Text& t, const std::function<bool()>& keys_may_go) {
    for (const Text& ch : characters(t)) {
        if (keys_may_go && !keys_may_go()) return false;
        try {
            helpers::type_literal(std::nullopt, ch, kPerCharacter);
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    }
    pause(kAfterTyping);
    return true;
}

}  // namespace

void focus_control(const std::optional<Element>& ctrl) {
    if (!ctrl) return;
    try {
        platform::backend().uia().set_focus(*ctrl);
        return;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    // The real cursor clicks whatever lies at the box's centre: only while the box's window is in
    // front and nothing lies over that point.
    try {
        click_target::click_element(*ctrl);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

bool safe_set_edit_text(const std::optional<Element>& edit, const std::optional<Text>& text,
                        const std::function<bool()>& keys_may_go) {
    const auto may_go = [&] { return !keys_may_go || keys_may_go(); };
    const Text t = host::str_strip(text.value_or(Text()));
    if (t.empty()) return false;
    if (!edit) return false;
    try {
        if (!helpers::exists(*edit, 0.0, 0.0)) return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }

    focus_control(edit);
    pause(kAfterFocus);

    if (!may_go()) return false;
    try {
        send_ctrl_a_then_backspace();
        pause(kAfterClear);
    } catch (...) {
        host::rethrow_if_interrupt();
    }

    bool filled = false;
    try {
        filled = set_clipboard_text(t);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!may_go()) return false;
    if (filled && paste()) return true;

    return type_text(t, keys_may_go);
}

}  // namespace pellix::core::typepost
