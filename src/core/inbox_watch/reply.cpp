// Replies into a chat pop-out: the input box (found breadth-first and kept per window in the
// driver's input-box cache), the text written through its Value pattern or typed literally, a file
// list pasted under the clipboard lock, Enter (posted when the key string fails) and the wait for
// the box to empty; and the reply function of a listener, which registers the echo it expects
// before sending and withdraws it when the reply fails before Enter. A reply function outlives its
// listener's run: once the listener is replaced it answers for the one that listens to the chat
// now, and once it is stopped (with no successor) it types nothing.
//
// A reply brings its pop-out to the front and types into it, so the whole attempt holds SEND_GATE,
// like a facade send: otherwise it takes the screen from a send in progress, and the send's keys
// land in this chat. Replies are answers inside a chat, not sends: they are not paced.
#include <deque>

#include "core/input/copytray.h"
#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "core/inbox_watch/inbox_watch.h"
#include "core/input/send_gate.h"
#include "host/errors.h"
#include "host/log.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::inbox_watch {

namespace {

using platform::PatternKind;
namespace helpers = platform::helpers;

platform::Uia& uia() { return platform::backend().uia(); }
double now() { return platform::backend().clock().now(); }
void pause(double seconds) { host::interruptible_sleep(seconds); }

// Posts key down, then (only after it went) key up; true when both went.
bool post_enter_to(Handle h) {
    auto& windows = platform::backend().windows();
    if (!windows.post_message(h, WM_KEYDOWN, VK_RETURN, 0)) return false;
    return windows.post_message(h, WM_KEYUP, VK_RETURN, 0);
}

// The cleaned path of a file reply: blanks, then double quotes, then blanks removed at both ends.
Text clean_path(const Text& content) {
    Text p = host::str_strip(content);
    std::size_t b = 0, e = p.size();
    while (b < e && p[b] == u'"') ++b;
    while (e > b && p[e - 1] == u'"') --e;
    return host::str_strip(p.substr(b, e - b));
}

// The platform's test: a path holding U+0000 names nothing (the system would read it only up to
// that unit), and a host path's undecodable bytes are read as the host wrote them.
bool is_regular_file(const Text& path) { return platform::backend().files().is_regular_file(path); }

}  // namespace

// ---------------------------------------------------------------- the input box

