// Clicks aimed at a client window from a rectangle read earlier: sent only where the window at the
// point is that window (or lies inside it); a window that is not in front is brought forward once
// and the point looked at again (a pop-out raised for a posted click; the main window forced to
// the front, as its wake needs). No click goes to a window of another program.
#include <optional>

#include "core/deskkit/deskkit.h"
#include "core/input/click_target.h"
#include "core/input/copytray.h"
#include "core/input/send_gate.h"
#include "platform/portable/helpers.h"

namespace pellix::core::deskkit {

namespace {

// SEND_GATE for a step that changes the screen, taken into `screen` when the caller does not hold
// it. False when it cannot be had: a caller that holds the clipboard lock without SEND_GATE cannot
// take it (SEND_GATE comes first), and the step is left out then.
bool hold_screen(std::optional<InterruptibleLockGuard>& screen) {
    ReentrantLock& gate = send_gate::SEND_GATE();
    if (gate.owned_by_caller()) return true;
    if (copytray::MEDIA_CLIPBOARD_LOCK().owned_by_caller()) return false;
    screen.emplace(gate);
    return true;
}

// `window` restored and raised above the windows not kept on top, under SEND_GATE, which is what a
// posted click needs, without waiting for a foreground the system may refuse.
void bring_forward_for_click(Handle window) {
    std::optional<InterruptibleLockGuard> screen;
    if (hold_screen(screen)) bring_to_front_force(window, 0.0);
}

}  // namespace

Handle click_goes_to(Handle window, platform::Point p, bool may_bring, Handle* at) {
    Handle found = 0;
    const Handle top = click_target::top_window(window);
    bool within = click_target::point_within(top, p, &found);
    if (!within && may_bring && top != 0 && !in_front(top)) {
        bring_forward_for_click(top);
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

void click_real_at(Handle window, platform::Point p, const std::function<void()>& click) {
    const Handle top = click_target::top_window(window);
    // From the front to the click the screen is this click's (forced into the foreground, as the
    // real cursor's click activates what it hits); without SEND_GATE the window is not brought,
    // and the click is made on the tests alone.
    std::optional<InterruptibleLockGuard> screen;
    const bool held = hold_screen(screen);
    if (held && top != 0 && !in_front(top)) bring_to_front_force(top);
    click_target::require_real_click(top, p);
    click();
}

void click_element_in_front(const Element& e, Handle window) {
    const Handle top = click_target::top_window(window != 0 ? window : window_holding(e));
    if (top == 0) throw click_target::ClickRefused("click", 0, "the element lies in no window: not clicked");
    auto& b = platform::backend();
    const platform::Point centre = platform::helpers::element_centre(b, e);
    click_real_at(top, centre, [&] { platform::helpers::click_at(b, centre); });
}

}  // namespace pellix::core::deskkit
