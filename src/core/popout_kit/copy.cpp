// Copy of a message item through its context menu: right click at a ratio point of the item, find
// the menu, click its copy entry; a menu without the entry is closed with an Escape aimed at the
// menu itself, and no Escape is sent when no menu opened. A menu that opened while the item moved
// (a message arrived) is another item's: it is closed and the try made again. The clipboard is
// never read here.
#include <algorithm>

#include "core/deskkit/deskkit.h"
#include "core/popout_kit/reads.h"
#include "host/errors.h"

namespace pellix::core::popout_kit {

namespace {

using platform::backend;
using detail::logger;

}  // namespace

bool copy_item_via_menu(const std::optional<Element>& item, const Arg<double>& x_ratio, const Arg<double>& y_ratio,
                        const Arg<double>& timeout_sec, const Arg<long long>& max_tries,
                        const Arg<double>& retry_interval) {
    if (!item || !*item || !detail::exists_now(*item)) return false;
    const double xr = detail::side_ratio(x_ratio, "x_ratio");
    const double yr = detail::side_ratio(y_ratio, "y_ratio");
    const detail::Tries attempts = detail::tries_of(max_tries, retry_interval);
    const long long tries = attempts.count;
    const long long pid = detail::menu_process(*item, "copy_item_via_menu");
    if (pid == 0) return false;
    const Handle own = deskkit::window_holding(*item);   // the item's pop-out: the right click goes there only

    for (long long n = 1; n <= tries; ++n) {
        detail::before_try(attempts, n);
        const auto rect = detail::item_rect_for_click(*item, "copy_item_via_menu: 获取矩形失败: %s",
                                                       "copy_item_via_menu: 矩形异常 w=%s, h=%s");
        if (!rect) return false;
        const platform::Rect r = *rect;
        // read anew on every try, so the point follows an item that has moved
        const auto [x, y] = detail::ratio_point(r, xr, yr);
        if (!right_click_into(x, y, own)) {
            logger().warning("copy_item_via_menu: 右键失败 (try=%s/%s)", {n, tries});
            continue;
        }
        detail::pause(detail::MENU_RIGHT_CLICK_SETTLE);
        const auto menu = get_menu_items_near_point(x, y, detail::MENU_FIRST_PROBE_SEC, pid);
        if (menu.empty()) {
            // no menu is known to be open: an Escape now could close the pop-out
            logger().warning(
                "copy_item_via_menu: 菜单未弹出 (try=%s/%s, 右键点=(%s,%s), 落点=%s, 消息矩形=(%s,%s,%s,%s))，不按 Esc，下一轮",
                {n, tries, x, y, describe_point(x, y, pid), r.left, r.top, r.right, r.bottom});
            continue;
        }
        if (!detail::item_held_still(*item, r)) {
            logger().warning("copy_item_via_menu: 右键时消息项移动了，菜单是别的消息的 (try=%s/%s) -> Esc 收菜单，下一轮",
                             {n, tries});
            dismiss_menu_guarded(menu, pid);
            detail::pause(detail::MENU_AFTER_DISMISS);
            continue;
        }
        if (!find_copy_item_in_menu(menu, detail::copy_words())) {
            logger().warning("copy_item_via_menu: 菜单存在但无“复制” (try=%s/%s) -> Esc 收菜单，下一轮", {n, tries});
            dismiss_menu_guarded(menu, pid);
            detail::pause(detail::MENU_AFTER_DISMISS);
            continue;
        }
        if (!click_copy_near_point(x, y, detail::copy_words(), timeout_sec, true, pid)) {
            logger().warning("copy_item_via_menu: 探测到“复制”但点击失败 (try=%s/%s) -> Esc 收菜单，下一轮", {n, tries});
            dismiss_menu_guarded(menu, pid);
            detail::pause(detail::MENU_AFTER_DISMISS);
            continue;
        }
        logger().info("copy_item_via_menu: 成功复制 (try=%s/%s, point=(%s,%s))", {n, tries, x, y});
        return true;
    }
    logger().error("copy_item_via_menu: 多次尝试仍未复制成功");
    return false;
}

}  // namespace pellix::core::popout_kit
