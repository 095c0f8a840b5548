// Rectangles and window handles.
#include <algorithm>
#include <cstdlib>

#include "core/deskkit/deskkit.h"
#include "host/errors.h"

namespace pellix::core::deskkit {

using platform::backend;

ControlRect get_rect(const Element& ctrl) {
    const auto r = backend().uia().bounding_rectangle(ctrl);
    if (!r) {
        throw platform::PlatformError("bounding_rectangle", 0,
                                      "the element has no BoundingRectangle");
    }
    return ControlRect{r->left, r->top, r->right, r->bottom, r->right - r->left, r->bottom - r->top};
}

Handle get_hwnd_from_ctrl(const Element& ctrl) {
    // The element type offers no window handle of its own besides NativeWindowHandle, so the
    // second source of the handle always yields 0.
    try {
        return backend().uia().native_window_handle(ctrl).value_or(0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return 0;
    }
}

bool is_iconic(Handle hwnd) {
    try {
        return backend().windows().is_iconic(hwnd);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

std::pair<int, int> screen_size() {
    auto& windows = backend().windows();
    const int width = windows.system_metric(0);    // SM_CXSCREEN
    const int height = windows.system_metric(1);   // SM_CYSCREEN
    return {width, height};
}

void lock_window_width(const Element& win, int target_width) {
    try {
        const Handle hwnd = get_hwnd_from_ctrl(win);
        if (hwnd == 0) return;
        auto& windows = backend().windows();
        const auto r = windows.window_rect(hwnd);
        if (!r) return;
        const std::int64_t width = std::max<std::int64_t>(1, std::int64_t{r->right} - r->left);
        const std::int64_t height = std::max<std::int64_t>(1, std::int64_t{r->bottom} - r->top);
        if (std::llabs(width - target_width) <= 2) return;
        windows.set_window_pos(hwnd, 0, r->left, r->top, target_width, static_cast<int>(height),
                               SWP_NOZORDER | SWP_NOACTIVATE);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

bool window_rect_big_enough(Handle hwnd, double min_w, double min_h) {
    try {
        const auto r = backend().windows().window_rect(hwnd);
        if (!r) return false;
        // Differences of two ints are exact as doubles.
        const auto width = static_cast<double>(std::int64_t{r->right} - r->left);
        const auto height = static_cast<double>(std::int64_t{r->bottom} - r->top);
        return width >= min_w && height >= min_h;
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

}  // namespace pellix::core::deskkit
