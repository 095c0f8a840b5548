// A pop-out an opening asked the client for and did not take (the opening gave up before a slow
// client showed it, or confirmed another window): once it appears it stays open with nobody
// reading it, and the client shows no badge for its chat meanwhile. It is closed again, unless it
// was open before the opening or a listener holds it. A running watcher looks for it at its scans,
// for as long as a pop-out may still come, and reads the chat once it is closed; without one the
// caller's thread looks for a while before the opening returns, holding no lock but for the close.
#include <algorithm>

#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/pycall.h"
#include "host/sleep.h"
#include "platform/backend.h"

namespace pellix::core::wechat {

namespace {

constexpr double kLookSec = 2.0;    // as long as the watcher gives a double-clicked row's pop-out
constexpr double kCloseSec = 0.5;   // as long as the watcher gives a closed pop-out to go
constexpr double kPollSec = 0.1;

host::Object attribute(const host::Object& obj, const char* name) {
    return host::call(host::import_attr("builtins", "getattr"), {obj.value(), name, nullptr});
}

// Whether the driver has handed the window out (a listener bound it, an opening confirmed it).
bool handed_out(const host::Object& drv, platform::Handle hwnd) {
    for (const auto& [title, entry] : attribute(drv, "_child_window_cache").items())
        if (static_cast<platform::Handle>(entry.get("hwnd").to_int()) == hwnd) return true;
    return false;
}

// One pop-out looked for: what was asked, and the window closed (0 until one is) and when.
struct Looked {
    Facade::PopOutAsked asked;
    platform::Handle closed = 0;
    double closed_at = 0;
};

// Closes the pop-out looked for once it has appeared, if nobody took it; true once there is
// nothing more to wait for (the window closed has gone, or a listener took it).
bool closed_if_come(const host::Object& drv, Looked& look) {
    const Facade::PopOutAsked& asked = look.asked;
    if (look.closed) return host::call_method(drv, "_get_pid", {static_cast<unsigned long long>(look.closed)}).to_int() == 0;
    for (const host::Object& found : host::call_method(drv, "_chat_windows_named", {asked.chat.value()}).elements()) {
        const std::vector<host::Object> pair = found.elements();
        const auto hwnd = static_cast<platform::Handle>(pair.at(0).to_int());
        if (std::find(asked.before.begin(), asked.before.end(), hwnd) != asked.before.end()) continue;
        return with_send_gate([&] {
            if (handed_out(drv, hwnd)) return true;
            if (!host::call_method(drv, "_close_window_raw", {pair.at(1).value(), static_cast<unsigned long long>(hwnd)})
                     .truthy())
                return false;   // tried again at the next look
            logger().info("[open] 会话 %r 的子窗口在打开失败后才出现，没有谁用它，关掉它", {asked.chat.value()});
            look.closed = hwnd;
            look.closed_at = platform::backend().clock().now();
            return false;
        });
    }
    return false;
}

}  // namespace

std::vector<platform::Handle> Facade::windows_now() {
    try {
        return platform::backend().windows().enum_windows();
    } catch (...) {
        host::rethrow_if_interrupt();
        return {};   // unknown: any pop-out of the chat that comes counts as the opening's
    }
}

void Facade::pop_outs_not_taken(std::vector<PopOutAsked> asked) {
    const host::Object watcher = running_watcher();
    std::vector<PopOutAsked> left;
    for (PopOutAsked& a : asked) {
        if (!watcher.is_none()) {
            try {
                const host::Object look = attribute(watcher, "pop_out_not_taken");
                host::Value::List before;
                for (platform::Handle h : a.before) before.emplace_back(static_cast<unsigned long long>(h));
                if (!look.is_none() && host::call(look, {a.chat.value(), host::Value(std::move(before))}).truthy())
                    continue;
            } catch (...) {
                host::rethrow_if_interrupt();
                logger().debug("[open] 通知监听器失败：%s", {host::exception_value()});
            }
        }
        left.push_back(std::move(a));
    }
    if (left.empty()) return;
    const host::Object drv = driver();
    auto& clock = platform::backend().clock();
    const double deadline = clock.now() + kLookSec;
    std::vector<Looked> looking;
    for (PopOutAsked& a : left) looking.push_back(Looked{std::move(a)});
    for (;;) {
        std::vector<Looked> still;
        for (Looked& look : looking) {
            bool done = false;
            try {
                done = closed_if_come(drv, look);
            } catch (...) {
                host::rethrow_if_interrupt();   // a window gone meanwhile: look again
            }
            if (!done) still.push_back(std::move(look));
        }
        looking.swap(still);
        if (looking.empty()) return;
        double until = deadline;   // a window closed late is given its time to go
        for (const Looked& look : looking)
            if (look.closed) until = std::max(until, look.closed_at + kCloseSec);
        if (clock.now() >= until) break;
        host::interruptible_sleep(kPollSec);
    }
    for (const Looked& look : looking)
        if (look.closed)
            logger().warning("[open] 会话 %r 晚开的子窗口没有关掉（hwnd=%s）", {look.asked.chat.value(),
                                                                              static_cast<unsigned long long>(look.closed)});
}

}  // namespace pellix::core::wechat
