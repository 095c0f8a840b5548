// Clicks aimed at a client window from a rectangle read earlier: sent only where the window at the
// point is that window (or lies inside it); a window that is not in front is brought forward once
// and the point looked at again (a pop-out raised for a posted click; the main window forced to
// the front, as its wake needs). No click goes to a window of another program.
#include "core/deskkit/deskkit.h"
#include "core/input/click_target.h"
#include "core/input/copytray.h"
#include "core/input/send_gate.h"

namespace pellix::core::deskkit {

namespace {

// `window` brought forward under SEND_GATE, taken here when the caller does not hold it. A caller
// that holds the clipboard lock without SEND_GATE cannot take it (SEND_GATE comes first): nothing
// is brought forward then. `for_keys`: forced into the foreground, as before keys (the real cursor's
// click activates what it hits); else restored and raised above the windows not kept on top, which
// is what a posted click needs, without waiting for a foreground the system may refuse.
void bring_forward_for_click(Handle window, bool for_keys) {
    ReentrantLock& gate = send_gate::SEND_GATE();
    if (!gate.owned_by_caller() && copytray::MEDIA_CLIPBOARD_LOCK().owned_by_caller()) return;
    InterruptibleLockGuard screen(gate);
    if (for_keys) bring_to_front_force(window);
    else bring_to_front_force(window, 0.0);
}

}  // namespace

Handle click_goes_to(Handle window, platform::Point p, bool may_bring, Handle* at) {
    Handle found = 0;
    const Handle top = click_target::top_window(window);
    bool within = click_target::point_within(top, p, &found);
    if (!within && may_bring && top != 0 && !in_front(top)) {
        bring_forward_for_click(top, false);
        within = click_target::point_within(top, p, &found);
    }
    if (at) *at = found;
    return within ? found : 0;
}

bool click_reaches(Handle holder, platform::Point at, bool may_force, Handle* covering) {
    if (holder == 0) return false;
    Handle found = 0;
    bool within = click_target::point_within(holder, at, &found);
    if (!within && may_force) {
        bring_to_front_force(holder);
        within = click_target::point_within(holder, at, &found);
    }
    if (covering) *covering = click_target::top_window(found);
    return within;
}

void click_element_in_front(const Element& e, Handle window) {
    const Handle top = click_target::top_window(window != 0 ? window : window_holding(e));
    if (top != 0 && !in_front(top)) bring_forward_for_click(top, true);
    click_target::click_element(e, top);
}

}  // namespace pellix::core::deskkit
