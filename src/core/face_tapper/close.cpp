// Closing the context menu the probe opened without ever sending Escape as a keystroke or to the
// right-clicked window (the client hides its main window on Escape): Escape is posted only to the
// menu's own window, found by a Win32 probe around the right-click point, else through UI
// Automation; a menu that stays gets a blank click on the message item.
#include "core/deskkit/deskkit.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"

namespace pellix::core::face_tapper {

namespace {

using detail::logger;
using platform::backend;

constexpr int CLASS_BUFFER = 128;
constexpr char16_t POPUP_CLASS_MARK[] = u"Popup";
constexpr int VISIBILITY_CHECKS = 10;
constexpr double VISIBILITY_POLL = 0.005;

// The window's top-level ancestor, or the window itself when it has none.
Handle root_of(Handle h) {
    const Handle root = backend().windows().root_ancestor(h);
    return root != 0 ? root : h;
}

void post_escape(Handle hwnd) {
    auto& windows = backend().windows();
    windows.post_message(hwnd, deskkit::WM_KEYDOWN, deskkit::VK_ESCAPE, 0);
    windows.post_message(hwnd, deskkit::WM_KEYUP, deskkit::VK_ESCAPE, 0);
}

}  // namespace

Handle FaceTapper::find_menu_hwnd_fast(Handle owner_hwnd, const Constants& k) const {
    const auto point = last_avatar_point();
    if (!point || owner_hwnd == 0) return 0;
    auto& windows = backend().windows();
    std::uint32_t owner_pid = 0;
    Handle owner_root = 0;
    try {
        owner_pid = windows.window_thread_process_id(owner_hwnd).pid;
        owner_root = root_of(owner_hwnd);
    } catch (...) {
        host::rethrow_if_interrupt();
        return 0;
    }
    // a process that cannot be read is no process: another program's window whose own reads 0
    // would match it
    if (owner_pid == 0) return 0;
    for (const auto& [dx, dy] : k.menu_probe_offsets) {
        try {
            const Point probe = detail::offset_point(*point, dx, dy);
            const Handle h = windows.window_from_point(probe);
            if (h == 0) continue;
            const Handle root = root_of(h);
            if (root == owner_hwnd || root == owner_root) continue;
            if (windows.window_thread_process_id(root).pid != owner_pid) continue;
            const Text cls = windows.window_class(root, CLASS_BUFFER);
            if (cls.find(POPUP_CLASS_MARK) == Text::npos) {
                logger().debug("落点窗口类名 %r 不像弹出菜单，不碰它", {cls});
                continue;
            }
            if (windows.is_window_visible(root)) return root;
        } catch (...) {
            host::rethrow_if_interrupt();   // this offset fails; the next one is tried
        }
    }
    return 0;
}

void FaceTapper::close_context_menu(const std::optional<Element>& win, const std::optional<Element>& item,
                                    const Constants& k) const {
    const Handle owner = win ? deskkit::get_hwnd_from_ctrl(*win) : 0;

    // fast path: its posts and visibility checks are not guarded here
    const Handle hwnd = find_menu_hwnd_fast(owner, k);
    if (hwnd != 0) {
        post_escape(hwnd);
        for (int i = 0; i < VISIBILITY_CHECKS; ++i) {
            detail::pause(VISIBILITY_POLL);
            if (!backend().windows().is_window_visible(hwnd)) return;
        }
        logger().debug("快路径 ESC 后菜单仍可见，转慢路径");
    }

    // slow path
    std::optional<Element> menu;
    try {
        menu = find_open_xmenu(k);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("找菜单窗口异常: %r", {host::exception_value()});
        menu.reset();
    }
    if (!menu) {
        if (!item) return;
        try {
            virtual_click_message_topleft(item, k, owner);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().debug("点空白兜底异常: %r", {host::exception_value()});
        }
        return;
    }
    Handle menu_hwnd = 0;
    try {
        menu_hwnd = backend().uia().native_window_handle(*menu).value_or(0);
    } catch (...) {
        host::rethrow_if_interrupt();
        menu_hwnd = 0;
    }
    // a menu window of another program found among the desktop's children is not the client's, nor
    // is one whose process, or the chat window's, cannot be read
    if (menu_hwnd != 0) {
        const auto pid_of = [](Handle h) { return backend().windows().window_thread_process_id(h).pid; };
        const auto foreign = [&] {
            const auto pid = owner != 0 ? pid_of(owner) : 0;
            return pid == 0 || pid_of(menu_hwnd) != pid;
        };
        if (host::guarded(foreign, true)) {
            logger().debug("找到的菜单窗口 0x%X 不属于聊天窗口的进程，不给它发 ESC", {menu_hwnd});
            menu_hwnd = 0;
        }
    }
    if (menu_hwnd != 0) {
        try {
            post_escape(menu_hwnd);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().debug("给菜单发 ESC 失败: %r", {host::exception_value()});
        }
    } else {
        logger().debug("菜单没有窗口句柄，直接点空白关它");
    }
    try {
        if (!is_wechat_menu_open(k)) return;
        logger().debug("菜单仍在，改用点击空白兜底");
        virtual_click_message_topleft(item, k, owner);
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("关闭右键菜单失败: %s", {host::exception_value()});
    }
}

}  // namespace pellix::core::face_tapper
