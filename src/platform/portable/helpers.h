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

// The records in one send_input call (none for an empty list). SendInput reports how many events
// it inserted; fewer than given (UIPI, another desktop in front) throws: PlatformError when none
// went in, so that keys or a click that never left count as not sent; InputCutShort when some did,
// after letting go of what they pressed, which may have completed the key or the click. Each
// release goes in a call of its own and, when SendInput does not take it, once more; the ones
// refused twice are counted in the InputCutShort (held()).
void send_all(Backend& b, const std::vector<InputRecord>& records);
void send_all(const std::vector<InputRecord>& records);

// The screen position of a window's client origin, and the way its client x runs on the screen: +1,
// or -1 for a mirrored (right-to-left) window, whose client x counts from its right edge leftward
// (so that an offset added to the origin must go that way to stay inside). None when the points
// cannot be mapped.
struct ClientOrigin {
    Point at;
    int x_step = 1;
};
std::optional<ClientOrigin> client_origin(Backend& b, Handle window);

// The centre of the element's rectangle (floor division). Throws when it cannot be read.
Point element_centre(Backend& b, const Element& e);
// The real cursor moved to the screen point and read back there. SetCursorPos fails without the
// input desktop, and puts the cursor elsewhere when a ClipCursor rectangle does not hold the
// point; a button pressed then would act on whatever lies under the cursor. Throws PlatformError
// when the cursor could not be moved, or reads elsewhere (or cannot be read).
void place_cursor(Backend& b, Point p);
void place_cursor(Point p);
// The cursor read back at the point, right before a button goes down or a wheel turns after a
// wait: the user's mouse may have moved it since. PlatformError otherwise.
void require_cursor_at(Backend& b, Point p);
void require_cursor_at(Point p);
// The record of an absolute move of the real cursor to the screen point, normalised over the
// virtual desktop (every monitor, not the primary alone: MOUSEEVENTF_VIRTUALDESK). Throws
// PlatformError when the virtual desktop's size cannot be read.
InputRecord absolute_move_record(Backend& b, Point p);
// A mouse action with the real cursor at the screen point, in one send_input call (send_all): the
// absolute move to the point and `actions` (a button's press and release, a wheel turn) together,
// so that nothing the user's mouse does comes between them (a drag instead of a click). The cursor
// must read at the point first (require_cursor_at): a ClipCursor rectangle would keep the move, and
// the buttons with it, elsewhere. Throws as require_cursor_at and send_all do.
void act_at(Backend& b, Point p, const std::vector<InputRecord>& actions);
void act_at(Point p, const std::vector<InputRecord>& actions);
// The press and release of the left, or the right, button.
std::vector<InputRecord> button_records(bool right = false);
// A turn of the wheel by `amount` (120 a notch, positive away from the user).
std::vector<InputRecord> wheel_records(std::int32_t amount);
// A click with the real cursor at the screen point: place_cursor, then act_at with the button's
// press and release. Throws when the cursor is not at the point or the click was not inserted
// whole.
void click_at(Backend& b, Point p, bool right = false);
void click_at(Point p, bool right = false);
// Left click on the element's centre (element_centre, then click_at). Not the Invoke pattern.
void click(Backend& b, const Element& e);
void click(const Element& e);

// Key-string notation: "{Esc}", "{Enter}", "{Space}", "{Back}", "{Del}", "{Down}", "{PageUp}",
// "{PageDown}" press and release that key; "{Ctrl}" or "^" holds Ctrl for the next key; every other
// character is typed as Unicode records. A one-character string is always typed literally, and a
// brace group that names no key is typed as its characters.
std::vector<InputRecord> parse_key_string(const Text& keys);
// Every character as Unicode records, no notation.
std::vector<InputRecord> literal_records(const Text& text);

// set_focus(element), the parsed key string as one send_input call (send_all), then sleep(wait_after).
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