std::optional<Element> find_chat_edit(const Element& win, Handle hwnd) {
    if (hwnd != 0) {
        if (auto cached = edit_cache().find(hwnd)) {
            bool ok = false;
            try {
                if (helpers::exists(*cached, 0.0, 0.0)) {
                    const auto r = uia().bounding_rectangle(*cached).value_or(platform::Rect{});
                    ok = r.right - r.left > 0;
                }
            } catch (...) {
                host::rethrow_if_interrupt();
                ok = false;
            }
            if (ok) return cached;
            edit_cache().erase(hwnd);
        }
    }
    std::deque<Element> queue{win};
    int count = 0;
    while (!queue.empty() && count < EDIT_SEARCH_NODES) {
        Element node = queue.front();
        queue.pop_front();
        ++count;
        // A failed read of the control type ends the search with its error (only absence is "").
        if (uia().control_type_name(node).value_or(Text()) == u"EditControl") {
            if (hwnd != 0) edit_cache().store(hwnd, node);
            return node;
        }
        try {
            for (auto& child : uia().children(node)) queue.push_back(std::move(child));
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    return std::nullopt;
}

std::optional<Text> read_box(const Element& edit) { return driver::read_edit_text(edit); }

std::optional<bool> wait_box_cleared(const Element& edit, double timeout) {
    const double deadline = now() + timeout;
    while (true) {
        auto text = read_box(edit);
        if (!text) return std::nullopt;
        if (host::str_strip(*text).empty()) return true;
        if (now() >= deadline) return false;
        pause(0.005);
    }
}

bool post_enter(const Element& edit, Handle hwnd) {
    InterruptibleLockGuard gate(send_gate::SEND_GATE());
    try {
        const Handle h = uia().native_window_handle(edit).value_or(0);
        if (h != 0 && post_enter_to(h)) return true;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (hwnd != 0) {
        try {
            return post_enter_to(hwnd);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    return false;
}

namespace {

// Enter as posted key messages after the key string failed: when none could be posted, Enter never
// reached the chat, and the reply counts as failed before it.
ReplyOutcome posted_enter(const Element& edit, Handle hwnd) {
    const bool posted = post_enter(edit, hwnd);
    return {posted, posted};
}

}  // namespace

ReplyOutcome send_text_fast(const Element& win, const Element& edit, Handle hwnd, const Text& content) {
    const Text text = host::str_rstrip(content);
    if (text.empty()) return {};
    InterruptibleLockGuard gate(send_gate::SEND_GATE());
    bool ok = false;
    try {
        if (auto value = uia().pattern(edit, PatternKind::Value)) {
            uia().value_set(*value, text);
            ok = driver::box_has_text(read_box(edit), text);
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        ok = false;
    }
    if (!ok) {
        try {
            uia().set_focus(edit);
        } catch (...) {
            host::rethrow_if_interrupt();
            try {
                uia().set_focus(win);
            } catch (...) {
                host::rethrow_if_interrupt();
            }
        }
        try {
            helpers::send_keys(edit, u"{Ctrl}a{Back}", 0.0);
            // The caller's text is typed as it stands: "{Enter}" or "^a" in it are characters.
            helpers::type_literal(edit, text, 0.0);
        } catch (...) {
            host::rethrow_if_interrupt();
            return {};
        }
    }
    try {
        helpers::send_keys(edit, u"{Enter}", 0.0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return posted_enter(edit, hwnd);
    }
    auto cleared = wait_box_cleared(edit, 0.3);
    if (!cleared || *cleared) return {true, true};
    logger().debug("[reply] 回车后输入框仍有内容，补按一次回车");
    try {
        helpers::send_keys(edit, u"{Enter}", 0.0);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    cleared = wait_box_cleared(edit, 1.0);
    if (!cleared || *cleared) return {true, true};
    logger().warning("[reply] 失败原因=按了两次回车，输入框里的文字仍未发出，残留=%r",
                     {host::str_head(read_box(edit).value_or(Text()), 40)});
    return {false, true};
}

ReplyOutcome reply_enter_only(const std::optional<Element>& win, const std::optional<Text>& content, const Text& mode) {
    if (!win || !content) return {};
    // The window is tested once the screen is ours: it may have closed while the gate was busy.
    InterruptibleLockGuard gate(send_gate::SEND_GATE());
    if (!deskkit::is_alive(win)) return {};
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(*win);
    if (hwnd != 0) settle_in_front(hwnd);
    if (mode != u"file") {
        auto edit = find_chat_edit(*win, hwnd);
        if (!edit) {
            logger().warning("[reply] 未找到 Edit 输入框");
            return {};
        }
        return send_text_fast(*win, *edit, hwnd, *content);
    }

    const Text path = clean_path(*content);
    if (!is_regular_file(path)) {
        logger().error("[reply] 文件不存在: %s", {path});
        return {};
    }
    {
        // The file list is written and pasted under the clipboard lock, so that an automatic save
        // cannot replace it in between (which would send the other party's file back).
        InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
        if (!copytray::set_clipboard_files({path})) {
            logger().error("[reply] 设置文件剪贴板失败");
            return {};
        }
        pause(0.05);
        auto edit = find_chat_edit(*win, hwnd);
        if (!edit) {
            logger().warning("[reply] 未找到 Edit 输入框");
            return {};
        }
        try {
            uia().set_focus(*edit);
        } catch (...) {
            host::rethrow_if_interrupt();
            try {
                uia().set_focus(*win);
                pause(0.03);
                uia().set_focus(*edit);
            } catch (...) {
                host::rethrow_if_interrupt();
                logger().warning("[reply] 无法聚焦 Edit 输入框");
                return {};
            }
        }
        pause(0.05);
        try {
            helpers::send_keys(*edit, u"{Ctrl}v");
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("[reply] Edit 发送 Ctrl+V 失败: %s", {host::exception_value()});
            return {};
        }
        pause(0.05);
        try {
            helpers::send_keys(*edit, u"{Enter}");
            return {true, true};
        } catch (...) {
            host::rethrow_if_interrupt();
            return posted_enter(*edit, hwnd);
        }
    }
}

// ---------------------------------------------------------------- the reply function

bool Listener::reply(const std::optional<Text>& content, const std::optional<Text>& mode) {
    const auto own = win();
    if (!own || !deskkit::is_alive(own)) return false;
    if (!content || host::str_strip(*content).empty()) return false;
    Text m = mode.value_or(Text());
    m = m.empty() ? Text(u"text") : host::str_lower(host::str_strip(m));
    if (m.empty()) m = u"text";

    const Text send_mode = (m == u"file" || m == u"image") ? Text(u"file") : Text(u"text");
    InterruptibleLockGuard gate(send_gate::SEND_GATE());
    // Tested once the screen is ours: a stop_listen() waits for the screen after its stop
    // requests, so a reply that passed this test is typed before it returns, and none after.
    const std::shared_ptr<Listener> home = echo_home();
    if (home->stop_requested()) {
        logger().warning("[%s] reply 未发送：该聊天的监听已停止", {title()});
        return false;
    }
    // A replaced listener's reply goes into the chat as its successor listens to it.
    std::optional<Element> w = home->win();
    if (!w) w = own;
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(*w);
    std::vector<std::uint64_t> ids;
    auto mark = [&](const Text& token, const Text& kind) {
        if (auto id = expect_echo(hwnd, token, kind)) ids.push_back(id);
    };
    if (m == u"file") {
        const Text base = path_base_name(host::str_strip(*content));
        mark(base.empty() ? Text(u"文件") : Text(u"文件|") + base, u"file");
        mark(u"文件", u"file");
    } else if (m == u"image") {
        mark(u"图片", u"image");
    } else {
        mark(echo_token_for_send(m, *content), u"text");
    }
    ReplyOutcome out;
    try {
        out = reply_enter_only(w, content, send_mode);
    } catch (...) {
        // An error before Enter leaves nothing to echo; the error itself reaches the caller.
        withdraw_recent_sent(ids);
        throw;
    }
    if (!out.sent && !out.enter_reached)
        withdraw_recent_sent(ids);
    else
        note_replied(ids);
    return out.sent;
}

}  // namespace pellix::core::inbox_watch
