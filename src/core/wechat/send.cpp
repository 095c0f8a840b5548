// Sends: pacing outside every lock, one driver attempt at a time under SEND_GATE, mark_send_done
// after every attempt, further attempts of a text send only where nothing reached the chat, and
// the watcher's notices (before and after each attempt's entry, under SEND_GATE, and after a
// success).
#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "core/input/typepost.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"
#include "host/settings.h"

namespace pellix::core::wechat {

namespace {

// 1 + settings.send_retries, read now with the host's int() (a false value is 0, a negative 0).
long long text_send_attempts() {
    // The host's int() has no upper bound: a count beyond ours already means "until it is sent".
    constexpr long long most = std::numeric_limits<long long>::max();
    const host::Object whole = host::object_of(host::setting_number("send_retries", true));
    const host::Object bounded = host::call(host::import_attr("builtins", "max"), {
        host::call(host::import_attr("builtins", "min"), {whole.value(), most}).value(), 0});
    const long long retries = host::py_int(bounded.value());
    return retries < most ? retries + 1 : retries;
}

// A failed text send may be repeated only when it stopped before the text could leave.
bool repeatable_stage(const host::Object& stage) {
    const auto s = stage.as_text();
    return s && (*s == u"enter_chat" || *s == u"write_input");
}

// One driver call under SEND_GATE, then mark_send_done, also when the call raised; both as
// pellix.wechat holds them now.
template <class Fn>
auto gated_attempt(Fn&& fn) -> decltype(fn()) {
    auto mark_done = [] { host::call(bound_name("mark_send_done"), {}); };
    std::optional<decltype(fn())> result;
    try {
        result.emplace(with_send_gate(fn));
    } catch (...) {
        mark_done();   // an error of its own replaces the driver's, as in a `finally`
        throw;
    }
    mark_done();
    return std::move(*result);
}

void wait_send_interval() { host::call(bound_name("wait_send_interval"), {}); }

// The path as the caller gave it, as a text (a path-like object through os.fspath).
Text path_text(const host::Object& path) {
    if (auto t = path.as_text()) return *t;
    if (path.is_none()) return Text();
    return host::call(host::import_attr("os", "fspath"), {path.value()}).as_text().value_or(Text());
}

// The chat the driver entered for its last send, when it says (a driver of another make may not).
host::Object entered_chat(const host::Object& drv) {
    try {
        return host::call(host::import_attr("builtins", "getattr"), {drv.value(), "last_entered_chat", nullptr});
    } catch (...) {
        host::rethrow_if_interrupt();
        return host::Object();
    }
}

}  // namespace

// A send's item in a chat that a listener reads is the caller's own: registered before the send
// (an echo read before the send returns is met) with the listeners of every chat the search may
// enter for the target, kept afterwards only by those of the chat the driver entered, and
// registered late with that chat's listeners that were not told (none expected it, or they were
// added while the send waited for the screen).
template <class Send>
bool Facade::send_with_own_echoes(const host::Object& drv, const host::Object& target, const char* mode,
                                  const host::Object& content, Send&& send) {
    OwnEchoes echoes = expect_own_echoes(target, mode, content);
    bool ok = false, reached = false;
    try {
        std::tie(ok, reached) = send();
    } catch (...) {
        echoes.done(false);
        throw;
    }
    const host::Object entered = entered_chat(drv);
    if (entered.is_str()) {
        const Text chat = entered.as_text().value_or(Text());
        echoes.keep_only(chat);
        if (reached) tell_listeners_added_since(echoes, entered);
    }
    echoes.done(reached);
    return ok;
}

bool Facade::send_message(const host::Object& self, const host::Object& target, const host::Object& text,
                          const host::Object& wait_seconds) {
    try {
        const long long attempts = text_send_attempts();
        const host::Object drv = driver();
        const host::Kwargs kwargs{{"chat_name", target.value()},
                                  {"text", text.value()},
                                  {"strict", false},
                                  {"wait_child_sec", wait_seconds.value()},
                                  {"wait_btn_sec", SEND_WAIT_BTN_SEC}};
        bool sent = false;
        for (long long n = 1; n <= attempts; ++n) {
            wait_send_interval();
            host::Object stage;
            sent = gated_attempt([&] {
                notify_watcher_before_entering(target);
                const bool ok = send_with_own_echoes(drv, target, "text", text, [&] {
                    const bool done = host::call_method(drv, "send_text_to_chat", {}, kwargs).truthy();
                    // A driver that has made no text send yet has no stage at all.
                    if (!done) stage = host::call(host::import_attr("builtins", "getattr"),
                                                  {drv.value(), "last_send_fail_stage", nullptr});
                    return std::make_pair(done, done || !repeatable_stage(stage));
                });
                notify_watcher_entered(drv);
                // Still holding the screen: a listener that takes the chat next is handed this send
                // among the caller's own.
                if (ok)
                    host::call_method(self, "_notify_watcher_after_send", {target.value()}, {{"reply_text", text.value()}});
                return ok;
            });
            if (sent || !repeatable_stage(stage) || n >= attempts) break;
            logger().warning("[send_message] 第 %d 次没发出去（卡在 %s），重新走一遍发送流程，会话=%r",
                             {n, stage.value(), target.value()});
        }
        return sent;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("[send_message] 发送消息异常：%s", {host::exception_value()});
        return false;
    }
}

bool Facade::send_file(const host::Object& self, const host::Object& target, const host::Object& file_path,
                       const host::Object& wait_seconds) {
    try {
        const host::Object drv = driver();
        wait_send_interval();
        const host::Object path = host::Object::text(path_text(file_path));
        const Text base = typepost::path_base_name(path_text(file_path));
        const bool sent = gated_attempt([&] {
            notify_watcher_before_entering(target);
            const bool ok = send_with_own_echoes(drv, target, "file", path, [&] {
                const bool done = host::call_method(drv, "send_file_to_chat", {},
                                                    {{"chat_name", target.value()},
                                                     {"file_path", file_path.value()},
                                                     {"wait_child_sec", wait_seconds.value()}})
                                      .truthy();
                return std::make_pair(done, done);
            });
            notify_watcher_entered(drv);
            if (ok)
                host::call_method(self, "_notify_watcher_after_send", {target.value()},
                                  {{"reply_kind", "file"}, {"reply_file_basename", base}});
            return ok;
        });
        return sent;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().exception("[send_file] 发送文件异常：%s", {host::exception_value()});
        return false;
    }
}

void Facade::notify_watcher_after_send(const host::Object& target, const host::Object& reply_kind,
                                       const host::Object& reply_text, const host::Object& reply_file_basename) {
    const host::Object watcher = watcher_or_memory();   // while none runs, the next one hears of it
    if (watcher.is_none()) return;
    try {
        host::call_method(watcher, "notify_external_send", {target.value()},
                          {{"reply_kind", reply_kind.value()},
                           {"reply_text", reply_text.value()},
                           {"reply_file_basename", reply_file_basename.value()}});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().debug("[send] 通知监听器失败：%s", {host::exception_value()});
    }
}

}  // namespace pellix::core::wechat
