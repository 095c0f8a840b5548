// The variants that use the real cursor or the keyboard, and the row-corner click: a real right
// click, the diagnostic hover over a menu's copy entry, the keyboard copy ("{Down}", "{Enter}")
// and a virtual left click in a row's corner. Nothing else of the system calls them.
#include <algorithm>
#include <cmath>

#include "core/deskkit/deskkit.h"
#include "core/input/typepost.h"
#include "core/popout_kit/reads.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::popout_kit {

namespace {

using detail::logger;
using platform::backend;

constexpr std::size_t PREVIEW_ENTRIES = 12;
constexpr double TEXT_AREA_SHARE = 0.25;
constexpr std::int64_t TEXT_AREA_MIN = 12;
constexpr std::int64_t TEXT_AREA_MAX = 30;
constexpr double MENU_OPEN_PAUSE = 0.03;
constexpr double MIN_PROBE_SEC = 0.05;
constexpr std::int32_t PROBE_DX = 20, PROBE_DY = 16, PROBE_STEP = 5;
constexpr double PROBE_PAUSE = 0.01;
constexpr std::int64_t OFFSET_CLAMP = std::int64_t{1} << 40;   // far beyond any screen

// A delay given by the caller: NaN and infinities refused, a negative one is no wait.
double delay(const Arg<double>& seconds, const char* what) { return std::max(0.0, finite(seconds.get(), what)); }

// The low 32 bits, as a POINT field takes a larger integer.
std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }

// The key sender without a target element, into whatever has the keyboard focus.
void type_keys_logged(const char16_t* keys, const char* failure) {
    try {
        platform::helpers::type_keys(keys);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning(failure, {host::exception_value()});
    }
}

}  // namespace

