// Session-list watching through the outside watcher: get_new_message starts one with a callback
// that hands each non-empty batch to the caller, and keeps it (stopping the one kept before);
// stop_new_message_listen stops it.
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"

namespace pellix::core::wechat {

void forward_new_messages(const host::Object& on_new, const host::Object& chatwnd, const host::Object& msgs) {
    if (!msgs.truthy()) return;
    try {
        host::call(on_new, {chatwnd.value(), msgs.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("[get_new_message] on_new 回调异常：%r", {host::exception_value()});
    }
}

bool Facade::get_new_message(const host::Object& on_new, const WatchOptions& opts) {
    const host::Object watcher =
        host::call(bound_name("WeixinNewMessage"), {driver().value()},
                   {{"keep_foreground", true},
                    {"click_delay", opts.interval_sec.value()},
                    {"need_nickname", opts.need_nickname.value()},
                    {"recv_image", opts.auto_save_image.value()},
                    {"recv_file", opts.auto_save_file.value()},
                    {"include_muted", opts.include_muted.value()},
                    {"file_ready_tries", opts.file_ready_tries.value()},
                    {"file_ready_interval", opts.file_ready_interval.value()}});
    const host::Object handle = host::call(bound_name("_NewMessageHandler"), {on_new.value()});
    host::call_method(watcher, "start_watch", {handle.value()}, {{"interval_sec", opts.interval_sec.value()}});
    // The watcher kept before is stopped: nothing else could reach it any more.
    const host::Object previous = exchange_newmsg_watcher(watcher);
    if (!previous.is_none() && previous.ref() != watcher.ref())
        stop_watcher(previous, "[get_new_message] 停止旧监听异常: %r");
    return true;
}

void Facade::notify_watcher_before_send(const host::Object& target) {
    const host::Object watcher = newmsg_watcher();
    if (watcher.is_none()) return;
    try {
        const host::Object notice =
            host::call(host::import_attr("builtins", "getattr"), {watcher.value(), "before_external_send", nullptr});
        if (!notice.is_none()) host::call(notice, {target.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[send] 通知监听器失败：%s", {host::exception_value()});
    }
}

void Facade::stop_watcher(const host::Object& watcher, const char* failure_line) {
    try {
        host::call_method(watcher, "stop_watch", {});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception(failure_line, {host::exception_value()});
    }
}

void Facade::stop_new_message_listen() {
    // Taken out before it is stopped: a watcher started meanwhile by another thread stays kept,
    // and finds nothing of this one's to stop.
    const host::Object watcher = exchange_newmsg_watcher(host::Object());
    if (watcher.is_none()) return;
    stop_watcher(watcher, "[stop_new_message_listen] 停止监听异常: %r");
}

}  // namespace pellix::core::wechat
