// Closing a pop-out chat window, the chat's own (its trimmed name equal to the title): WM_CLOSE
// posted to its cached or found handle, the Window pattern only when no handle is known or posting
// raised. Fire-and-forget: true means that the close request was delivered, not that the window is
// gone. The window's input box and message list leave their caches with the request.
#include <algorithm>

#include "core/driver/driver.h"
#include "core/driver/edit_cache.h"
#include "core/message/convo_seek.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

constexpr std::uint32_t WM_CLOSE = 0x0010;

unsigned long long decimal(Handle h) { return static_cast<unsigned long long>(h); }

}  // namespace

bool WeChatDriver::close_chat_window(const std::optional<Text>& title_arg) {
    const Text title = host::str_strip(title_arg.value_or(Text()));
    if (title.empty()) return false;

    std::optional<Element> win;
    std::optional<Handle> hwnd;
    // The cached handle is tested as a hit of the lookup is: a pop-out closed by hand (and maybe
    // opened again under a new handle) leaves a dead handle, or one that another window has
    // taken. Such an entry is dropped and the windows are walked.
    std::optional<ChildWindowEntry> entry;
    try {
        entry = cache_lookup(title);
    } catch (...) {
        host::rethrow_if_interrupt();   // a test that failed vouches for nothing: walk the windows
    }
    if (entry) {
        win = entry->window;
        if (entry->hwnd != 0) hwnd = entry->hwnd;
    }
    // A live cached handle needs no window walk and no UI Automation call (only the chat's own
    // window is ever cached).
    if (!hwnd) {
        std::optional<Handle> found;
        try {
            // Only the chat's own window: one whose name merely holds the title is another chat's
            // ("Dev Ops" for "Dev"), and may be that chat's listener's.
            const auto hit = find_child_window(title);
            if (hit && hit->exact) found = hit->hwnd;
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.exception("[close_chat_window] 查找子窗口异常: %s", {host::exception_value()});
        }
        if (found) {
            hwnd = *found;
            if (!win) {
                // Made only to serve the pattern fallback, and kept only when it exists now.
                try {
                    auto e = platform::backend().uia().element_from_handle(*found);
                    if (e && platform::helpers::exists(*e, 0, 0)) win = e;
                } catch (...) {
                    host::rethrow_if_interrupt();
                }
            }
        }
    }

    if (!win && !hwnd) {
        log_.debug("[close_chat_window] 未找到聊天子窗口: %r", {title});
        clear_child_window_cache(std::nullopt, title);
        return false;
    }
    const bool delivered = close_window_raw(win, hwnd);
    // A handle that names no window any more (the pop-out closed since the test) leaves nothing to
    // close: its entry goes, as when nothing was found, so that it does not fail every later call.
    if (delivered || (hwnd && !deskkit::may_be_window(*hwnd))) clear_child_window_cache(std::nullopt, title);
    return delivered;
}

bool WeChatDriver::close_window_raw(const std::optional<Element>& win, std::optional<Handle> hwnd) const {
    // A pop-out asked to close keeps nothing in the caches by window (a window that stays finds
    // its elements again).
    const auto closing = [&] {
        if (hwnd && *hwnd != 0) {
            edit_cache().erase(*hwnd);
            convo_seek::timeline_cache().erase(*hwnd);
            convo_seek::chat_lists().erase(*hwnd);
        }
        return true;
    };
    if (hwnd && *hwnd != 0) {
        try {
            if (platform::backend().windows().post_message(*hwnd, WM_CLOSE, 0, 0)) {
                log_.debug("[_close_window_raw] PostMessageW(WM_CLOSE) 已投递, hwnd=%s", {decimal(*hwnd)});
                return closing();
            }
            log_.warning("[_close_window_raw] PostMessageW 发送失败, hwnd=%s", {decimal(*hwnd)});
            return false;
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.exception("[_close_window_raw] PostMessageW 调用异常: %s", {host::exception_value()});
        }
    }
    if (!win) return false;
    auto& uia = platform::backend().uia();
    std::optional<platform::Pattern> pattern;
    try {
        pattern = uia.pattern(*win, platform::PatternKind::Window);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!pattern) return false;
    try {
        uia.window_close(*pattern);
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.warning("[_close_window_raw] WindowPattern.Close 失败: %s", {host::exception_value()});
        return false;
    }
    log_.debug("[_close_window_raw] 使用 WindowPattern.Close() 成功");
    return closing();
}

}  // namespace pellix::core::driver
