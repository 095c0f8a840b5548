// Pointer check: moves the real cursor to where the first session row is expected, so that a
// person can see whether the fractions fit the client's layout. Only moves; never clicks.
#include <cmath>
#include <stdexcept>

#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/settings.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {
// float(v) of a caller's fraction.
double fraction(const host::Value& v) { return host::py_float(v); }
}  // namespace

void WeChatDriver::debug_move_mouse_to_first_session(const host::Value& offx, const host::Value& offy) const {
    const Handle h = hwnd();
    if (h == 0) {
        log_.debug("主窗口句柄不存在");
        return;
    }
    try {
        auto& uia = platform::backend().uia();
        auto e = uia.element_from_handle(h);
        if (!e || !platform::helpers::exists(*e, 0, 0)) {
            log_.debug("主窗口 UIA 不存在");
            return;
        }
        auto r = uia.bounding_rectangle(*e);
        if (!r) throw std::runtime_error("BoundingRectangle is absent");
        const int width = r->right - r->left;
        const int height = r->bottom - r->top;
        // The caller's fractions (the defaults are the first row's fixed ones).
        const int x = truncated_coordinate(static_cast<double>(r->left) + truncated_coordinate(width * fraction(offx)));
        const int y = truncated_coordinate(static_cast<double>(r->top) + truncated_coordinate(height * fraction(offy)));
        platform::backend().input().set_cursor_pos(platform::Point{x, y});
        log_.debug("[调试] 主窗左上: (%s, %s)，偏移: (%s, %s)，最终鼠标屏幕坐标: (%s, %s)",
                   {r->left, r->top, offx, offy, x, y});
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.warning("debug_move_mouse_to_first_session 异常: %s", {host::exception_value()});
    }
}

}  // namespace pellix::core::driver
