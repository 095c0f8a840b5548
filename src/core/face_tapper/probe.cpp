// The avatar probe: the fast path reads the sender's name from the item's own subtree with no
// click; the slow path posts a right click at the avatar with the list scrolled so the avatar
// shows, polls the focused element for the name, else reads the menu that opened, and ends with
// one closing action for whatever the click opened.
#include <algorithm>
#include <cmath>

#include "core/face_tapper/parts.h"

namespace pellix::core::face_tapper {

namespace {

using detail::logger;

// The probe's own part inside the scroll guard: the right click, the focus poll, the menu read
// and the closing action.
AvatarProbe probe_after_scroll(FaceTapper& self, const std::optional<Element>& win, const std::optional<Element>& item,
                               std::int64_t pid, double nickname_timeout, const Constants& k) {
    if (!self.simulate_right_click_avatar(win, item, k)) return AvatarProbe{};
    auto& clock = platform::backend().clock();
    const double deadline = clock.now() + std::max(0.0, nickname_timeout);
    std::optional<Text> nick;
    while (true) {
        detail::pause(k.nickname_poll_step);
        nick = self.read_nickname_from_focus(pid);
        if (nick || clock.now() >= deadline) break;
    }
    if (nick) {
        self.virtual_click_message_topleft(item, k);
        return AvatarProbe{nick, {}};
    }
    std::vector<Text> items = self.read_open_menu_items(30, k);
    if (!items.empty()) {
        host::Value::List shown(items.begin(), items.end());
        logger().debug("右键菜单项: %s", {host::Value(std::move(shown))});
        self.close_context_menu(win, item, k);
    } else {
        self.virtual_click_message_topleft(item, k);
    }
    return AvatarProbe{std::nullopt, std::move(items)};
}

}  // namespace

AvatarProbe FaceTapper::resolve_avatar(const std::optional<Element>& win, const std::optional<Element>& item,
                                       double nickname_timeout, const Constants& k, const ScrollGuardEntry& guard) {
    if (!detail::exists_now(win)) return AvatarProbe{};
    if (!detail::exists_now(item)) return AvatarProbe{};
    std::int64_t pid = get_pid_from_ctrl(win);
    if (pid == 0) pid = get_pid_from_ctrl(item);
    if (pid == 0) return AvatarProbe{};

    if (auto nick = read_nickname_from_tree(item, pid)) {
        logger().debug("昵称快路径命中（未点击头像）: %s", {*nick});
        return AvatarProbe{nick, {}};
    }

    // a negative or NaN time-out counts as 0
    const double timeout = std::isnan(nickname_timeout) ? 0.0 : std::max(0.0, nickname_timeout);
    const std::int64_t oy = avatar_offsets(win, k).second;
    std::unique_ptr<ScrollGuard> scope = guard(*win, *item, oy);
    AvatarProbe result;
    try {
        result = probe_after_scroll(*this, win, item, pid, timeout, k);
    } catch (...) {
        scope->leave(std::current_exception());
        throw;
    }
    scope->leave(nullptr);
    return result;
}

std::optional<Text> FaceTapper::right_click_avatar_and_get_nickname_menu(const std::optional<Element>& win,
                                                                         const std::optional<Element>& item,
                                                                         double nickname_timeout, const Constants& k,
                                                                         const ScrollGuardEntry& guard) {
    if (!detail::exists_now(win) || !detail::exists_now(item)) return std::nullopt;
    if (get_pid_from_ctrl(win) == 0 && get_pid_from_ctrl(item) == 0) return std::nullopt;
    return resolve_avatar(win, item, nickname_timeout, k, guard).nickname;
}

}  // namespace pellix::core::face_tapper
