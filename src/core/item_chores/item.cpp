// The item of a message record: the element passed in or the record's own while it exists, else
// the element with the same message key in the chat's pop-out window; preparing it for a context
// menu; and the desktop-wide test for an open client menu.
#include "core/deskkit/deskkit.h"
#include "core/item_chores/item_chores.h"
#include "core/item_chores/detail.h"
#include "core/input/send_gate.h"
#include "host/errors.h"
#include "host/log.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::item_chores {

using platform::backend;

namespace detail {

const host::Logger& logger() {
    static const host::Logger log(MODULE_NAME);
    return log;
}

void pause(double seconds) { host::interruptible_sleep(popout_kit::finite(seconds, "seconds")); }

bool exists_now(const Element& e) {
    try {
        return platform::helpers::exists(e, 0, 0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

}  // namespace detail

namespace {

using detail::logger;

constexpr double POPOUT_LOOKUP_SEC = 1.0;
constexpr double AFTER_FRONT = 0.08;
constexpr double AFTER_SCROLL = 0.05;

// Steps 3 to 5 of the re-finding, shared by both entry points.
std::optional<Element> refind(PopoutLookup& popout, const Candidate& cand) {
    if (cand.element && detail::exists_now(*cand.element)) return cand.element;
    std::optional<Element> win;
    try {
        win = popout.find_chat_subwindow(POPOUT_LOOKUP_SEC);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("_resolve_node: 查找聊天子窗失败: %s", {host::exception_value()});
        return std::nullopt;
    }
    if (!win) {
        logger().warning("_resolve_node: 未找到聊天子窗");
        return std::nullopt;
    }
    if (auto same = find_same_node_in_window_by_runtime_id(win, cand.element)) return same;
    logger().warning("_resolve_node: 按 RuntimeId 也未找到对应节点");
    return std::nullopt;
}

}  // namespace

std::optional<Element> resolve_node_from_item_or_msg(PopoutLookup& popout, const Candidate& item, Record* msg) {
    Candidate cand = item;
    if (item.is_none && msg && !msg->is_none()) cand = msg->node();
    if (!cand.truthy) {
        logger().warning("_resolve_node: item 和 msg._node 都为空");
        return std::nullopt;
    }
    return refind(popout, cand);
}

std::optional<Element> resolve_node(PopoutLookup& popout, const Candidate& item) {
    if (!item.truthy) {
        logger().warning("_resolve_node: item 为空");
        return std::nullopt;
    }
    return refind(popout, item);
}

std::optional<Element> find_same_node_in_window_by_runtime_id(const std::optional<Element>& win,
                                                              const std::optional<Element>& target_node,
                                                              long long max_nodes) {
    if (!target_node) return std::nullopt;
    const auto key = deskkit::runtime_id_hex(*target_node);
    if (!key || key->empty()) return std::nullopt;
    auto walk = deskkit::iter_bfs(win, max_nodes);
    while (auto node = walk.next()) {
        const auto k = deskkit::runtime_id_hex(*node);
        if (k && !k->empty() && *k == *key) return node;
    }
    return std::nullopt;
}

void prepare_for_context_menu(PopoutLookup& popout, const Element& node) {
    std::optional<Element> win;
    try {
        win = popout.find_chat_subwindow(POPOUT_LOOKUP_SEC);
    } catch (...) {
        host::rethrow_if_interrupt();   // counts as no window
    }
    // Re-entrant: a save or forward holds the screen already; a caller of this step alone takes it here.
    InterruptibleLockGuard screen(send_gate::SEND_GATE());
    if (win) {
        const platform::Handle hwnd = deskkit::get_hwnd_from_ctrl(*win);
        if (hwnd != 0) {
            deskkit::bring_to_front(hwnd, true);
            detail::pause(AFTER_FRONT);
        }
    }
    deskkit::scroll_into_view(node);
    detail::pause(AFTER_SCROLL);
}

bool has_wechat_xmenu_open(long long max_nodes) { return find_wechat_xmenu(0, max_nodes).has_value(); }

std::optional<Element> find_wechat_xmenu(long long pid, long long max_nodes) {
    auto& uia = backend().uia();
    std::optional<Element> root;
    try {
        root = uia.desktop_root();
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
    auto walk = deskkit::iter_bfs(root, max_nodes);
    while (auto node = walk.next()) {
        try {
            const Text type = host::str_strip(uia.control_type_name(*node).value_or(Text()));
            const Text cls = host::str_strip(uia.class_name(*node).value_or(Text()));
            if (type != u"MenuControl" || cls.find(u"XMenu") == Text::npos) continue;
            if (pid == 0 || static_cast<long long>(uia.process_id(*node).value_or(0)) == pid) return node;
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    return std::nullopt;
}

}  // namespace pellix::core::item_chores
