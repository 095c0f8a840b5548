// Forward through the context menu: right click on the centre of the message's content bubble (or
// a ratio point of the item without one), then click the menu's forward entry; the client opens
// its forward dialog.
#include <algorithm>
#include <array>

#include "core/deskkit/deskkit.h"
#include "core/popout_kit/reads.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::popout_kit {

namespace {

using platform::backend;
using detail::logger;

constexpr std::int64_t BUBBLE_SEARCH_NODES = 50;
constexpr double SCAN_SETTLE = 0.06;
constexpr std::array<double, 2> SCAN_ROWS{0.33, 0.5};
constexpr std::array<double, 6> SCAN_COLUMNS{0.15, 0.25, 0.35, 0.65, 0.75, 0.85};

bool is_bubble_class(const Text& cls) {
    return cls == u"mmui::XTextView" || cls == u"mmui::XImageView" || cls == u"mmui::ChatFileItemView" ||
           cls == u"mmui::AppMessageItemView";
}

// The click point of one try without a usable bubble: a ratio point of the item, with an x ratio
// strictly between 0.3 and 0.7 moved to 0.15 (left of the middle, where the bubble starts).
platform::Point fallback_point(const platform::Rect& r, double xr, double yr) {
    return detail::ratio_point(r, (xr > 0.3 && xr < 0.7) ? 0.15 : xr, yr);
}

}  // namespace

Bubble find_bubble_content(const Element& item) {
    try {
        auto walk = deskkit::iter_bfs(item, BUBBLE_SEARCH_NODES);
        bool first = true;
        while (auto node = walk.next()) {
            auto cls = backend().uia().class_name(*node);
            if (is_bubble_class(host::str_strip(cls.value_or(Text())))) return Bubble{*node, first};
            first = false;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return Bubble{item, true};
}

Bubble scan_and_find_bubble(const Element& item) {
    Bubble bubble = find_bubble_content(item);
    if (!bubble.is_item) return bubble;
    platform::Rect r;
    try {
        r = detail::rect_of(item);
    } catch (...) {
        host::rethrow_if_interrupt();
        return bubble;
    }
    const std::int64_t w = detail::width_of(r), h = detail::height_of(r);
    if (w <= 0 || h <= 0) return bubble;
    auto& input = backend().input();
    for (double ry : SCAN_ROWS) {
        const std::int32_t y = detail::at_ratio(r.top, h, ry);
        for (double rx : SCAN_COLUMNS) {
            const std::int32_t x = detail::at_ratio(r.left, w, rx);
            // the real cursor rests on the item: the client builds the bubble it hides
            input.set_cursor_pos(platform::Point{x, y});
            detail::pause(SCAN_SETTLE);
            bubble = find_bubble_content(item);
            if (!bubble.is_item) return bubble;
        }
    }
    return bubble;
}

bool forward_item_via_menu(const std::optional<Element>& item, const Arg<double>& x_ratio, const Arg<double>& y_ratio,
                           const Arg<double>& timeout_sec, const Arg<long long>& max_tries,
                           const Arg<double>& retry_interval) {
    if (!item || !*item || !detail::exists_now(*item)) return false;
    const double xr = detail::side_ratio(x_ratio, "x_ratio");
    const double yr = detail::side_ratio(y_ratio, "y_ratio");
    const detail::Tries tries = detail::tries_of(max_tries, retry_interval);
    const long long pid = detail::menu_process(*item, "forward_item_via_menu");
    if (pid == 0) return false;
    const Handle own = deskkit::window_holding(*item);   // the item's pop-out: the right click goes there only

    for (long long n = 1; n <= tries.count; ++n) {
        detail::before_try(tries, n);
        const Bubble bubble = find_bubble_content(*item);   // searched anew on every try
        platform::Rect r;
        try {
            r = detail::rect_of(*item);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("forward_item_via_menu: 无法获取 item 矩形: %s", {host::exception_value()});
            return false;
        }
        platform::Point p = fallback_point(r, xr, yr);
        if (!bubble.is_item) {
            try {
                const platform::Rect b = detail::rect_of(bubble.element);
                p = {static_cast<std::int32_t>((static_cast<std::int64_t>(b.left) + b.right) / 2),
                     static_cast<std::int32_t>((static_cast<std::int64_t>(b.top) + b.bottom) / 2)};
            } catch (...) {
                host::rethrow_if_interrupt();
            }
        }
        if (!right_click_into(p.x, p.y, own)) continue;
        detail::pause(detail::MENU_RIGHT_CLICK_SETTLE);
        const auto menu = get_menu_items_near_point(p.x, p.y, detail::MENU_FIRST_PROBE_SEC, pid);
        if (menu.empty()) continue;   // no menu known to be open: no Escape
        // an item that moved under the click (a message arrived): the menu is another item's
        if (!detail::item_held_still(*item, r) || !find_copy_item_in_menu(menu, detail::forward_words())) {
            dismiss_menu_guarded(menu, pid);
            detail::pause(detail::MENU_AFTER_DISMISS);
            continue;
        }
        if (click_copy_near_point(p.x, p.y, detail::forward_words(), timeout_sec, true, pid)) return true;
        dismiss_menu_guarded(menu, pid);
        detail::pause(detail::MENU_AFTER_DISMISS);
    }
    logger().error("forward_item_via_menu: 多次尝试仍未转发成功");
    return false;
}

}  // namespace pellix::core::popout_kit
