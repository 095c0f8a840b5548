// Opening a chat in a pop-out window, the quick road: when the pop-out is not known yet, paste the
// chat's name into the main window's search box and press Enter (the client then lists the chat
// in its session list), double-click the chat's row, and confirm the pop-out with one lookup.
#include "core/input/copytray.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

bool WeChatDriver::ensure_chat_window_open_fast(const std::optional<Text>& name_arg, bool fuzzy) {
    set_last_entered_chat(std::nullopt);
    if (!name_arg || name_arg->empty()) return false;
    const Text name = host::str_strip(*name_arg);

    // Only the chat's own window counts as open: one whose name merely contains the title may be
    // another chat's ("Ann (2)" for "Ann"), so the chat is opened through the search then.
    if (find_chat_window(name, true)) return true;

    ensure_main_window();
    focus_main();
    pause(0.1);

    std::optional<Element> edit;
    try {
        edit = ensure_search_edit();
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("[ensure_chat_window_open_fast] _ensure_search_edit 异常：%r", {host::exception_value()});
        return false;
    }
    bool alive = false;
    try {
        alive = platform::helpers::exists(*edit, 0, 0);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!alive) {
        log_.warning("[ensure_chat_window_open_fast] 搜索输入框 edit 已失效（Exists=False）");
        return false;
    }

    try {
        typepost::focus_control(edit);
        pause(0.02);
        {
            // From the clipboard write to the paste nobody else may change the clipboard; the
            // wait for the lock comes before the foreground test, which must be the last word
            // before the first key.
            InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
            // Keys go to whatever window is in front: the main window must be (a pop-out in
            // front would take the name as a message, another program its Ctrl+A and Backspace).
            Handle fg = 0;
            if (!keys_reach_main(true, &fg)) {
                log_.error("[ensure_chat_window_open_fast] 微信主窗不在前台（fg=0x%X），未输入会话名：%r",
                           {static_cast<unsigned long long>(fg), name});
                return false;
            }
            typepost::send_ctrl_a_then_backspace();
            pause(0.02);
            // A failed write would paste (and Enter would confirm) whatever the clipboard held.
            if (!typepost::set_clipboard_text(name)) {
                log_.error("[ensure_chat_window_open_fast] 写入剪贴板失败，未粘贴会话名：%r", {name});
                return false;
            }
            if (!main_in_front(&fg)) {   // another program may have come to the front since the clear
                log_.error("[ensure_chat_window_open_fast] 微信主窗不在前台（fg=0x%X），未输入会话名：%r",
                           {static_cast<unsigned long long>(fg), name});
                return false;
            }
            typepost::send_ctrl_v();
        }
        pause(0.04);
        // Another window may have come to the front since the paste: Enter must not reach it.
        Handle fg = 0;
        if (!keys_reach_main(true, &fg)) {
            log_.error("[ensure_chat_window_open_fast] 微信主窗不在前台（fg=0x%X），未按回车：%r",
                       {static_cast<unsigned long long>(fg), name});
            return false;
        }
        typepost::send_enter();
        pause(0.04);
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("[ensure_chat_window_open_fast] 搜索框输入/回车过程异常：%r", {host::exception_value()});
        return false;
    }

    pause(0.2);
    auto item = find_session_item(name, fuzzy);
    if (!item) {
        log_.debug("[ensure_chat_window_open_fast] find_session_item 未找到会话项：%r (fuzzy=%s)", {name, fuzzy});
        return false;
    }
    set_last_entered_chat(session_row_title(*item));   // read before the click rebuilds the rows
    if (!activate_session_item(item, hwnd())) {
        log_.warning("[ensure_chat_window_open_fast] activate_session_item 失败，会话：%r", {name});
        return false;
    }
    pause(0.05);
    // The chat's own window first; a containing one confirms a client that decorates the name.
    if (find_chat_subwindow(name)) return true;
    log_.warning("[ensure_chat_window_open_fast] ❌ 双击后仍未找到聊天子窗：%r", {name});
    return false;
}

}  // namespace pellix::core::driver
