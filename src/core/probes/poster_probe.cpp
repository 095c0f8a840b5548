// The sender verdict drawn from an avatar probe, with the group-title rule.
#include "core/probes/poster_probe.h"

#include "core/deskkit/deskkit.h"
#include "host/errors.h"
#include "host/log.h"
#include "host/pystr.h"

namespace pellix::core::poster_probe {

namespace {

const host::Logger& logger() {
    static const host::Logger* l = new host::Logger(MODULE_NAME);   // used until process exit
    return *l;
}

}  // namespace

bool is_group_chat_title(const std::optional<Text>& title, const host::Regex& group_title_re) {
    return group_title_re.search(host::str_strip(title.value_or(Text())));
}

Text window_title(const std::optional<Element>& win) {
    if (!win) return Text();
    try {
        auto name = platform::backend().uia().name(*win);
        return name ? host::str_strip(*name) : Text();
    } catch (...) {
        host::rethrow_if_interrupt();
        return Text();
    }
}

SenderVerdict resolve_by_click(const std::function<face_tapper::AvatarProbe()>& probe,
                               const face_tapper::Constants& keywords, const std::optional<Element>& win,
                               const std::optional<Text>& chat_title, const host::Regex& group_title_re) {
    face_tapper::AvatarProbe r;
    try {
        r = probe();
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().log("warning", "解析头像失败: %s", {host::exception_value()}, std::current_exception());
        return SenderVerdict{};
    }
    if (r.nickname && !r.nickname->empty()) return SenderVerdict{false, r.nickname};
    if (face_tapper::is_avatar_menu(r, keywords)) {
        // worked out only here: the window's Name is read only for an avatar menu without a usable
        // chat title
        Text title = host::str_strip(chat_title.value_or(Text()));
        if (title.empty()) title = window_title(win);
        if (face_tapper::has_at(r) || is_group_chat_title(title, group_title_re)) {
            logger().debug("群聊他人消息，但昵称未读到（title=%r）", {title});
            return SenderVerdict{false, std::nullopt};
        }
        logger().debug("私聊消息，sender 取会话标题: %r", {title});
        return SenderVerdict{false, title.empty() ? std::nullopt : std::optional<Text>(title)};
    }
    if (face_tapper::menu_opened(r)) {
        host::Value::List shown(r.menu_items.begin(), r.menu_items.end());
        logger().debug("弹出的是消息菜单而非头像菜单（menu=%s），判定为自己发送", {host::Value(std::move(shown))});
        return SenderVerdict{true, std::nullopt};
    }
    // Nothing opened because nothing was clicked: the window closed before the probe (while it
    // waited for the screen) tells nothing about the item.
    if (!deskkit::is_alive(win)) {
        logger().warning("聊天窗口已关闭，头像没有探测，发送者待定");
        return SenderVerdict{};
    }
    logger().debug("右键没有弹出菜单 => 左侧无头像 => 自己发的");
    return SenderVerdict{true, std::nullopt};
}

void close_popup_with_escape(Handle popup_hwnd) {
    try {
        deskkit::send_escape_to_hwnd(popup_hwnd);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("关闭弹窗时出现错误: %s", {host::exception_value()});
    }
}

std::uint32_t get_pid(const std::optional<Element>& ctrl) {
    return face_tapper::FaceTapper::get_pid_from_ctrl(ctrl);
}

}  // namespace pellix::core::poster_probe
