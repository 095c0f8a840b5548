// Clicks through the system's real mouse input, which the system itself never calls: a cursor
// mark for a person watching the screen, a left click on the avatar with the real cursor, a
// virtual left click that falls back to it, and a right click wherever the cursor is. The avatar's
// clicks reach only the window that holds it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/deskkit/deskkit.h"
#include "core/input/click_target.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::face_tapper {

namespace {

using detail::logger;
using platform::backend;

using detail::keep_inside;
using detail::MK_LBUTTON;
using detail::to_coord;
using detail::WM_LBUTTONDOWN;
using detail::WM_LBUTTONUP;

constexpr double SIMULATED_CLICK_GAP = 0.02;


}  // namespace

void FaceTapper::debug_mark_point(double x, double y, const Constants& k) {
    try {
        backend().input().set_cursor_pos(Point{to_coord(x), to_coord(y)});
        detail::pause(static_cast<double>(std::max<std::int64_t>(k.debug_mark_dwell_ms, 0)) / 1000.0);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("调试描点失败: %s", {host::exception_value()});
    }
}

bool FaceTapper::click_left_avatar(const std::optional<Element>& item, const Constants& k) const {
    try {
        if (!item) throw platform::ElementGone("BoundingRectangle", 0, "item is None");
        const auto r = deskkit::get_rect(*item);
        const std::int64_t left = r.left, top = r.top;
        const Point p = keep_inside(left, top, r.right, r.bottom, left + k.fixed_offx, top + k.fixed_offy, k);
        // The real cursor clicks whatever lies at the point: only the avatar's own window, in front.
        // the button goes down wherever the cursor is: only once it reads at the point
        deskkit::click_real_at(deskkit::window_holding(*item), p, [&] { platform::helpers::click_at(p); });
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("使用物理鼠标点击失败: %s", {host::exception_value()});
        return false;
    }
}

bool FaceTapper::simulate_click_avatar(const std::optional<Element>& win, const std::optional<Element>& item,
                                       const Constants& k) const {
    // errors of the existence tests reach the caller
    if (!detail::exists_now(win) || !detail::exists_now(item)) return false;
    Point pt;
    try {
        pt = calc_avatar_point(win, item, k);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
    try {
        const Handle hwnd = deskkit::get_hwnd_from_ctrl(*win);
        if (hwnd == 0) return click_left_avatar(item, k);
        // What lies at the point takes the click, posted or real: only the chat window.
        Handle at = 0;
        if (deskkit::click_goes_to(hwnd, pt, true, &at) == 0) {
            logger().warning("模拟点击头像取消: 点=(%s,%s) 处是窗口 0x%X，不是聊天窗口 0x%X", {pt.x, pt.y, at, hwnd});
            return false;
        }
        const auto c = click_target::client_point(hwnd, pt);
        if (!c) {
            logger().warning("模拟点击头像取消: 点=(%s,%s) 换算不到窗口 0x%X 的客户区坐标（ScreenToClient 失败）", {pt.x, pt.y, hwnd});
            return false;
        }
        auto& windows = backend().windows();
        const platform::LParam lp = detail::mouse_lparam(c->x, c->y);
        const bool down = windows.post_message(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, lp);
        detail::pause(SIMULATED_CLICK_GAP);
        const bool up = windows.post_message(hwnd, WM_LBUTTONUP, 0, lp);
        if (down && up) return true;
        return click_left_avatar(item, k);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("模拟点击头像异常: %s", {host::exception_value()});
        return click_left_avatar(item, k);
    }
}

bool FaceTapper::right_click_at_current_cursor_once() {
    try {
        // press and release in one call: nothing comes between them
        platform::helpers::send_all(platform::helpers::button_records(true));
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("right_click_at_current_cursor_once 异常: %s", {host::exception_value()});
        return false;
    }
}

}  // namespace pellix::core::face_tapper
