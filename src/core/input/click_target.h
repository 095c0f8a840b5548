// Where a click lands. A click, posted, sent or made with the real cursor, acts on the window that
// lies at its point, which need not be the window the click was aimed from: another program, or
// another window of the client, may have come over it since its rectangle was read. These tests
// tell whether the window at a point belongs to the window a click is meant for, and make the
// element click with the real cursor only when it does. Stateless; no lock; no log.
#pragma once

#include <optional>

#include "platform/backend.h"

namespace pellix::core::click_target {

using platform::Element;
using platform::Handle;
using platform::Point;

// The window an element lies in: its own handle, else the nearest of its first `max_up` ancestors
// (the client's windows give handles to their roots only); 0 when none has one.
Handle window_holding(const Element& element, int max_up = 32);

// The top-level window of `h` (its root ancestor), or `h` itself when it has none; 0 for 0.
Handle top_window(Handle h);

// Whether the window at the screen point is `window` or lies inside it (its top-level window is
// `window`'s). `at` receives the window found at the point (0: none, or it could not be asked).
bool point_within(Handle window, Point p, Handle* at = nullptr);

// The screen point in `window`'s client coordinates, which a posted or sent click carries; none
// when the conversion fails: the screen point taken for a client one would click elsewhere, so no
// click goes then. Errors of the call pass.
std::optional<Point> client_point(Handle window, Point screen);

// The test before a click with the real cursor at the screen point `p` meant for the top-level
// window `top`: that window in front and the window at `p` within it (the real cursor clicks
// whatever lies there). Otherwise ClickRefused, naming the window in front or the one at the point;
// a window of 0 (none known) is refused too.
void require_real_click(Handle top, Point p);

// The element click with the real cursor (a left click on the element's centre), made only while
// the top-level window of `window` (0: the window holding the element) is in front and the window
// at the centre lies within it: the real cursor clicks whatever lies there. Otherwise nothing is
// clicked and ClickRefused is thrown, naming the window in front or the one at the point. Errors
// of the click itself (its rectangle, the cursor, SendInput) pass.
void click_element(const Element& e, Handle window = 0);

// The element click was not made: the client's window was not in front, or another window lay at
// the click point.
class ClickRefused : public platform::PlatformError {
public:
    using platform::PlatformError::PlatformError;
};

}  // namespace pellix::core::click_target
