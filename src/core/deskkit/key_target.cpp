// Where synthesized keys go: to whatever window is in front, and there to its focused element. Every
// road that types into the client asks, before each block of keys, whether the window it types
// into is that window, so that a clear, a paste or an Enter never reaches another program (nor
// another window of the client); a road whose keys are meant for one element asks too whether that
// element holds the focus, so that they never reach another control of the same window.
#include "core/deskkit/deskkit.h"
#include "core/input/click_target.h"
#include "host/errors.h"

namespace pellix::core::deskkit {

Handle window_holding(const Element& element, int max_up) { return click_target::window_holding(element, max_up); }

bool in_front(Handle hwnd, Handle* foreground) {
    Handle fg = 0;
    try {
        fg = platform::backend().windows().foreground_window();
    } catch (...) {
        host::rethrow_if_interrupt();
        fg = 0;
    }
    if (foreground) *foreground = fg;
    return fg != 0 && fg == hwnd;
}

bool keys_reach(Handle hwnd, bool may_force, Handle* foreground) {
    if (in_front(hwnd, foreground)) return true;
    if (!may_force || hwnd == 0) return false;
    bring_to_front_force(hwnd);
    return in_front(hwnd, foreground);
}

bool has_focus(const Element& target) {
    // A read the client fails for a moment is made once more; a second failure counts as not.
    for (int attempt = 0;; ++attempt) {
        try {
            return platform::backend().uia().is_focused(target);
        } catch (...) {
            host::rethrow_if_interrupt();
            if (attempt > 0) return false;
        }
    }
}

KeysTo keys_reach_element(Handle hwnd, const Element& target, bool may_force, Handle* foreground) {
    if (!keys_reach(hwnd, may_force, foreground)) return KeysTo::OtherWindow;
    return has_focus(target) ? KeysTo::Target : KeysTo::OtherElement;
}

}  // namespace pellix::core::deskkit
