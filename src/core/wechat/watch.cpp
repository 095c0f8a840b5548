// Session-list watching through the outside watcher: get_new_message starts one with a callback
// that hands each non-empty batch to the caller, and keeps it as the process's (stopping the one
// that ran before, which hands over to it, with a line: a warning where another facade had started
// that one); stop_new_message_listen stops the facade's own.
#include "core/input/own_items.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"
#include "host/threads.h"

namespace pellix::core::wechat {

void forward_new_messages(const host::Object& on_new, const host::Object& chatwnd, const host::Object& msgs) {
    if (!msgs.truthy()) return;
    const host::CallbackScope callback;   // a stop asked from it waits for no thread of the facade
    try {
        host::call(on_new, {chatwnd.value(), msgs.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("[get_new_message] on_new 回调异常：%r", {host::exception_value()});
    }
}

namespace {

// Stops a watcher that is no longer kept; an error is logged with `failure_line`.
void stop_watcher(const host::Object& watcher, const char* failure_line) {
    try {
        // From inside a callback the watcher is only asked to stop: its thread may be waiting for
        // this one. (One of another make is stopped as it stops.)
        const host::Object is_ours = host::call(host::import_attr("builtins", "isinstance"),
                                                {watcher.value(), bound_name("WeixinNewMessage").value()});
        if (host::inside_callback() && is_ours.truthy())
            host::call_method(watcher, "stop_watch", {}, {{"wait", false}});
        else
            host::call_method(watcher, "stop_watch", {});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception(failure_line, {host::exception_value()});
    }
}

// Calls the watcher's method `name` with `arg` when the watcher offers it (a watcher of another make
// may not); its errors are logged at debug level and go no further.
void call_offered(const host::Object& watcher, const char* name, const host::Object& arg, const char* failure_line) {
    try {
        const host::Object method = host::call(host::import_attr("builtins", "getattr"), {watcher.value(), name, nullptr});
        if (!method.is_none()) host::call(method, {arg.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug(failure_line, {host::exception_value()});
    }
}

// `reader` (the watcher, or while none runs the memory the facade keeps for the next one) gives
// `chat` to `listener` (one of another make may not offer it); with `start_from`, the listener, not
// started yet, goes on from what was read there last. Errors are logged at debug level with
// `failure_line`.
void hand_over(const host::Object& reader, const host::Object& chat, const host::Object& listener, bool start_from,
               const char* failure_line) {
    try {
        const host::Object getattr = host::import_attr("builtins", "getattr");
        const host::Object hand = host::call(getattr, {reader.value(), "hand_to_listener", nullptr});
        if (hand.is_none()) return;
        const host::Object from = host::call(hand, {chat.value(), listener.value()});
        const host::Object go_on = start_from ? host::call(getattr, {listener.value(), "_start_from", nullptr})
                                              : host::Object();
        if (from.truthy() && !go_on.is_none()) host::call(go_on, {from.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug(failure_line, {host::exception_value()});
    }
}

}  // namespace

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
    // A watcher that replaces another (this facade's or another's) goes on from what that one has
    // read: neither delivers again what the other read, and a chat either has read is no first
    // visit for the new one. So does one started after a stop, from what the stopped one had
    // learnt, and from what the listeners of every facade gave back to it meanwhile.
    const host::Object kept = running_watcher();
    const host::Object before = kept.is_none() ? watch_memory() : kept;
    if (!before.is_none()) call_offered(watcher, "follow", before, "[get_new_message] 新监听接续旧监听失败：%s");
    try {
        set_watch_memory(host::call(host::import_attr("builtins", "getattr"), {watcher.value(), "memory", nullptr}));
    } catch (...) {
        host::rethrow_if_interrupt();   // a watcher of another make: it hands nothing on
    }
    // The chats the facade's listeners read stay theirs: the watcher never reads them beside them
    // (the watcher refuses those that have ended). They run already: nothing to start from. (Those
    // of the other facades are the memory's readers already: every hand-over went through it.)
    for (const auto& [title, listener] : all_listeners())
        hand_over(watcher, title, listener, false, "[get_new_message] 通知监听器失败：%s");
    host::call_method(watcher, "start_watch", {handle.value()}, {{"interval_sec", opts.interval_sec.value()}});
    // The watcher that ran before is stopped: one client, one watcher. What it still reads and a
    // send announced to it from now on go to the new one.
    const ClientReading::Replaced previous = reading_->replace_watcher(this, watcher);
    if (!previous.watcher.is_none() && !previous.watcher.is(watcher)) {
        if (previous.by_another)
            logger().warning("[get_new_message] 新的监听替换了另一个 Wechat 对象正在运行的监听：那个对象的监听停止，"
                             "它的 on_new 不再收到消息；新监听接着它读过的继续");
        else
            logger().info("[get_new_message] 新的监听替换正在运行的监听：旧监听停止，新监听接着它读过的继续");
        call_offered(previous.watcher, "hand_over", watcher, "[get_new_message] 旧监听交接失败：%s");
        stop_watcher(previous.watcher, "[get_new_message] 停止旧监听异常: %r");
    }
    return true;
}

void Facade::notify_watcher_before_entering(const host::Object& target) {
    if (reading_->watcher_ran()) {
        // The watcher tells only the driver it runs with: this facade's driver counts for the
        // process's watcher too what its openings' pop-outs clear (a driver of another make: nothing).
        try {
            const host::Object runs = host::call(host::import_attr("builtins", "getattr"),
                                                 {driver().value(), "_watcher_runs", nullptr});
            if (!runs.is_none()) host::call(runs, {});
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().debug("[send] 通知监听器失败：%s", {host::exception_value()});
        }
    }
    const host::Object watcher = running_watcher();
    if (watcher.is_none()) return;
    call_offered(watcher, "before_external_send", target, "[send] 通知监听器失败：%s");
}

void Facade::notify_watcher_entered(const host::Object& drv) {
    host::Object chat;
    try {
        chat = host::call(host::import_attr("builtins", "getattr"), {drv.value(), "last_entered_chat", nullptr});
    } catch (...) {
        host::rethrow_if_interrupt();
        chat = host::Object();   // a driver that cannot say which chat it entered
    }
    // What the chat's badge showed right before the entry is owed to the watcher's read; where
    // the driver could not read it, the chat is read from its last message.
    if (notify_watcher_gained(drv, chat) >= 0) return;
    const host::Object watcher = watcher_or_memory();
    if (!watcher.is_none() && chat.is_str()) call_offered(watcher, "after_entering", chat, "[send] 通知监听器失败：%s");
}

void Facade::notify_watcher_opened(const host::Object& chat) {
    const host::Object watcher = watcher_or_memory();
    if (watcher.is_none() || !chat.is_str()) return;
    call_offered(watcher, "opened_pop_out", chat, "[open] 通知监听器失败：%s");
}

long long Facade::notify_watcher_gained(const host::Object& drv, const host::Object& chat) {
    // Taken whether a watcher runs or not, and whatever chat was entered (none: the counts are
    // dropped), as the cleared chats are.
    host::Object gained;
    long long count = -1;
    try {
        const host::Object take = host::call(host::import_attr("builtins", "getattr"), {drv.value(), "_take_badge_gained", nullptr});
        if (take.is_none()) return -1;   // a driver of another make
        gained = host::call(take, {chat.is_str() ? chat.value() : host::Object::text(Text()).value()});
        count = gained.to_int();
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[open] 读取双击间到达的消息数失败：%s", {host::exception_value()});
        return -1;
    }
    const host::Object watcher = watcher_or_memory();
    if (watcher.is_none() || !chat.is_str() || count <= 0) return count;
    try {
        const host::Object owe = host::call(host::import_attr("builtins", "getattr"), {watcher.value(), "owe_read", nullptr});
        if (!owe.is_none()) host::call(owe, {chat.value(), gained.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[open] 通知监听器补读会话失败：%s", {host::exception_value()});
    }
    return count;
}

void Facade::notify_watcher_cleared(const host::Object& drv) {
    // Taken whether a watcher runs or not: what a later watcher would be told must be current.
    host::Object titles;
    try {
        const host::Object take = host::call(host::import_attr("builtins", "getattr"), {drv.value(), "_take_cleared_chats", nullptr});
        if (take.is_none()) return;   // a driver of another make
        titles = host::call(take, {});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[open] 读取被误点的会话失败：%s", {host::exception_value()});
        return;
    }
    const host::Object watcher = watcher_or_memory();
    if (watcher.is_none() || !titles.truthy()) return;
    for (const host::Object& title : titles.elements())
        call_offered(watcher, "owe_read", title, "[open] 通知监听器补读会话失败：%s");
}

void Facade::hand_chat_to_listener(const host::Object& chat, const host::Object& listener) {
    // While no watcher runs, the memory kept for the next one hands the chat over: the listener
    // goes on from where the chat's last reader stopped, and the next watcher takes the chat back
    // from it.
    host::Object reader = watcher_or_memory();
    if (reader.is_none()) reader = memory_for_readers();
    if (!reader.is_none()) hand_over(reader, chat, listener, true, "[listen] 通知监听器失败：%s");
}

host::Object Facade::memory_for_readers() {
    // No watcher has run yet: the memory the first one will follow is made here, so that a
    // listener that ends before it starts gives its place to it.
    host::Object made;
    try {
        made = host::call(host::import_attr("pellix.infra.uia.session_watch.memory", "ChatMemory"), {});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[listen] 建立会话记忆失败：%s", {host::exception_value()});
        return host::Object();
    }
    return reading_->keep_memory(made);   // else another thread made one first
}

void Facade::stop_new_message_listen() {
    // Taken out before it is stopped: a watcher started meanwhile by another thread stays kept,
    // and finds nothing of this one's to stop. One another facade's replaced is stopped already,
    // and that facade's is none of this one's.
    const host::Object watcher = reading_->take_watcher_started_by(this);
    if (watcher.is_none()) return;
    stop_watcher(watcher, "[stop_new_message_listen] 停止监听异常: %r");
}

void renew_client_reading() {
    // the sends whose items a list was yet to show went to the client before
    own_items::AwaitedSend::forget_all();
    const host::Object watcher = ClientReading::forget();
    if (!watcher.is_none()) stop_watcher(watcher, "[reset] 停止监听异常: %r");
}

}  // namespace pellix::core::wechat
