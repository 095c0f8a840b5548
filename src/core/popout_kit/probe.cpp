// The context-menu probe: a few points right of and below the click point, each climbed to the
// menu window, polled until the deadline; then once over the desktop's top-level menu windows,
// which finds a menu that opened upwards or to the left near the screen's edges.
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <string>

#include "core/popout_kit/reads.h"
#include "host/exception_text.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::popout_kit {

namespace {

using platform::backend;
using detail::logger;

struct Offset {
    int dx, dy;
};
constexpr Offset PROBE_OFFSETS[] = {{0, 0}, {10, 10}, {20, 16}, {30, 25}, {40, 35}};
constexpr double TIMEOUT_FLOOR = 0.1;
constexpr double PASS_SLEEP = 0.01;
constexpr long long PROBE_MAX_UP = 10;
constexpr long long PROBE_MAX_NODES = 3000;
constexpr std::size_t NODE_SAMPLES = 8;
constexpr std::size_t SAMPLE_NAME_CHARS = 12;
constexpr int MENU_CONTAINER_CLIMB = 6;
constexpr std::size_t CLASS_CHARS = 60;

Text u16(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }
Text num(long long v) { return u16(std::to_string(v)); }

// One entry of the warning about a menu without items: "<type or ?>:<quoted name, 12 chars>".
Text node_sample(const Element& node, const Text& control_type) {
    Text name = detail::name_or_empty(node);
    try {
        name = host::str_head(name, SAMPLE_NAME_CHARS);
    } catch (...) {
        host::rethrow_if_interrupt();
        name.clear();
    }
    return (control_type.empty() ? Text(u"?") : control_type) + u":" + host::str_repr(name);
}

// Whether a menu is of the process asked for (0: none asked); one whose process cannot be read is
// of none.
bool of_process(const Element& menu, long long expected_pid) {
    if (expected_pid == 0) return true;
    return host::guarded([&] { return static_cast<long long>(backend().uia().process_id(menu).value_or(0)); }, 0LL) ==
           expected_pid;
}

std::vector<Element> children_or_none(const Element& e) {
    try {
        return backend().uia().children(e);
    } catch (...) {
        host::rethrow_if_interrupt();
        return {};
    }
}

}  // namespace

std::vector<Element> get_menu_items_near_point(const Arg<double>& base_x, const Arg<double>& base_y,
                                               const Arg<double>& timeout_sec, long long expected_pid) {
    auto& clock = backend().clock();
    const double deadline = clock.now() + std::max(finite(timeout_sec.get(), "timeout_sec"), TIMEOUT_FLOOR);
    // Fast path: the menu opens with its top-left corner at the click point in the normal case.
    while (clock.now() < deadline) {
        for (const auto& o : PROBE_OFFSETS) {
            auto root = find_xmenu_root_from_point(base_x.get() + o.dx, base_y.get() + o.dy, PROBE_MAX_UP);
            if (!root || !of_process(*root, expected_pid)) continue;
            auto items = collect_menu_items_from_xmenu(root, PROBE_MAX_NODES);
            if (!items.empty()) return items;
        }
        detail::pause(PASS_SLEEP);
    }
    // Fallback, once: a menu flipped away from the probe points is still a desktop child.
    for (const auto& window : find_xmenu_windows_global(expected_pid)) {
        auto items = collect_menu_items_from_xmenu(window, PROBE_MAX_NODES);
        if (items.empty()) continue;
        try {
            const platform::Rect r = detail::rect_of(window);
            logger().info("菜单不在探测点上，已全局命中 XMenu：右键点=(%s,%s)，菜单矩形=(%s,%s,%s,%s)",
                          {base_x.shown(), base_y.shown(), r.left, r.top, r.right, r.bottom});
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().info("菜单不在探测点上，已全局命中 XMenu：右键点=(%s,%s)", {base_x.shown(), base_y.shown()});
        }
        return items;
    }
    return {};
}

