// Opening and closing a chat's pop-out window, each under SEND_GATE (as pellix.wechat holds it)
// for the whole driver call.
#include "core/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"

namespace pellix::core::wechat {

bool Facade::open_or_focus_child_window(const host::Object& title) {
    try {
        const host::Object drv = driver();
        return with_send_gate(
            [&] { return host::call_method(drv, "ensure_chat_window_open_fast", {title.value()}).truthy(); });
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("打开/聚焦子窗口 %r 失败：%s", {title.value(), host::exception_value()});
        return false;
    }
}

bool Facade::close_chat_window(const host::Object& title) {
    const host::Object drv = driver();
    return with_send_gate([&] { return host::call_method(drv, "close_chat_window", {title.value()}).truthy(); });
}

}  // namespace pellix::core::wechat
