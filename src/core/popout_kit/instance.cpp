// The operations on one pop-out window: finding it by the chat title (with the instance's cached
// window), its message list and last item, stretching it to the screen's height, scrolling its
// list, closing it and copying its last message. Nothing else of the system calls them.
#include <algorithm>
#include <cstdlib>

#include "core/deskkit/deskkit.h"
#include "core/popout_kit/reads.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::popout_kit {

namespace {

using detail::logger;
using platform::backend;

constexpr char16_t POPOUT_CLASS[] = u"mmui::ChatSingleWindow";
constexpr char16_t LIST_TYPE[] = u"ListControl";
constexpr char16_t LIST_WORD[] = u"消息";
constexpr std::int64_t DESKTOP_WALK_NODES = 10000;
constexpr std::int64_t WINDOW_WALK_NODES = 8000;
constexpr double SEARCH_FLOOR_SEC = 0.5;
constexpr double SEARCH_PAUSE_SEC = 0.2;
constexpr std::int32_t WHEEL_AMOUNT = 120;
constexpr double WHEEL_MOVE_SETTLE = 0.01;
constexpr double RESIZE_SHOWN_SEC = 1.0;   // the longest wait for a resize to show
constexpr double RESIZE_POLL_SEC = 0.02;
constexpr double STEP_PAUSE = 0.08;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr double MENU_SETTLE = 0.15;
constexpr double COPY_CLICK_TIMEOUT = 2.0;

}  // namespace

WindowLookup get_window(const std::optional<Element>& cached, bool cached_unreadable,
                        const std::optional<Text>& title, const host::Value& title_shown,
                        const Arg<double>& timeout_sec) {
    auto& uia = backend().uia();
    WindowLookup found;
    if (cached) {
        try {
            uia.bounding_rectangle(*cached);   // a read that fails: the window is gone
            if (detail::exists_now(*cached)) {
                found.window = cached;
                found.from_cache = true;
                return found;
            }
        } catch (...) {
            host::rethrow_if_interrupt();
            found.drop_cached = true;
        }
    } else {
        found.drop_cached = cached_unreadable;
    }
    if (title && title->empty()) {
        logger().warning("get_window: title 为空");
        return found;
    }

    auto& clock = backend().clock();
    const double deadline = clock.now() + std::max(finite(timeout_sec.get(), "timeout_sec"), SEARCH_FLOOR_SEC);
    // The deadline is tested between passes only: there is always one whole pass.
    while (clock.now() < deadline) {
        const Element root = uia.desktop_root();
        try {
            auto walk = deskkit::iter_bfs(root, DESKTOP_WALK_NODES);
            while (auto node = walk.next()) {
                const Text cls = detail::class_name_or_empty(*node);
                if (cls != POPOUT_CLASS) continue;
                const Text name = detail::name_or_empty(*node);
                // An empty Name lies inside every title: such a window is no evidence of the chat.
                if (name.empty() || !title) continue;
                if (name.find(*title) == Text::npos && title->find(name) == Text::npos) continue;
                logger().info("命中聊天子窗: cls=%s, name=%r", {cls, name});
                found.window = *node;
                found.drop_cached = false;
                return found;
            }
        } catch (...) {
            host::rethrow_if_interrupt();   // the walk ends; the next pass starts after the pause
        }
        detail::pause(SEARCH_PAUSE_SEC);
    }
    logger().warning("超时未找到 mmui::ChatSingleWindow, title=%r", {title_shown});
    return found;
}

std::optional<Element> find_message_list(const std::optional<Element>& win) {
    auto& uia = backend().uia();
    std::vector<Element> lists;
    try {
        auto walk = deskkit::iter_bfs(win, WINDOW_WALK_NODES);
        while (auto node = walk.next())
            if (host::str_strip(uia.control_type_name(*node).value_or(Text())) == LIST_TYPE) lists.push_back(*node);
    } catch (...) {
        host::rethrow_if_interrupt();   // the lists found so far stand
    }
    if (lists.empty()) {
        logger().warning("未找到 ListControl 消息列表");
        return std::nullopt;
    }
    for (const auto& list : lists) {
        const Text name = detail::name_or_empty(list);
        if (name.find(LIST_WORD) != Text::npos) {
            logger().debug("使用消息列表: %r", {name});
            return list;
        }
    }
    logger().debug("使用第一个 ListControl 作为消息列表");
    return lists.front();
}

