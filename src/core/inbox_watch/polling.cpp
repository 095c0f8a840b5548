// A listener's passes in a row, and what ends them. A stop ends them. An error of a pass does not:
// the client's UI fails now and then (a list that cannot be listed, a name read that fails for a
// moment), so the first failing pass of a run is logged with the chat, and the next pass tries
// again from the same boundary. A window that fails its liveness test is looked up again; only a
// window gone for good ends the listener, with a line that says so.
//
// The rule for a window gone: the chat's own pop-out (the driver's lookup, its trimmed name equal
// to the title) is looked for once per poll interval for up to WINDOW_REFIND_SEC, as binding looks
// for it. The same window (its test failed for a moment): the listener goes on as it was. Another
// pop-out of the chat (the user opened it again): the listener binds it and goes on there after the
// last messages it had handled, found by what they say in their order (its items are new elements
// whose keys mean nothing to the boundary): what arrived meanwhile is delivered. Only when they are
// not in the new window's list does it take a fresh starting point, with a line. None within the
// time: the listener ends.
#include <exception>

#include "core/deskkit/deskkit.h"
#include "core/inbox_watch/inbox_watch.h"
#include "host/errors.h"
#include "platform/backend.h"

namespace pellix::core::inbox_watch {

void Listener::poll_until_stopped(const host::Object& reply_fn) {
    while (!stop_requested() && !interpreter_exiting()) {
        const PassOutcome outcome = attempt([&] { return one_pass(reply_fn); });
        if (outcome == PassOutcome::Stopped) return;
        if (outcome == PassOutcome::WindowGone) {
            if (!window_found_again()) return;
            continue;   // the next pass at once, as after binding
        }
        Resting between_passes(*this);
        sleep_poll();
    }
}

Listener::PassOutcome Listener::attempt(const std::function<PassOutcome()>& step) {
    std::exception_ptr error;
    try {
        const PassOutcome outcome = step();
        if (outcome != PassOutcome::WindowGone) failing_ = false;
        return outcome;
    } catch (...) {
        host::rethrow_if_interrupt();
        error = std::current_exception();
    }
    // A read of a window that closed meanwhile fails: that is the window's end, not an error.
    if (!deskkit::is_alive(win())) return PassOutcome::WindowGone;
    if (!failing_)
        logger().log("warning", "[%s] 本轮监听出错，下一轮重试：%s", {title(), host::exception_value(error)}, error);
    failing_ = true;
    return PassOutcome::Failed;
}

std::optional<Element> Listener::look_up_own_window() {
    auto& clock = platform::backend().clock();
    const double until = clock.now() + WINDOW_REFIND_SEC;
    for (;;) {
        // A read of the lookup that fails (a name read, for a moment) finds nothing this time.
        const auto found = host::guarded([&] { return find_own_window(); }, std::optional<Element>());
        if (found && deskkit::is_alive(found)) return found;
        if (clock.now() >= until || stop_requested() || interpreter_exiting()) return std::nullopt;
        sleep_poll();
    }
}

bool Listener::window_found_again() {
    const auto old = win();
    const auto found = look_up_own_window();
    if (stop_requested() || interpreter_exiting()) return false;
    if (!found) {
        logger().error("[%s] 聊天子窗口已关闭，未能重新找到，监听结束", {title()});
        return false;
    }
    if (old && same_item(*found, *old)) return true;
    set_win(found);
    try {
        deskkit::lock_window_width(*found, static_cast<int>(constant_int("TARGET_WIN_WIDTH", TARGET_WIN_WIDTH)));
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    list_.reset();
    const Handle now = deskkit::get_hwnd_from_ctrl(*found);
    resume_from_ = read_up_to(*this);
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        has_starting_point_ = false;   // the next pass goes on in this window
    }
    // The echoes of replies typed into the old window show in the new one.
    expect_echoes_in(now);
    logger().info("[%s] 聊天子窗口已重新打开，在新窗口中继续监听", {title()});
    return true;
}

void Listener::start_over_in(const Element& win, const char* not_found_line) {
    // A list that cannot be read raises, and the next pass tries again.
    if (go_on_after(win, resume_from_)) {
        resume_from_ = Place();
        return;
    }
    take_starting_point(win);
    resume_from_ = Place();
    logger().warning(not_found_line, {title()});
}

void Listener::take_first_start(const Element& win) {
    resume_from_ = further(resume_from_, take_start_from());
    if (!resume_from_.known()) take_starting_point(win);
    else start_over_in(win, "[%s] 聊天子窗口中找不到交接时最后读到的消息，从当前最新的消息开始监听");
}

}  // namespace pellix::core::inbox_watch
