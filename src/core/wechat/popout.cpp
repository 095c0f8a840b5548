// Opening and closing a chat's pop-out window, each under SEND_GATE (as pellix.wechat holds it)
// for the whole driver call. Opening a chat clears its unread badge: a running watcher reads the
// unread messages of the chats it could open first, as before a send, and the chat opened through
// its pop-out right after.
#include "core/driver/driver.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"
#include "host/sleep.h"
#include "platform/backend.h"

namespace pellix::core::wechat {

namespace {
constexpr double kOwnWindowWaitSec = 1.5;   // the listener's own lookup: find_chat_subwindow(title, timeout_sec=1.5)
constexpr double kOwnWindowPollSec = 0.1;
constexpr double kCloseWaitSec = 1.0;    // how long a closed pop-out is given to go
constexpr double kClosePollSec = 0.02;
}  // namespace

bool Facade::open_popout_gated(const host::Object& drv, const host::Object& name, const host::Kwargs& kwargs,
                               std::vector<PopOutAsked>& not_taken) {
    PopOutAsked asked;
    const bool opened = with_send_gate([&] {
        asked.before = windows_now();
        notify_watcher_before_entering(name);
        bool ok = false;
        try {
            ok = host::call_method(drv, "ensure_chat_window_open_fast", {name.value()}, kwargs).truthy();
        } catch (...) {
            notify_watcher_cleared(drv);
            throw;
        }
        notify_watcher_cleared(drv);
        // The chat whose row the opening double-clicked (a driver of another make names none).
        asked.chat = host::call(host::import_attr("builtins", "getattr"), {drv.value(), "last_entered_chat", nullptr});
        notify_watcher_gained(drv, asked.chat);
        if (ok) notify_watcher_opened(asked.chat);
        return ok;
    });
    if (!opened && asked.chat.is_str()) not_taken.push_back(std::move(asked));
    return opened;
}

bool Facade::open_or_focus_child_window(const host::Object& title) {
    try {
        std::vector<PopOutAsked> not_taken;
        const bool opened = open_popout_gated(driver(), title, {}, not_taken);
        pop_outs_not_taken(std::move(not_taken));
        return opened;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("打开/聚焦子窗口 %r 失败：%s", {title.value(), host::exception_value()});
        return false;
    }
}

bool Facade::close_chat_window(const host::Object& title) {
    try {
        const host::Object drv = driver();
        return with_send_gate([&] {
            const bool closed = host::call_method(drv, "close_chat_window", {title.value()}).truthy();
            // The close is a message the window handles in its own time (a window whose thread
            // hangs never does): it counts only once the window was seen gone, within a bounded
            // wait, so that what the caller does next (opening the chat again for a listener)
            // meets no window on its way out. A listing of the windows that fails is made again
            // at the next look.
            const host::Object named =   // a driver of another make may not tell: its answer stands
                host::call(host::import_attr("builtins", "getattr"), {drv.value(), "_chat_windows_named", nullptr});
            if (!closed || !title.is_str() || named.is_none()) return closed;
            const host::Object name = host::call_method(title, "strip", {});
            auto& clock = platform::backend().clock();
            const double deadline = clock.now() + kCloseWaitSec;
            bool told = false;
            bool listed = false;   // some look listed the windows
            for (;;) {
                try {
                    const bool there = host::call(named, {name.value()}).truthy();
                    listed = true;
                    if (!there) return true;
                } catch (...) {
                    host::rethrow_if_interrupt();
                    if (!told) {
                        told = true;
                        logger().warning("[close_chat_window] 等子窗口 %r 关掉时读不出窗口列表：%s，稍后再看",
                                         {name.value(), host::exception_value()});
                    }
                }
                if (clock.now() >= deadline) break;
                host::interruptible_sleep(kClosePollSec);
            }
            if (listed)
                logger().warning("[close_chat_window] 子窗口 %r 收到关闭请求后等了 %.1fs 仍未关闭（窗口可能卡住了），"
                                 "未关闭",
                                 {name.value(), kCloseWaitSec});
            else
                logger().warning("[close_chat_window] 子窗口 %r 收到关闭请求后 %.1fs 内一直读不出窗口列表，"
                                 "看不到它关掉了没有，按未关闭算",
                                 {name.value(), kCloseWaitSec});
            return false;
        });
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("关闭子窗口 %r 失败：%s", {title.value(), host::exception_value()});
        return false;
    }
}

bool Facade::wait_own_child_window(const host::Object& title) {
    const host::Object drv = driver();
    const Text wanted = title.as_text().value_or(Text());
    auto& clock = platform::backend().clock();
    const double deadline = clock.now() + kOwnWindowWaitSec;
    for (;;) {
        try {
            const auto w = host::element_of(
                host::call_method(drv, "find_chat_subwindow", {title.value()}, {{"timeout_sec", kOwnWindowWaitSec}}));
            if (w && core::driver::is_own_chat_window(*w, wanted)) return true;
        } catch (...) {
            host::rethrow_if_interrupt();   // a window closing under the lookup: look again
        }
        if (clock.now() >= deadline) return false;
        host::interruptible_sleep(kOwnWindowPollSec);
    }
}

}  // namespace pellix::core::wechat