std::optional<Element> find_xmenu_root_from_point(const Arg<double>& base_x, const Arg<double>& base_y,
                                                  const Arg<long long>& max_up) {
    auto& uia = backend().uia();
    std::optional<Element> cur;
    try {
        cur = uia.element_from_point(platform::Point{detail::to_coord(base_x.get(), "base_x"),
                                                     detail::to_coord(base_y.get(), "base_y")});
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
    if (!cur) return std::nullopt;
    const long long n = std::max(1LL, max_up.get());
    for (long long i = 0; i < n; ++i) {
        if (!cur) return std::nullopt;
        if (detail::class_name_or_empty(*cur) == XMENU_CLASS) return cur;
        try {
            cur = uia.parent(*cur);
        } catch (...) {
            host::rethrow_if_interrupt();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::vector<Element> collect_menu_items_from_xmenu(const std::optional<Element>& menu_root,
                                                   const Arg<long long>& max_nodes) {
    if (!menu_root || !*menu_root) return {};
    std::deque<Element> queue{*menu_root};
    long long visited = 0;
    std::vector<Element> items;
    std::vector<Text> samples;
    while (!queue.empty() && visited < max_nodes.get()) {
        Element node = std::move(queue.front());
        queue.pop_front();
        ++visited;
        const Text control_type = detail::control_type_or_empty(node);
        if (control_type == MENU_ITEM_TYPE) {
            items.push_back(node);
        } else if (samples.size() < NODE_SAMPLES) {
            samples.push_back(node_sample(node, control_type));
        }
        // the children of menu items too: nested levels come after their parents' level
        for (auto& child : children_or_none(node)) queue.push_back(std::move(child));
    }
    if (items.empty()) {
        Text joined;
        for (std::size_t i = 0; i < samples.size(); ++i) joined += (i ? u", " : u"") + samples[i];
        logger().warning("XMenu 下未收集到 MenuItemControl（共扫 %s 个节点），实际节点类型: %s",
                         {visited, samples.empty() ? Text(u"无") : joined});
    }
    return items;
}

std::vector<Element> find_xmenu_windows_global(long long expected_pid) {
    auto& uia = backend().uia();
    std::vector<Element> out;
    std::vector<Element> children;
    try {
        children = uia.children(uia.desktop_root());
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("_find_xmenu_windows_global 失败: %s", {host::exception_value()});
        return out;
    }
    for (const auto& child : children) {
        try {
            auto cls = uia.class_name(child);
            if (host::str_strip(cls.value_or(Text())) != XMENU_CLASS) continue;
            if (!of_process(child, expected_pid)) continue;
            out.push_back(child);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    return out;
}

namespace {

// The pixel a coordinate falls on; none for one that is no number or lies beyond 32 bits.
std::optional<std::int32_t> pixel(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double f = std::floor(v);
    if (f < INT32_MIN || f > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(f);
}

}  // namespace

Text describe_point(const Arg<double>& x, const Arg<double>& y, long long expected_pid) {
    try {
        auto& windows = backend().windows();
        const long long width = windows.system_metric(detail::SM_CXSCREEN);
        const long long height = windows.system_metric(detail::SM_CYSCREEN);
        const Text screen = num(width) + u"x" + num(height) + u")";
        const double px = x.get(), py = y.get();
        // On a monitor, whichever it is: a point left of or above the primary one may be on another.
        const std::optional<std::int32_t> ix = pixel(px), iy = pixel(py);
        if (!ix || !iy || !windows.monitor_at(platform::Point{*ix, *iy})) return u"越界(屏幕" + screen;
        auto& uia = backend().uia();
        auto el = uia.element_from_point(platform::Point{detail::to_coord(px, "x"), detail::to_coord(py, "y")});
        if (!el) return u"该点无控件(屏幕" + screen;
        Text cls = host::str_strip(uia.class_name(*el).value_or(Text()));
        if (host::str_len(cls) > CLASS_CHARS) cls = host::str_head(cls, CLASS_CHARS) + u"…";
        const long long pid = uia.process_id(*el).value_or(0);
        if (expected_pid != 0 && pid != expected_pid)
            return u"非微信窗口 cls=" + host::str_repr(cls) + u" pid=" + num(pid) + u"(期望" + num(expected_pid) + u")";
        return u"cls=" + host::str_repr(cls) + u" pid=" + num(pid);
    } catch (...) {
        host::rethrow_if_interrupt();
        return u"探测失败(" + host::exception_str() + u")";
    }
}

std::pair<std::optional<Element>, std::vector<Element>> find_menu_root_and_items(const std::optional<Element>& item) {
    auto& uia = backend().uia();
    std::optional<Element> cur = item;
    for (int i = 0; i < MENU_CONTAINER_CLIMB; ++i) {
        std::optional<Element> parent;
        try {
            if (cur) parent = uia.parent(*cur);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        if (!parent) break;
        std::vector<Element> selected;
        // a sibling whose type cannot be read is no entry
        for (auto& child : children_or_none(*parent))
            if (detail::control_type_or_empty(child) == MENU_ITEM_TYPE) selected.push_back(child);
        if (!selected.empty()) return {parent, selected};
        cur = parent;
    }
    return {std::nullopt, {}};
}

}  // namespace pellix::core::popout_kit
