// Saving an image or file message: find its item, then up to max_try attempts of: the pop-out to
// the front and the item into view; under MEDIA_CLIPBOARD_LOCK clear the clipboard, copy the item
// through its context menu and save what the clipboard holds; between attempts an Escape for a
// client menu still open, posted to the menu's own window (typed only while the pop-out is in
// front, for a menu without one), never to another program.
//
// An attempt brings the pop-out to the front, clicks in it and may type Escape, so from its front
// to that Escape it holds SEND_GATE (then the clipboard lock inside), as a send does; finding the
// item and the wait between attempts need no screen and hold nothing.
#include <algorithm>
#include <optional>

#include "core/deskkit/deskkit.h"
#include "core/input/copytray.h"
#include "core/item_chores/item_chores.h"
#include "core/item_chores/detail.h"
#include "core/input/send_gate.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::item_chores {

namespace {

using detail::logger;

constexpr double AFTER_CLEAR = 0.03;
constexpr double AFTER_ESCAPE = 0.08;

// What tells the two saves apart.
struct SaveKind {
    const char* mtype;        // the MessageType member expected
    double copy_timeout;      // the menu copy's second search
    const char16_t* prefix;
    const char* kind_warning;
    const char* no_item;
    const char* no_process;
    const char* copy_failed;
    const char* empty_save;
    const char* done;
    const char* final_error;
};

const SaveKind kImage{"IMAGE", 0.3, u"img",
                      "save_image: ChatMessage.mtype 不是 IMAGE，但仍按图片处理",
                      "save_image: 找不到图片消息节点",
                      "save_image: 读不出消息所属的进程，认不出哪个菜单是它的，不保存",
                      "save_image: 第 %s 次未成功触发『复制』菜单",
                      "save_image: 第 %s 次剪贴板中没有图片或保存失败",
                      "save_image 完成(第 %s 次): %s",
                      "save_image: 连续 %s 次失败，最后原因=%s"};

const SaveKind kFile{"FILE", 2.0, u"file",
                     "save_file: ChatMessage.mtype 不是 FILE，但仍按文件处理",
                     "save_file: 找不到文件消息节点",
                     "save_file: 读不出消息所属的进程，认不出哪个菜单是它的，不保存",
                     "save_file: 第 %s 次未成功触发『复制』菜单",
                     "save_file: 第 %s 次剪贴板中没有文件或保存失败",
                     "save_file 完成(第 %s 次): %s",
                     "save_file: 连续 %s 次失败，最后原因=%s"};

// The copy and the save of one attempt, under the clipboard lock: whether the copy happened, and
// what was saved.
struct Attempt {
    bool copied = false;
    std::vector<Text> saved;
};

Attempt copy_and_save(const Element& node, const SaveArgs& args, const SaveKind& kind) {
    InterruptibleLockGuard hold(copytray::MEDIA_CLIPBOARD_LOCK());
    copytray::clear_clipboard_silent();
    detail::pause(AFTER_CLEAR);
    Attempt a;
    a.copied = popout_kit::copy_item_via_menu(node, args.x_ratio, args.y_ratio, kind.copy_timeout);
    if (a.copied) {
        const bool call_has_base = args.base_dir && !args.base_dir->empty();
        a.saved = save_from_clipboard_to_weixin_file(call_has_base ? args.base_dir : args.own_base_dir, kind.prefix);
    }
    return a;
}

// A client menu left open by a failed attempt is closed before the next one. The Escape is posted
// to the menu's own window; a menu without one (it lies inside a client window) gets it typed, only
// while the item's pop-out is in front: typed, it reaches whatever window is in front. A menu of
// another process is not the client's to close. `pid`: the item's process (known).
void escape_open_menu(const Element& node, long long pid) {
    try {
        auto& b = platform::backend();
        const auto menu = find_wechat_xmenu(pid);
        if (!menu) return;
        auto& windows = b.windows();
        const platform::Handle own = deskkit::get_hwnd_from_ctrl(*menu);
        // posted only to a window known to be the client's
        if (own != 0 && static_cast<long long>(windows.window_thread_process_id(own).pid) == pid) {
            windows.post_message(own, deskkit::WM_KEYDOWN, deskkit::VK_ESCAPE, 0);
            windows.post_message(own, deskkit::WM_KEYUP, deskkit::VK_ESCAPE, 0);
        } else {
            platform::Handle fg = 0;
            if (!deskkit::in_front(deskkit::window_holding(node), &fg)) {
                logger().debug("客户端菜单未关，但聊天子窗不在前台（前台窗口=0x%X），不按 Esc", {fg});
                return;
            }
            platform::helpers::type_keys(u"{Esc}", 0);
        }
        detail::pause(AFTER_ESCAPE);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

std::optional<Text> save(PopoutLookup& popout, Record& msg, const SaveArgs& args, const SaveKind& kind) {
    if (!msg.mtype_is(kind.mtype)) logger().warning(kind.kind_warning);
    const auto node = resolve_node_from_item_or_msg(popout, args.item, &msg);
    if (!node) {
        logger().warning(kind.no_item);
        return std::nullopt;
    }
    // The menus its attempts open, click and close must be of the item's process: one that cannot be
    // read tells no menu for the client's, and no attempt is made.
    const long long pid =
        host::guarded([&] { return static_cast<long long>(platform::backend().uia().process_id(*node).value_or(0)); },
                      0LL);
    if (pid == 0) {
        logger().warning(kind.no_process);
        return std::nullopt;
    }
    const char* reason = "";
    const long long n = std::max(1LL, args.max_try.get());
    for (long long k = 1; k <= n; ++k) {
        std::optional<InterruptibleLockGuard> screen(std::in_place, send_gate::SEND_GATE());
        prepare_for_context_menu(popout, *node);
        const Attempt a = copy_and_save(*node, args, kind);
        if (!a.copied) {
            reason = "no_copy";
            logger().warning(kind.copy_failed, {k});
        } else if (!a.saved.empty()) {
            logger().info(kind.done, {k, a.saved.front()});
            return a.saved.front();
        } else {
            reason = "empty_clipboard";
            logger().warning(kind.empty_save, {k});
        }
        if (k < n) {
            escape_open_menu(*node, pid);   // where this attempt left the focus, before anyone else takes the screen
            screen.reset();
            detail::pause(popout_kit::finite(args.retry_delay.get(), "retry_delay"));
        }
    }
    logger().error(kind.final_error, {n, reason});
    return std::nullopt;
}

}  // namespace

std::optional<Text> save_image(PopoutLookup& popout, Record& msg, const SaveArgs& args) {
    return save(popout, msg, args, kImage);
}

std::optional<Text> save_file(PopoutLookup& popout, Record& msg, const SaveArgs& args) {
    return save(popout, msg, args, kFile);
}

}  // namespace pellix::core::item_chores
