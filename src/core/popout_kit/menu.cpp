// Menu entries: choosing one by its words, the text of the topmost one, clicking one with a sent
// left click on the menu's own window, and closing a menu with an Escape posted only to a window
// verified to be the menu, never to the pop-out (which Escape would close).
#include <algorithm>
#include <climits>

#include "core/deskkit/deskkit.h"
#include "core/popout_kit/reads.h"
#include "host/errors.h"

namespace pellix::core::popout_kit {

namespace {

using platform::backend;
using detail::logger;

constexpr long long CLICK_MAX_UP = 12;
constexpr std::int64_t UNREADABLE_RECT = 1000000000;   // sorts an unreadable entry after all others
constexpr std::int64_t MIN_CLICK_OFFSET = 12;
constexpr std::int64_t MAX_CLICK_OFFSET = 30;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr platform::WParam VK_ESCAPE = 0x1B;

// the class is read trimmed, as the probe reads it
bool is_menu_root(const Element& e) { return detail::class_name_or_empty(e) == XMENU_CLASS; }

const std::vector<Text>& words_or_copy(const Words& names) { return names ? *names : detail::copy_words(); }

std::optional<Element> first_match(const std::vector<Element>& items, const std::vector<Text>& words) {
    for (const auto& item : items)
        if (detail::matches(detail::name_or_empty(item), words)) return item;
    return std::nullopt;
}

// The window the menu entries belong to, verified to be the open context menu: the window under
// the first entry's centre when UI Automation shows it as a menu, else the own window of the menu
// root the entries hang under. 0 when neither holds (the menu has closed, or it lies inside
// another window, which an Escape could close).
Handle open_menu_window(const std::vector<Element>& items) {
    auto& uia = backend().uia();
    auto& windows = backend().windows();
    try {
        const platform::Rect r = detail::rect_of(items.front());
        const platform::Point centre{
            static_cast<std::int32_t>((static_cast<std::int64_t>(r.left) + r.right) / 2),
            static_cast<std::int32_t>((static_cast<std::int64_t>(r.top) + r.bottom) / 2)};
        const Handle under = windows.window_from_point(centre);
        if (under != 0) {
            const auto element = uia.element_from_handle(under);
            if (element && is_menu_root(*element)) return under;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    for (const auto& item : items) {
        if (!item) continue;
        try {
            std::optional<Element> cur = item;
            for (long long up = 0; cur && up < CLICK_MAX_UP; ++up) {
                if (is_menu_root(*cur)) {
                    const Handle own = uia.native_window_handle(*cur).value_or(0);
                    return own != 0 && windows.is_window(own) ? own : 0;
                }
                cur = uia.parent(*cur);
            }
        } catch (...) {
            host::rethrow_if_interrupt();   // a vanished entry: the next one may still lead to the menu
        }
    }
    return 0;
}

}  // namespace

std::optional<Element> find_copy_item_in_menu(const std::vector<Element>& menu_items, const Words& names) {
    if (menu_items.empty()) return std::nullopt;
    return first_match(menu_items, words_or_copy(names));
}

Text first_menu_item_name(const std::vector<Element>& menu_items) {
    if (menu_items.empty()) return Text();
    // (top, left), stable: equal corners keep the list order
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::size_t>> keys;
    for (std::size_t i = 0; i < menu_items.size(); ++i) {
        std::pair<std::int64_t, std::int64_t> key{UNREADABLE_RECT, UNREADABLE_RECT};
        try {
            const platform::Rect r = detail::rect_of(menu_items[i]);
            key = {r.top, r.left};
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        keys.emplace_back(key, i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return detail::name_or_empty(menu_items[keys.front().second]);
}

bool click_copy_near_point(const Arg<double>& base_x, const Arg<double>& base_y, const Words& candidate_names,
                           const Arg<double>& timeout_sec, const Arg<bool>& click, long long expected_pid) {
    const std::vector<Text>& words = words_or_copy(candidate_names);
    // The menu is found again, so the entry clicked is one of the menu open now.
    const auto items = get_menu_items_near_point(base_x, base_y, timeout_sec, expected_pid);
    if (items.empty()) return false;
    const auto target = first_match(items, words);
    if (!target) return false;
    if (!click.get()) return true;

    std::int32_t cx = 0, cy = 0;
    try {
        const platform::Rect r = detail::rect_of(*target);
        const std::int64_t width = detail::width_of(r), height = detail::height_of(r);
        if (width <= 0 || height <= 0) return false;
        // near the entry's left end, at its vertical middle
        const std::int64_t offset =
            std::min(std::max(static_cast<std::int64_t>(static_cast<double>(width) * 0.25), MIN_CLICK_OFFSET),
                     MAX_CLICK_OFFSET);
        cx = detail::to_coord(static_cast<double>(r.left + offset), "x");
        cy = detail::at_ratio(r.top, height, 0.5);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }

    // The menu's own window: that of the menu root above the click point, else the window at the
    // point. The click goes there only when the window at the point is that window, of the
    // expected process: never to another program's window that lies over the entry.
    Handle hwnd = 0;
    if (auto root = find_xmenu_root_from_point(cx, cy, CLICK_MAX_UP))
        hwnd = host::guarded([&] { return backend().uia().native_window_handle(*root).value_or(0); }, Handle(0));
    if (hwnd == 0) hwnd = backend().windows().window_from_point(platform::Point{cx, cy});
    if (hwnd == 0) return false;
    if (expected_pid != 0) {
        const long long pid = host::guarded(
            [&] { return static_cast<long long>(backend().windows().window_thread_process_id(hwnd).pid); }, 0LL);
        if (pid != expected_pid) {
            logger().warning("菜单项点击取消: 菜单窗口 0x%X 属于进程 %s，不是 %s", {hwnd, pid, expected_pid});
            return false;
        }
    }
    Handle at = 0;
    const Handle to = deskkit::click_goes_to(hwnd, platform::Point{cx, cy}, false, &at);
    if (to == 0) {
        logger().warning("菜单项点击取消: 点 (%s,%s) 处是窗口 0x%X，不是菜单窗口 0x%X", {cx, cy, at, hwnd});
        return false;
    }
    return left_click_at_virtual(to, cx, cy, true, 0.02);
}

void dismiss_menu_guarded(const std::vector<Element>& menu_items, long long expected_pid) {
    // Without a verified open menu nothing is sent: an Escape that reaches the pop-out closes it.
    if (menu_items.empty()) return;
    const Handle hwnd = open_menu_window(menu_items);
    if (hwnd == 0) return;
    try {
        auto& windows = backend().windows();
        // A window of another program lying over the entries is not the menu's, nor is one whose
        // process cannot be told.
        long long pid = expected_pid;
        for (std::size_t i = 0; pid == 0 && i < menu_items.size(); ++i)
            if (menu_items[i]) pid = detail::expected_process(menu_items[i]);
        if (pid == 0 || static_cast<long long>(windows.window_thread_process_id(hwnd).pid) != pid) return;
        windows.post_message(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
        windows.post_message(hwnd, WM_KEYUP, VK_ESCAPE, 0);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

}  // namespace pellix::core::popout_kit