bool move_cursor_to(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y) {
    try {
        return backend().input().set_cursor_pos(platform::Point{x.get(), y.get()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("_move_cursor_to 失败: %s", {host::exception_value()});
        return false;
    }
}

bool right_click_at_real(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y, const Arg<bool>& restore_cursor,
                         const Arg<double>& pre_delay, const Arg<double>& down_up_gap, const Arg<double>& post_delay) {
    try {
        // Every argument is settled before the cursor moves, so a bad one leaves the cursor alone.
        const platform::Point at{x.get(), y.get()};
        const bool restore = restore_cursor.get();
        const double pre = delay(pre_delay, "pre_delay");
        const double gap = delay(down_up_gap, "down_up_gap");
        const double post = delay(post_delay, "post_delay");
        auto& input = backend().input();
        // The cursor goes back only to a position that was read: never to a point made up.
        const std::optional<platform::Point> saved = restore ? input.cursor_pos() : std::nullopt;
        if (!input.set_cursor_pos(at)) return false;
        detail::pause(pre);
        // The press and release go with a move to the point in one SendInput call, and only once the
        // cursor reads there (see act_at): the user's mouse cannot come between them. No pause
        // between press and release then: `gap` is accepted and unused.
        static_cast<void>(gap);
        platform::helpers::act_at(backend(), at, platform::helpers::button_records(true));
        detail::pause(post);
        if (saved) input.set_cursor_pos(*saved);
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("_right_click_at_real 失败: %s", {host::exception_value()});
        return false;
    }
}

bool click_row_corner(const std::optional<Element>& item, const Arg<long long>& dx, const Arg<long long>& dy) {
    if (!item) return false;
    std::int64_t x = 0, y = 0;
    try {
        if (!detail::exists_now(*item)) return false;
        const platform::Rect r = detail::rect_of(*item);
        x = r.left + std::clamp<std::int64_t>(dx.get(), -OFFSET_CLAMP, OFFSET_CLAMP);
        y = r.top + std::clamp<std::int64_t>(dy.get(), -OFFSET_CLAMP, OFFSET_CLAMP);
        // only the right and bottom edges bound the corner
        if (x >= r.right || y >= r.bottom) return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("click_row_corner: 取矩形失败: %s", {host::exception_value()});
        return false;
    }
    try {
        // only the row's own window, and only when nothing lies over the corner
        const Handle own = deskkit::window_holding(*item);
        if (own == 0) {
            logger().debug("click_row_corner: 读不出消息所在的窗口，不点");
            return false;
        }
        Handle at = 0;
        const Handle hwnd = deskkit::click_goes_to(own, platform::Point{low32(x), low32(y)}, true, &at);
        if (hwnd == 0) {
            if (at == 0) logger().debug("click_row_corner: (%s,%s) 下没有窗口", {x, y});
            else logger().debug("click_row_corner: (%s,%s) 下是窗口 0x%X，不是消息所在的窗口 0x%X", {x, y, at, own});
            return false;
        }
        const bool ok = left_click_at_virtual(hwnd, low32(x), low32(y), false, 0.02);
        if (ok) logger().debug("click_row_corner: 已在 (%s,%s) 取消输入框激活", {x, y});
        return ok;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("click_row_corner 失败: %s", {host::exception_value()});
        return false;
    }
}

bool debug_hover_copy_near_point(const Arg<double>& base_x, const Arg<double>& base_y, const Words& candidate_names,
                                 const Arg<double>& timeout_sec, const Arg<double>& hold_sec, const Arg<bool>& click,
                                 const Arg<bool>& click_text_area, const Arg<double>& pre_click_delay,
                                 const Arg<double>& down_hold_sec, const Arg<double>& post_click_delay) {
    const auto items = get_menu_items_near_point(base_x, base_y, timeout_sec);
    if (items.empty()) {
        logger().warning("[hover] 未探测到菜单项（menu_items 为空）");
        return false;
    }
    const auto entry = find_copy_item_in_menu(items, candidate_names);
    if (!entry) {
        logger().warning("[hover] 菜单存在，但未找到“复制”项");
        try {
            host::Value::List names;
            for (std::size_t i = 0; i < items.size() && i < PREVIEW_ENTRIES; ++i) {
                // copied, not moved: g++ 12 takes the move of the fresh text for a read of
                // uninitialised memory (-Wmaybe-uninitialized)
                const Text name = detail::name_or_empty(items[i]);
                names.emplace_back(name);
            }
            logger().debug("[hover] menu preview: %s", {host::Value(std::move(names))});
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        return false;
    }

    std::int32_t hx = 0, hy = 0;
    try {
        auto& uia = backend().uia();
        const platform::Rect r = detail::rect_of(*entry);
        const std::int64_t width = detail::width_of(r);
        const std::int64_t height = detail::height_of(r);
        if (click_text_area.get()) {
            // on the entry's text, near its left end, at its vertical middle
            const auto share = static_cast<std::int64_t>(static_cast<double>(width) * TEXT_AREA_SHARE);
            hx = detail::to_coord(static_cast<double>(r.left + std::min(std::max(share, TEXT_AREA_MIN), TEXT_AREA_MAX)), "x");
            hy = detail::to_coord(r.top + static_cast<double>(height) / 2.0, "y");
        } else {
            hx = detail::to_coord((static_cast<double>(r.left) + r.right) / 2.0, "x");
            hy = detail::to_coord((static_cast<double>(r.top) + r.bottom) / 2.0, "y");
        }
        const Text name = host::str_strip(uia.name(*entry).value_or(Text()));
        const Text cls = host::str_strip(uia.class_name(*entry).value_or(Text()));
        logger().debug("[hover] 命中复制项: name=%r, cls=%s, point=(%s,%s), rect=(%s,%s,%s,%s)",
                       {name, cls, hx, hy, r.left, r.top, r.right, r.bottom});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("[hover] 读取复制项矩形失败: %s", {host::exception_value()});
        return false;
    }

    if (!move_cursor_to(hx, hy)) {
        logger().warning("[hover] SetCursorPos 失败");
        return false;
    }
    detail::pause(delay(hold_sec, "hold_sec"));   // the cursor rests on the entry, for a person to see
    if (!click.get()) return true;
    try {
        detail::pause(delay(pre_click_delay, "pre_click_delay"));
        const double hold = delay(down_hold_sec, "down_hold_sec");
        static_cast<void>(hold);   // press and release go in one call (see act_at): no hold between
        // the button goes down wherever the cursor is: only on the entry
        platform::helpers::act_at(backend(), platform::Point{hx, hy}, platform::helpers::button_records());
        detail::pause(delay(post_click_delay, "post_click_delay"));
        logger().debug("[hover] 已执行真实左键点击（slow click）");
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("[hover] 左键点击失败: %s", {host::exception_value()});
        return false;
    }
}

bool copy_item_via_menu_by_down(const std::optional<Element>& item, const Arg<double>& x_ratio,
                                const Arg<double>& y_ratio, const Arg<double>& timeout_sec) {
    if (!item || !detail::exists_now(*item)) return false;
    auto& uia = backend().uia();
    const auto rect = detail::item_rect_for_click(*item, "copy_item_via_menu_by_down: 获取矩形失败: %s",
                                                   "copy_item_via_menu_by_down: 矩形异常 w=%s, h=%s");
    if (!rect) return false;
    const platform::Rect r = *rect;
    const double xr = detail::side_ratio(x_ratio, "x_ratio");
    const double yr = detail::side_ratio(y_ratio, "y_ratio");
    // settled before the menu opens, so that a bad value cannot leave it open
    const double probe_sec = std::max(MIN_PROBE_SEC, finite(timeout_sec.get(), "timeout_sec"));
    const auto [x, y] = detail::ratio_point(r, xr, yr);
    const long long expected_pid = detail::menu_process(*item, "copy_item_via_menu_by_down");
    if (expected_pid == 0) return false;
    const platform::Handle own = deskkit::window_holding(*item);

    if (!right_click_into(x, y, own)) {
        logger().warning("copy_item_via_menu_by_down: 右键失败");
        return false;
    }
    detail::pause(MENU_OPEN_PAUSE);
    // The keys go to whatever holds the keyboard: only while the item's own window is in front and
    // the menu the click opened is still open, which holds the keyboard then (without it they would
    // reach the pop-out: an Escape closes it, an Enter sends the draft in its box). Asked before
    // each block.
    const std::vector<Element> menu = get_menu_items_near_point(x, y, probe_sec, expected_pid);
    auto keys_go = [&] {
        if (!deskkit::in_front(own)) {
            logger().warning("copy_item_via_menu_by_down: 聊天子窗不在前台，为免按键打到别的程序，不再按键");
            return false;
        }
        if (menu.empty() || !detail::exists_now(menu.front())) {
            logger().warning("copy_item_via_menu_by_down: 没看到它的右键菜单开着，按键会落到聊天子窗里，不再按键");
            return false;
        }
        return true;
    };
    if (!keys_go()) return false;
    // the first entry highlighted; the probe below only confirms it is the copy entry
    type_keys_logged(u"{Down}", "by_down: SendKeys {Down} 异常: %s");

    auto& clock = backend().clock();
    const double deadline = clock.now() + probe_sec;
    bool result = false;
    // in 64 bits: the point walks off an item at the edge of the coordinate range without overflow
    std::int64_t px = std::int64_t{x} + PROBE_DX, py = std::int64_t{y} + PROBE_DY;
    while (clock.now() < deadline) {
        std::optional<Element> hit;
        try {
            hit = uia.element_from_point(platform::Point{low32(px), low32(py)});
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        if (hit) {
            long long pid = 0;
            Text type, name;
            try {
                pid = uia.process_id(*hit).value_or(0);
                type = host::str_strip(uia.control_type_name(*hit).value_or(Text()));
                name = host::str_strip(uia.name(*hit).value_or(Text()));
            } catch (...) {
                host::rethrow_if_interrupt();
                pid = 0;
                type.clear();
                name.clear();
            }
            if (expected_pid == pid && type == MENU_ITEM_TYPE) {
                if (detail::matches(name, detail::copy_words())) {
                    if (!keys_go()) return false;
                    try {
                        platform::helpers::type_keys(u"{Enter}");
                        result = true;
                    } catch (const platform::InputCutShort& e) {
                        typepost::warn_if_held(e);
                        result = true;   // its press went in and was let go of: pressed
                    } catch (...) {
                        host::rethrow_if_interrupt();
                        logger().warning("by_down: SendKeys {Enter} 异常: %s", {host::exception_value()});
                    }
                }
                break;   // the first menu entry met decides
            }
        }
        px += PROBE_STEP;
        py += PROBE_STEP;
        detail::pause(PROBE_PAUSE);
    }
    if (!result) {
        if (!keys_go()) return false;
        type_keys_logged(u"{Esc}", "by_down: SendKeys {Esc} 异常: %s");
    }
    logger().info("copy_item_via_menu_by_down: result=%s", {result});
    return result;
}

}  // namespace pellix::core::popout_kit
