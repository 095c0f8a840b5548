// The probe's posted clicks: mouse messages in the target window's client coordinates, so the real
// cursor never moves. The right click at the avatar goes to the chat window itself and records
// where it was aimed; the blank click goes to the window at its point. Each goes only when the
// window at its point is the chat window (or lies inside it): another program, or another window
// of the client, over the point would take what is posted there. A chat window that is not in
// front is raised once and the point looked at again.
#include "core/deskkit/deskkit.h"
#include "core/input/click_target.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"

namespace pellix::core::face_tapper {

namespace {

using detail::logger;
using platform::backend;

using detail::MK_LBUTTON;
using detail::WM_LBUTTONDOWN;
using detail::WM_LBUTTONUP;

constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr platform::WParam MK_RBUTTON = 0x0002;
constexpr double RIGHT_CLICK_GAP = 0.01;
constexpr double LEFT_CLICK_GAP = 0.001;

}  // namespace

bool FaceTapper::simulate_right_click_avatar(const std::optional<Element>& win, const std::optional<Element>& item,
                                             const Constants& k) {
    return post_right_click_avatar(win, item, k) == RightClick::Posted;
}

FaceTapper::RightClick FaceTapper::post_right_click_avatar(const std::optional<Element>& win,
                                                           const std::optional<Element>& item, const Constants& k) {
    try {
        if (!detail::exists_now(win) || !detail::exists_now(item)) return RightClick::Failed;
        Point pt;
        try {
            pt = calc_avatar_point(win, item, k);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().debug("算头像坐标失败: %r", {host::exception_value()});
            return RightClick::Failed;
        }
        set_last_avatar_point(pt);
        const Handle hwnd = deskkit::get_hwnd_from_ctrl(*win);
        if (hwnd == 0) {
            logger().debug("拿不到窗口句柄，右键发不出去");
            return RightClick::Failed;
        }
        Handle at = 0;
        if (deskkit::click_goes_to(hwnd, pt, true, &at) == 0) {
            logger().warning("右键头像取消: 点=(%s,%s) 处是窗口 0x%X，不是聊天窗口 0x%X", {pt.x, pt.y, at, hwnd});
            return RightClick::Covered;
        }
        const auto c = click_target::client_point(hwnd, pt);
        if (!c) {
            logger().warning("右键头像取消: 点=(%s,%s) 换算不到窗口 0x%X 的客户区坐标（ScreenToClient 失败）", {pt.x, pt.y, hwnd});
            return RightClick::Failed;
        }
        const platform::LParam lp = detail::mouse_lparam(c->x, c->y);
        auto& windows = backend().windows();
        const bool down = windows.post_message(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, lp);
        detail::pause(RIGHT_CLICK_GAP);
        const bool up = windows.post_message(hwnd, WM_RBUTTONUP, 0, lp);
        const bool result = down && up;
        logger().debug("右键头像: 点=(%s,%s) hwnd=0x%X 投递=%s", {pt.x, pt.y, hwnd, result});
        return result ? RightClick::Posted : RightClick::Failed;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("虚拟右键头像异常: %r", {host::exception_value()});
        return RightClick::Failed;
    }
}

bool FaceTapper::left_click_at_screen_point(std::int64_t x, std::int64_t y, Handle aim) {
    try {
        // a point no screen coordinate can hold is refused, never cut to its low bits
        const Point screen{detail::to_coord(static_cast<double>(x)), detail::to_coord(static_cast<double>(y))};
        auto& windows = backend().windows();
        Handle at = 0;
        const Handle hwnd = aim != 0 ? deskkit::click_goes_to(aim, screen, true, &at) : windows.window_from_point(screen);
        if (aim != 0 && hwnd == 0 && at != 0) {
            logger().warning("_left_click_at_screen_point: pt=(%s,%s) 处是窗口 0x%X，不是 0x%X，不点", {x, y, at, aim});
            return false;
        }
        if (hwnd == 0) {
            logger().warning("_left_click_at_screen_point: WindowFromPoint=0, pt=(%s,%s)", {x, y});
            return false;
        }
        const auto c = click_target::client_point(hwnd, screen);
        if (!c) {
            logger().warning("_left_click_at_screen_point: pt=(%s,%s) 换算不到窗口 0x%X 的客户区坐标（ScreenToClient 失败），不点",
                             {x, y, hwnd});
            return false;
        }
        const platform::LParam lp = detail::mouse_lparam(c->x, c->y);
        // made only when both posts went (the button-up is posted also after a refused button-down)
        const bool down = windows.post_message(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, lp);
        detail::pause(LEFT_CLICK_GAP);
        const bool up = windows.post_message(hwnd, WM_LBUTTONUP, 0, lp);
        if (down && up) return true;
        logger().warning("_left_click_at_screen_point: pt=(%s,%s) 投递到窗口 0x%X 失败（按下=%s，抬起=%s），没点成",
                         {x, y, hwnd, down, up});
        return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("_left_click_at_screen_point 异常: %s", {host::exception_value()});
        return false;
    }
}

void FaceTapper::virtual_click_message_topleft(const std::optional<Element>& item, const Constants& k,
                                               Handle window) const {
    try {
        if (!item) throw platform::ElementGone("BoundingRectangle", 0, "item is None");
        const auto r = deskkit::get_rect(*item);
        if (r.width <= 0 || r.height <= 0) return;
        const Handle aim = window != 0 ? window : deskkit::window_holding(*item);
        if (aim == 0) {
            logger().warning("_virtual_click_message_topleft: 消息项不在任何窗口里，不点");
            return;
        }
        left_click_at_screen_point(static_cast<std::int64_t>(r.left) + k.probe_margin_h,
                                   static_cast<std::int64_t>(r.top) + k.probe_margin_v, aim);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("_virtual_click_message_topleft 异常: %s", {host::exception_value()});
    }
}

}  // namespace pellix::core::face_tapper