std::optional<Element> get_last_message_item(const Element& win) {
    const auto list = find_message_list(win);
    if (!list) return std::nullopt;
    std::vector<Element> children;
    try {
        children = backend().uia().children(*list);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (children.empty()) {
        logger().warning("消息列表没有子项");
        return std::nullopt;
    }
    const Element last = children.back();
    logger().debug("最后一条消息: cls=%s, name=%r", {detail::class_name_or_empty(last), detail::name_or_empty(last)});
    return last;
}

bool resize_full_height(const Element& win) {
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(win);
    if (hwnd == 0) {
        logger().warning("resize: 子窗口 NativeWindowHandle 为空");
        return false;
    }
    auto& windows = backend().windows();
    // The height of the monitor the window is on, its work area: not the primary screen's, which a
    // window on another monitor would be stretched to (or beyond).
    const std::optional<platform::Monitor> monitor = windows.monitor_of_window(hwnd);
    const auto r = windows.window_rect(hwnd);
    if (!r) {
        logger().warning("resize: GetWindowRect 失败");
        return false;
    }
    const std::int64_t width = std::int64_t{r->right} - r->left;
    if (width <= 0) {
        logger().warning("resize: 当前窗口宽度异常");
        return false;
    }
    if (!monitor) {
        logger().warning("resize: 取不到窗口所在的显示器");
        return false;
    }
    // the left edge and the width stay; the top goes to the work area's, the height to its height
    const platform::Rect want{r->left, monitor->work.top, static_cast<std::int32_t>(r->left + width), monitor->work.bottom};
    bool ok = windows.move_window(hwnd, want.left, want.top, static_cast<int>(width), want.bottom - want.top, true);
    // A window of another thread is moved once its thread gets to it: the move counts once it shows.
    const double seen_by = backend().clock().now() + RESIZE_SHOWN_SEC;
    while (ok && !(windows.window_rect(hwnd) == std::optional<platform::Rect>(want))) {
        if (backend().clock().now() >= seen_by) {
            ok = false;
            break;
        }
        detail::pause(RESIZE_POLL_SEC);
    }
    logger().info("resize: hwnd=%s, old=(%s,%s,%s,%s), new=(%s,%s,%s,%s), ok=%s",
                  {hwnd, r->left, r->top, r->right, r->bottom, want.left, want.top, want.right, want.bottom, ok});
    return ok;
}

void scroll_message_list(const Element& win, bool up, const host::Value& direction_shown,
                         const Arg<long long>& steps, const Arg<bool>& use_wheel) {
    const auto list = find_message_list(win);
    if (!list) {
        logger().warning("scroll: 未找到消息列表");
        return;
    }
    std::int32_t cx = 0, cy = 0;
    try {
        const platform::Rect r = detail::rect_of(*list);
        cx = static_cast<std::int32_t>((std::int64_t{r.left} + r.right) / 2);   // toward zero
        cy = static_cast<std::int32_t>((std::int64_t{r.top} + r.bottom) / 2);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("scroll: 获取消息列表矩形失败: %s", {host::exception_value()});
        return;
    }
    const std::int32_t amount = up ? WHEEL_AMOUNT : -WHEEL_AMOUNT;
    const long long count = std::max(steps.get(), 1LL);
    const bool wheel = use_wheel.get();
    for (long long i = 1; i <= count; ++i) {
        if (wheel) {
            // The real cursor goes to the list and stays there. The wheel turns whatever lies under
            // it: only the list's own window, in front, and only once the cursor reads there.
            try {
                const platform::Point at{cx, cy};
                deskkit::click_real_at(deskkit::window_holding(*list), at, [&] {
                    platform::helpers::place_cursor(at);
                    detail::pause(WHEEL_MOVE_SETTLE);
                    // the turn with a move to the point, in one call, once the cursor reads there
                    platform::helpers::act_at(at, platform::helpers::wheel_records(amount));
                });
                logger().debug("scroll: step=%s, dir=%s, pos=(%s,%s)", {i, direction_shown, cx, cy});
            } catch (...) {
                host::rethrow_if_interrupt();
                logger().warning("scroll: 鼠标滚轮失败: %s", {host::exception_value()});
                return;
            }
        } else {
            try {
                backend().uia().set_focus(*list);
                // the keys go to whatever window is in front: only into the list's own
                if (!deskkit::in_front(deskkit::window_holding(*list))) {
                    logger().warning("scroll: 聊天子窗不在前台，为免按键打到别的程序，不翻页");
                    return;
                }
                platform::helpers::type_keys(up ? u"{PageUp}" : u"{PageDown}");
                logger().debug("scroll: step=%s, dir=%s, key-mode", {i, direction_shown});
            } catch (...) {
                host::rethrow_if_interrupt();
                logger().warning("scroll: SendKeys 失败: %s", {host::exception_value()});
                return;
            }
        }
        detail::pause(STEP_PAUSE);
    }
}

bool close_window(const Element& win) {
    auto& uia = backend().uia();
    std::optional<platform::Pattern> pattern;
    try {
        pattern = uia.pattern(win, platform::PatternKind::Window);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (pattern) {
        try {
            uia.window_close(*pattern);
            logger().info("close: 使用 WindowPattern.Close() 成功");
            return true;
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("close: WindowPattern.Close 失败: %s", {host::exception_value()});
        }
    }
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(win);
    if (hwnd == 0) {
        logger().warning("close: NativeWindowHandle 为空");
        return false;
    }
    const bool ok = backend().windows().post_message(hwnd, WM_CLOSE, 0, 0);
    logger().info("close: PostMessageW WM_CLOSE, hwnd=%s, ok=%s", {hwnd, ok});
    return ok;
}

bool copy_last_message_by_ratio(const Element& win, const Arg<double>& x_ratio, const Arg<double>& y_ratio) {
    const auto item = get_last_message_item(win);
    if (!item) return false;
    const auto rect = detail::item_rect_for_click(*item, "copy_last: 获取消息项矩形失败: %s",
                                                   "copy_last: 消息项矩形尺寸异常: w=%s, h=%s");
    if (!rect) return false;
    const platform::Rect r = *rect;
    const double xr = detail::side_ratio(x_ratio, "x_ratio");
    const double yr = detail::side_ratio(y_ratio, "y_ratio");
    const auto [x, y] = detail::ratio_point(r, xr, yr);
    logger().debug("copy_last: rect=(%s,%s,%s,%s), ratio=(%.2f,%.2f), target=(%s,%s)",
                   {r.left, r.top, r.right, r.bottom, xr, yr, x, y});
    const long long pid = detail::menu_process(*item, "copy_last");
    if (pid == 0) return false;
    if (!right_click_into(x, y, deskkit::get_hwnd_from_ctrl(win))) return false;
    detail::pause(MENU_SETTLE);
    const bool ok = click_copy_near_point(static_cast<double>(x), static_cast<double>(y), detail::copy_words(),
                                          COPY_CLICK_TIMEOUT, true, pid);
    logger().info("copy_last: click copy result: %s", {ok});
    return ok;
}

}  // namespace pellix::core::popout_kit
