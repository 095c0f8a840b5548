// The element helper layer: one implementation over the platform interfaces, used unchanged by
// both backends. It leaves no journal record of its own: what it does is the interface calls it
// makes.
//
// Every operation has a form that takes the backend explicitly (used by tests with a backend of
// their own) and a form that uses the process's backend.
#pragma once

#include <optional>
#include <vector>

#include "platform/backend.h"
#include "platform/portable/clipboard_text.h"

namespace pellix::platform::helpers {

// uia.exists once; when false and max_wait > 0, sleep `interval` and test again until the
// deadline. A zero wait tests once. A vanished element is false; other PlatformErrors pass.
// An interval that is not a positive number polls every 10 ms, so that a wait never spins.
bool exists(Backend& b, const Element& e, double max_wait, double interval);
bool exists(const Element& e, double max_wait, double interval);

// Repeats find_first below `scope` (the desktop root when none) until found or the wait is over.
// A WindowControl sought from the desktop root without a depth is sought among the root's
// children (top-level windows) only.
// Errors of the search pass.
class Finder {
public:
    std::optional<Element> scope;
    Condition condition;
    std::optional<int> max_depth;
    Backend* via = nullptr;   // the process's backend when null

    bool exists(double max_wait, double interval);
    // The element bound by the last successful exists(); searches once when none is bound.
    std::optional<Element> element();

private:
    Backend& backend_() const;
    std::optional<Element> search_once();
    std::optional<Element> found_;
};

// Left click on the element's centre: cursor moved there with set_cursor_pos, then one send_input
// of a left-down and a left-up record. Not the Invoke pattern. Throws when the rectangle cannot be
// read or the cursor cannot be moved.
void click(Backend& b, const Element& e);
void click(const Element& e);

// Key-string notation: "{Esc}", "{Enter}", "{Space}", "{Back}", "{Del}", "{Down}", "{PageUp}",
// "{PageDown}" press and release that key; "{Ctrl}" or "^" holds Ctrl for the next key; every other
// character is typed as Unicode records. A one-character string is always typed literally, and a
// brace group that names no key is typed as its characters.
std::vector<InputRecord> parse_key_string(const Text& keys);
// Every character as Unicode records, no notation.
std::vector<InputRecord> literal_records(const Text& text);

// set_focus(element), the parsed key string as one send_input call, then sleep(wait_after).
void send_keys(Backend& b, const Element& e, const Text& keys, double wait_after = 0.05);
void send_keys(const Element& e, const Text& keys, double wait_after = 0.05);
// The same into whatever holds the keyboard focus.
void type_keys(Backend& b, const Text& keys, double wait_after = 0.05);
void type_keys(const Text& keys, double wait_after = 0.05);
// Outside text typed literally, into `e` (focused first) or the keyboard focus.
void type_literal(Backend& b, const std::optional<Element>& e, const Text& text,
                  double wait_after = 0.05);
void type_literal(const std::optional<Element>& e, const Text& text, double wait_after = 0.05);

// Text on the clipboard as CF_UNICODETEXT, with the same byte rules as typepost's writer.
inline bool set_clipboard_text(const Text& text) { return write_clipboard_text(text); }

}  // namespace pellix::platform::helpers
