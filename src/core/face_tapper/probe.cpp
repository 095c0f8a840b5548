// The avatar probe: the fast path reads the sender's name from the item's own subtree with no
// click; the slow path posts a right click at the avatar with the list scrolled so the avatar
// shows, polls the focused element for the name, else reads the menu that opened, and ends with
// one closing action for whatever the click opened. The click is confirmed after it: an item that
// moved under it (a message arrived) is clicked again, and the other item's result is dropped.
//
// The slow path reads the keyboard focus and the open menus, which belong to the window in front:
// it runs only while the pop-out is in front, and its reading counts only while the pop-out stayed
// there and its click reached the avatar. Otherwise the probe gives no verdict (NotInFront): an
// empty reading would judge another person's message the caller's own.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/deskkit/deskkit.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"

namespace pellix::core::face_tapper {

namespace {

using detail::logger;

constexpr int kClickTries = 3;   // right clicks at one item while the list moves under them

// The item's rectangle now; none when it cannot be read.
std::optional<platform::Rect> rect_now(const std::optional<Element>& item) {
    try {
        return platform::backend().uia().bounding_rectangle(*item);
    } catch (...) {
        host::rethrow_if_interrupt();   // vanished meanwhile
        return std::nullopt;
    }
}

// No verdict: the pop-out `own` was not in front.
[[noreturn]] void not_in_front(Handle own, Handle fg, const char* why) {
    logger().warning("%s（聊天窗口 0x%X，前台 0x%X），发送者待定", {why, own, fg});
    throw NotInFront(why);
}

// The pop-out in front, else no verdict.
void require_in_front(Handle own, const char* why) {
    Handle fg = 0;
    if (!deskkit::in_front(own, &fg)) not_in_front(own, fg, why);
}

// One right click, the focus poll, the menu read and the closing action; `clicked` tells whether
// the click was posted.
AvatarProbe probe_once(FaceTapper& self, const std::optional<Element>& win, Handle own,
                       const std::optional<Element>& item, std::int64_t pid, double nickname_timeout,
                       const Constants& k, bool& clicked) {
    const FaceTapper::RightClick click = self.post_right_click_avatar(win, item, k);
    if (click == FaceTapper::RightClick::Covered) throw NotInFront("头像的点被别的窗口挡住，没有右键");
    clicked = click == FaceTapper::RightClick::Posted;
    if (!clicked) return AvatarProbe{};
    auto& clock = platform::backend().clock();
    const double deadline = clock.now() + std::max(0.0, nickname_timeout);
    std::optional<Text> nick;
    while (true) {
        detail::pause(k.nickname_poll_step);
        nick = self.read_nickname_from_focus(pid);
        if (nick || clock.now() >= deadline) break;
    }
    if (nick) {
        self.virtual_click_message_topleft(item, k, own);
        return AvatarProbe{nick, {}};
    }
    std::vector<Text> items = self.read_open_menu_items(30, k);
    // Read while another window was in front, nothing (or another window's menu) tells about the item.
    Handle fg = 0;
    const bool stayed = deskkit::in_front(own, &fg);
    if (!items.empty()) {
        host::Value::List shown(items.begin(), items.end());
        logger().debug("右键菜单项: %s", {host::Value(std::move(shown))});
        self.close_context_menu(win, item, k);
    } else {
        self.virtual_click_message_topleft(item, k, own);
    }
    if (!stayed) not_in_front(own, fg, "头像探测时聊天窗口离开了前台，读到的不作数");
    return AvatarProbe{std::nullopt, std::move(items)};
}

// The probe's own part inside the scroll guard. The click is aimed from the item's rectangle read
// before it; a message that arrives before the client handles it moves the list (kept at its
// bottom), and the click lands on the next item. So the rectangle is read again after the probe:
// moved, the probe's result is another item's; what opened was closed by the probe, and the click
// is made again. An item that never holds still gives no verdict.
AvatarProbe probe_after_scroll(FaceTapper& self, const std::optional<Element>& win, Handle own,
                               const std::optional<Element>& item, std::int64_t pid, double nickname_timeout,
                               const Constants& k) {
    for (int attempt = 1;; ++attempt) {
        const auto before = rect_now(item);
        bool clicked = false;
        AvatarProbe result = probe_once(self, win, own, item, pid, nickname_timeout, k, clicked);
        if (!clicked) return result;
        const auto after = rect_now(item);
        if (before && after && *before == *after) return result;
        if (!after || attempt >= kClickTries)
            throw ClickMissed(after ? "头像右键时消息列表一直在动，点不准该消息" : "头像右键后消息项不见了");
        logger().debug("头像右键时消息列表动了（第 %s 次），结果作废，再点一次", {attempt});
    }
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

    // the click and what it opens belong to the window in front
    const Handle own = deskkit::get_hwnd_from_ctrl(*win);
    require_in_front(own, "聊天窗口不在前台，不做头像探测");

    // a negative or NaN time-out counts as 0
    const double timeout = std::isnan(nickname_timeout) ? 0.0 : std::max(0.0, nickname_timeout);
    const std::int64_t oy = avatar_offsets(win, k).second;
    std::unique_ptr<ScrollGuard> scope = guard(*win, *item, oy);
    AvatarProbe result;
    try {
        result = probe_after_scroll(*this, win, own, item, pid, timeout, k);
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
    try {
        return resolve_avatar(win, item, nickname_timeout, k, guard).nickname;
    } catch (const ClickMissed&) {
        return std::nullopt;   // the clicks never held on the item: no name, as for any probe that read none
    }
}

}  // namespace pellix::core::face_tapper
