// Where a click lands: the window at a point, tested against the window a click is meant for.
#include "core/input/click_target.h"

#include <cstdio>
#include <string>

#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::click_target {

namespace {

using platform::backend;

std::string hex(Handle h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(h));
    return buf;
}

// The window in front; 0 when it cannot be told (which counts as another window).
Handle foreground_or_zero() {
    try {
        return backend().windows().foreground_window();
    } catch (...) {
        host::rethrow_if_interrupt();
        return 0;
    }
}

}  // namespace

Handle window_holding(const Element& element, int max_up) {
    auto& uia = backend().uia();
    std::optional<Element> node = element;
    for (int up = 0; node && up <= max_up; ++up) {
        // a handle that cannot be read counts as none: the ancestors may still have one
        const Handle own = host::guarded([&] { return uia.native_window_handle(*node).value_or(0); }, Handle(0));
        if (own != 0) return own;
        try {
            node = uia.parent(*node);
        } catch (...) {
            host::rethrow_if_interrupt();
            return 0;
        }
    }
    return 0;
}

Handle top_window(Handle h) {
    if (h == 0) return 0;
    try {
        const Handle root = backend().windows().root_ancestor(h);
        return root != 0 ? root : h;
    } catch (...) {
        host::rethrow_if_interrupt();
        return h;
    }
}

bool point_within(Handle window, Point p, Handle* at) {
    Handle found = 0;
    try {
        found = backend().windows().window_from_point(p);
    } catch (...) {
        host::rethrow_if_interrupt();
        found = 0;
    }
    if (at) *at = found;
    if (found == 0 || window == 0) return false;
    // a top-level window at its own point costs no second call
    return found == window || top_window(found) == top_window(window);
}

std::optional<Point> client_point(Handle window, Point screen) {
    return backend().windows().screen_to_client(window, screen);
}

void require_real_click(Handle own, Point p) {
    if (own == 0) throw ClickRefused("click", 0, "no window is known for the click: not clicked");
    const Handle fg = foreground_or_zero();
    if (fg != own && top_window(fg) != own) {
        throw ClickRefused("click", 0,
                           "window " + hex(own) + " is not in front (" + hex(fg) + " is): not clicked");
    }
    Handle at = 0;
    if (!point_within(own, p, &at)) {
        throw ClickRefused("click", 0,
                           "window " + hex(at) + " lies at the click point, not " + hex(own) + ": not clicked");
    }
}

void click_element(const Element& e, Handle window) {
    auto& b = backend();
    const Handle own = top_window(window != 0 ? window : window_holding(e));
    if (own == 0) throw ClickRefused("click", 0, "the element lies in no window: not clicked");
    const Point centre = platform::helpers::element_centre(b, e);
    require_real_click(own, centre);
    platform::helpers::click_at(b, centre);
}

}  // namespace pellix::core::click_target
