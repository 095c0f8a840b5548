// Finding and reading the client's open context menu: among the desktop's direct children (the
// menu is a top-level window), else by climbing from the element at the last right-click point.
// The whole UI tree is never walked. Only reads.
#include <algorithm>

#include "core/deskkit/deskkit.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"

namespace pellix::core::face_tapper {

namespace {

using detail::logger;
using platform::backend;

constexpr std::int64_t MENU_WALK_BUDGET = 120;
constexpr char16_t CLIENT_CLASS_PREFIX[] = u"mmui::";

// The desktop's children; errors pass.
std::vector<Element> desktop_children() {
    auto& uia = backend().uia();
    return uia.children(uia.desktop_root());
}

// The trimmed class name of a desktop child; none when the read fails.
std::optional<Text> child_class(const Element& e) {
    try {
        return detail::trimmed(backend().uia().class_name(e));
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

}  // namespace

bool FaceTapper::is_wechat_menu_open(const Constants& k) {
    std::vector<Element> children;
    try {
        children = desktop_children();
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
    for (const auto& c : children) {
        auto cls = child_class(c);
        if (cls && is_xmenu_class(cls, k)) return true;
    }
    return false;
}

std::optional<Element> FaceTapper::find_xmenu_from_point(std::int64_t max_up, const Constants& k) const {
    const auto point = last_avatar_point();
    if (!point) return std::nullopt;
    auto& uia = backend().uia();
    std::optional<Element> cur;
    try {
        cur = uia.element_from_point(*point);
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
    try {
        for (std::int64_t step = 0; step < max_up; ++step) {
            if (!cur) return std::nullopt;
            if (is_xmenu_class(uia.class_name(*cur), k)) return cur;
            cur = uia.parent(*cur);
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return std::nullopt;
}

std::optional<Element> FaceTapper::find_open_xmenu(const Constants& k) const {
    try {
        for (const auto& c : desktop_children()) {
            auto cls = child_class(c);
            if (cls && is_xmenu_class(cls, k)) return c;
        }
    } catch (...) {
        host::rethrow_if_interrupt();   // a failed listing goes on with the point
    }
    return find_xmenu_from_point(12, k);
}

std::vector<Text> FaceTapper::read_open_menu_items(std::int64_t max_items, const Constants& k) const {
    std::vector<Text> result;
    std::vector<Element> children;
    try {
        children = desktop_children();
    } catch (...) {
        host::rethrow_if_interrupt();
        return result;
    }
    std::vector<Text> client_windows;
    std::optional<Element> menu;
    for (const auto& c : children) {
        auto cls = child_class(c);
        if (!cls) continue;
        if (cls->rfind(CLIENT_CLASS_PREFIX, 0) == 0) client_windows.push_back(*cls);
        if (is_xmenu_class(cls, k)) {
            menu = c;
            break;
        }
    }
    if (!menu) {
        menu = find_xmenu_from_point(12, k);
        if (!menu) {
            host::Value shown("一个都没有");
            if (!client_windows.empty()) {
                host::Value::List names(client_windows.begin(), client_windows.end());
                shown = host::Value(std::move(names));
            }
            logger().debug("没找到 %s（根子节点和落点两条路都没找到）；当时顶层的微信窗口: %s", {k.xmenu_class, shown});
            return result;
        }
        logger().debug("根子节点里没有 %s，按右键落点找到了", {k.xmenu_class});
    }
    auto& uia = backend().uia();
    try {
        auto walk = deskkit::iter_bfs(menu, MENU_WALK_BUDGET);
        while (auto node = walk.next()) {
            Text text;
            try {
                text = detail::trimmed(uia.name(*node));
            } catch (...) {
                host::rethrow_if_interrupt();
                continue;
            }
            if (text.empty() || std::find(result.begin(), result.end(), text) != result.end()) continue;
            result.push_back(std::move(text));
            if (static_cast<std::int64_t>(result.size()) >= max_items) break;
        }
    } catch (...) {
        host::rethrow_if_interrupt();   // the texts gathered so far stay
    }
    return result;
}

}  // namespace pellix::core::face_tapper
