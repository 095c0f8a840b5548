// Replies into a chat pop-out: the input box (found breadth-first and kept per window in the
// driver's input-box cache), the text written through its Value pattern or typed literally into the
// emptied box, a file list pasted under the clipboard lock into the emptied box (what the box held,
// the user's draft, said to be removed, never sent), Enter (posted when the key string fails) only
// into a box that shows exactly the reply, and the wait for it to leave the box; and the reply
// function of a listener, which registers the echo it expects before sending and withdraws it when
// the reply fails before Enter. A reply function outlives its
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
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/log.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::inbox_watch {

namespace {

using platform::PatternKind;
using typepost::BoxHolds;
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

constexpr double kAfterFilePrep = 0.05;
constexpr double kAfterFocus = 0.05;
constexpr double kRefocus = 0.03;
constexpr double kAfterPaste = 0.05;
constexpr double kTakeIn = 0.8;        // the longest wait for a pasted file to show in the box
constexpr double kTakeInPoll = 0.02;
constexpr double kPostedEnterWait = 1.0;
constexpr double kTypedShow = 0.15;    // the longest wait for typed text to show in the box
constexpr double kTypedShowPoll = 0.01;

const char* const kWriteRefused =
    "[reply] 失败原因=聊天子窗不在前台（前台窗口=0x%X），为免按键打到别的程序，不写输入框，会话=%r";
const char* const kPasteRefused =
    "[reply] 失败原因=聊天子窗不在前台（前台窗口=0x%X），为免粘贴到别的程序，不发文件，会话=%r";
const char* const kEnterRefused =
    "[reply] 失败原因=聊天子窗不在前台（前台窗口=0x%X），为免回车打到别的程序，不按回车，会话=%r";

// The main window's other chat cannot come into a pop-out's box: its line is never written.
const driver::EnterLines kTextLines{
    "[reply] 回车发送失败，改为投递回车消息: %s",
    "[reply] 回车后输入框仍有内容（第 %d 次），再按一次回车，会话=%r",
    "[reply] 失败原因=按了 %d 次回车，输入框里的文字仍未发出，会话=%r，残留=%r，耗时 %.2fs",
    "[reply] 回车后输入框里回复旁边还有别的字，那是有人在打字，不再按回车，会话=%r，框内=%r",
    "[reply] 失败原因=回车后读不出聊天子窗的输入框，消息列表里也没看到这条回复，确认不了回复发出去没有，会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车前读不出聊天子窗输入框里的内容（读了两次），不知道框里是不是要回的，不按回车，会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车前聊天子窗的输入框里除了要回的还有别的字（框内=%r），多半是有人在框里打字，为免一起发出，不按回车，"
    "会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车前聊天子窗的输入框里已不是要回的字（框内=%r），不按回车，会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车后子窗显示的已是别的会话，确认不了回复发出去没有，会话=%r，耗时 %.2fs",
    "[reply] 回车前在消息列表里标记的最新一条已不在列表里（列表刷新过），列表说明不了回复发出去没有，会话=%r",
    "[reply] 回车后输入框里一直只有要回的字，没见它发出，不再按回车：消息列表里有一条同样内容的自己的消息，"
    "分不清是这次回复的还是在别处发的，回复可能已经发出，请看一眼会话再决定要不要重发，会话=%r，耗时 %.2fs",
};
const driver::EnterLines kFileLines{
    "[reply] 回车发送失败，改为投递回车消息: %s",
    "[reply] 回车后输入框仍有内容（第 %d 次），再按一次回车，会话=%r",
    "[reply] 失败原因=按了 %d 次回车，输入框里的文件仍未发出，会话=%r，残留=%r，耗时 %.2fs",
    "[reply] 回车后输入框里文件旁边还有别的字，那是有人在打字，不再按回车，会话=%r，框内=%r",
    "[reply] 失败原因=回车后读不出聊天子窗的输入框，消息列表里也没看到这个文件，确认不了文件发出去没有，会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车前读不出聊天子窗输入框里的内容（读了两次），不知道文件还在不在框里，不按回车，会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车前聊天子窗的输入框里除了文件还有别的字（框内=%r），多半是有人在框里打字，为免一起发出，不按回车，"
    "会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车前聊天子窗的输入框里已不是文件（框内=%r），不按回车，会话=%r，耗时 %.2fs",
    "[reply] 失败原因=回车后子窗显示的已是别的会话，确认不了文件发出去没有，会话=%r，耗时 %.2fs",
    "[reply] 回车前在消息列表里标记的最新一条已不在列表里（列表刷新过），列表说明不了文件发出去没有，会话=%r",
    "[reply] 回车后输入框里一直只有要发的文件，没见它发出，不再按回车：消息列表里有一条同样的自己的文件或图片，"
    "分不清是这次发的还是在别处发的，文件可能已经发出，请看一眼会话再决定要不要重发，会话=%r，耗时 %.2fs",
};
const typepost::DraftLines kDraftLines{
    "[reply] 输入框里原有 %s 个字（不是这次要回的，多半是草稿），已清掉再写，会话=%r",
    "[reply] 清空前读不出聊天子窗输入框里原有的内容（读了两次），原有的字（若有草稿）已一并清掉，会话=%r",
};

const typepost::PartLines kPartLines{
    "[reply] 回复没能整段写进输入框，已把写进去的 %s 个字清掉，会话=%r",
    "[reply] 回复没能整段写进输入框，写进去的 %s 个字清不掉（按键到不了输入框，或清空没生效），留在框里，会话=%r",
    "[reply] 回复没能整段写进输入框，读不出框里留下了什么（读了两次），没有清，会话=%r",
};

const char* const kWriteFocusElsewhere =
    "[reply] 失败原因=键盘焦点不在聊天子窗的输入框上（子窗里别的控件拿着焦点），为免按键打进别的控件，不写输入框，会话=%r";
const char* const kPasteFocusElsewhere =
    "[reply] 失败原因=键盘焦点不在聊天子窗的输入框上（子窗里别的控件拿着焦点），为免粘贴进别的控件，不发文件，会话=%r";
const char* const kEnterFocusElsewhere =
    "[reply] 失败原因=键盘焦点不在聊天子窗的输入框上（子窗里别的控件拿着焦点），为免回车打进别的控件，不按回车，会话=%r";

void refused(const char* line, Handle fg, const host::Value& chat) {
    logger().error(line, {static_cast<unsigned long long>(fg), chat});
}

// A block of keys refused: another window in front (`window_line`, with it), or the focus on
// another control of the pop-out (`focus_line`).
void refused(const char* window_line, const char* focus_line, const driver::KeysRefused& why, const host::Value& chat) {
    driver::log_keys_refused(logger(), why, window_line, focus_line, {chat});
}

// Whether a block of keys may go into the pop-out's box; otherwise the reason is logged.
bool box_takes_keys(Handle hwnd, const Element& edit, bool may_force, const char* window_line, const char* focus_line,
                    const host::Value& chat) {
    driver::KeysRefused why;
    if (driver::keys_reach_box(hwnd, edit, may_force, &why)) return true;
    refused(window_line, focus_line, why, chat);
    return false;
}

// The box's own focus, else the window's; errors are ignored (the foreground test follows).
void focus_box(const Element& win, const Element& edit) {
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
}

// Enter into the pop-out, then the box seen empty, with the driver's retries; where the box does
// not tell, the pop-out's message list does (the item the reply added). When the keystroke cannot
// be sent, Enter goes as key messages posted to the box (or the pop-out), which no other window can
// receive; the reply must still be seen to leave. `attachment`: a file reply's path.
ReplyOutcome enter_and_confirm(const Element& win, const Element& edit, const Text& written, Handle hwnd,
                               const driver::EnterLines& lines, const std::optional<Text>& chat_name, double t_start,
                               const std::optional<Text>& attachment = std::nullopt) {
    driver::KeysRefused why;
    const host::Value chat = driver::text_value(chat_name);
    const std::unique_ptr<driver::LeaveWitness> witness =
        driver::list_witness(win, hwnd, chat_name, written, attachment);
    switch (driver::enter_until_box_empty(edit, written, hwnd, logger(), lines, chat, t_start, &why, witness.get())) {
    case driver::EnterOutcome::Sent:
        return {true, true};
    case driver::EnterOutcome::NotAlone:
        return {};   // logged; nothing went
    case driver::EnterOutcome::RefusedBeforeEnter:
        refused(kEnterRefused, kEnterFocusElsewhere, why, chat);
        return {};
    case driver::EnterOutcome::RefusedAfterEnter:
        refused(kEnterRefused, kEnterFocusElsewhere, why, chat);
        return {false, true};
    case driver::EnterOutcome::NeverLeft:
        return {false, true};
    case driver::EnterOutcome::Raised:
        break;
    }
    if (!post_enter(edit, hwnd)) return {};
    return {driver::text_left_within(edit, written, kPostedEnterWait, logger(), lines, chat, t_start, witness.get()),
            true};
}

// What the box shows once something was written into it: read until it shows the written text
// (alone, or beside other content) or `wait` has passed, since the client takes keys and pastes in
// after they were sent; a read that still fails then is made once more.
struct Shown {
    std::optional<Text> box;
    BoxHolds holds = BoxHolds::Unreadable;
};
Shown wait_shown(const Element& edit, const Text& written, double wait, double poll) {
    Shown s{read_box(edit)};
    s.holds = typepost::box_holds(s.box, written);
    const double deadline = now() + wait;
    while (s.holds != BoxHolds::Exactly && s.holds != BoxHolds::TextAndMore && now() < deadline) {
        pause(poll);
        s.box = read_box(edit);
        s.holds = typepost::box_holds(s.box, written);
    }
    if (s.holds == BoxHolds::Unreadable) {
        s.box = typepost::box_value_twice(edit);
        s.holds = typepost::box_holds(s.box, written);
    }
    return s;
}

// What a box shows before Enter, as the reply wrote it: the text alone goes on (true); anything
// else stops the reply with its line, unless it is a box without the text, which `other` (when
// given) answers.
bool box_shows_alone(BoxHolds holds, const std::optional<Text>& box, const char* other, const host::Value& chat) {
    switch (holds) {
    case BoxHolds::Exactly:
        return true;
    case BoxHolds::Unreadable:
        logger().error("[reply] 失败原因=读不出聊天子窗输入框里的内容（读了两次），不知道框里是不是要回的，不按回车，会话=%r", {chat});
        return false;
    case BoxHolds::TextAndMore:
        logger().error("[reply] 失败原因=聊天子窗的输入框里除了要回的还有别的字（框内=%r），多半是有人在框里打字，"
                       "为免一起发出，不按回车，会话=%r",
                       {driver::text_head_value(box), chat});
        return false;
    case BoxHolds::Empty:
    case BoxHolds::Other:
        break;
    }
    if (other) logger().error(other, {driver::text_head_value(box), chat});
    return false;
}

}  // namespace

ReplyOutcome send_text_fast(const Element& win, const Element& edit, Handle hwnd, const Text& content,
                            const std::optional<Text>& chat) {
    const Text text = typepost::written_form(host::str_rstrip(content));
    if (text.empty()) return {};
    InterruptibleLockGuard gate(send_gate::SEND_GATE());
    const double t_start = now();
    const host::Value chat_v = driver::text_value(chat);
    // The pop-out is taken to the front before its box is touched: a reply that cannot reach it
    // leaves the user's draft as it was.
    Handle fg = 0;
    if (!deskkit::keys_reach(hwnd, true, &fg)) {
        refused(kWriteRefused, fg, chat_v);
        return {};
    }
    // Through the Value pattern, which replaces what the box holds (the user's draft, said so),
    // else typed into the box emptied first. Either way the box must then show the text alone.
    BoxHolds holds = BoxHolds::Empty;
    std::optional<Text> shown;
    bool by_value = false;
    try {
        if (auto value = uia().pattern(edit, PatternKind::Value)) {
            // what the write replaces, read as every box read is: once more when it fails
            typepost::ClearResult replaced;
            replaced.before = typepost::box_value_twice(edit, *value);
            replaced.before_asked = true;
            uia().value_set(*value, text);
            by_value = true;
            typepost::note_draft_removed(logger(), replaced, kDraftLines, {chat_v}, text);
            shown = typepost::box_value_twice(edit, *value);
            holds = typepost::box_holds(shown, text);
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    focus_box(win, edit);
    // a write through the Value pattern that shows something else is typed over; one that cannot
    // be told, or shows the text beside other content, is no reply
    if (by_value && (holds == BoxHolds::Unreadable || holds == BoxHolds::TextAndMore)) {
        box_shows_alone(holds, shown, nullptr, chat_v);
        return {};
    }
    // Typing that stopped midway leaves nothing of the reply in the box: what of it the box shows
    // goes (the box was emptied before it).
    const auto clear_part = [&] {
        typepost::note_part_left(logger(), typepost::clear_part_written(edit, text, [&] {
            driver::KeysRefused why;
            return driver::keys_reach_box(hwnd, edit, true, &why);
        }), kPartLines, {chat_v});
    };
    if (holds != BoxHolds::Exactly) {
        bool typing = false;   // keys of the text may have gone in
        try {
            // Asked again before each block: the user may have brought another program to the
            // front since, and the clear must not select and delete its document; or clicked into
            // another control of the pop-out, which the keys must not reach either.
            if (!box_takes_keys(hwnd, edit, false, kWriteRefused, kWriteFocusElsewhere, chat_v)) return {};
            // typed after what the box still holds (the user's draft), the reply would leave with it
            const typepost::ClearResult cleared = typepost::clear_box(edit, 0.0, {}, !by_value);
            if (!cleared) {
                logger().error("[reply] 失败原因=聊天子窗的输入框没清空（%s，框内=%r），为免回复接在原有内容后面一起发出，不输入，会话=%r",
                               {cleared.reason(), driver::text_head_value(cleared.left), chat_v});
                return {};
            }
            typepost::note_draft_removed(logger(), cleared, kDraftLines, {chat_v}, text);
            if (!box_takes_keys(hwnd, edit, false, kWriteRefused, kWriteFocusElsewhere, chat_v)) return {};
            // The caller's text is typed as it stands: "{Enter}" or "^a" in it are characters.
            typing = true;
            helpers::type_literal(std::nullopt, text, 0.0);
        } catch (const platform::InputCutShort& e) {
            // Part of the text went in: never followed by Enter, whatever the box shows.
            typepost::warn_if_held(e);
            logger().error("[reply] 失败原因=打字只打进去一部分（按键被截断），不按回车，会话=%r", {chat_v});
            clear_part();
            return {};
        } catch (...) {
            host::rethrow_if_interrupt();
            if (typing) clear_part();
            return {};
        }
        // Typed keys that never showed in the box went nowhere it can send: the box is read back
        // before Enter.
        const Shown typed = wait_shown(edit, text, kTypedShow, kTypedShowPoll);
        if (!box_shows_alone(typed.holds, typed.box, "[reply] 失败原因=打的字没进聊天子窗的输入框（框内=%r），不按回车，会话=%r",
                             chat_v)) {
            if (typed.holds == BoxHolds::Other) clear_part();   // part of it, perhaps: the rest did not show
            return {};
        }
    }
    return enter_and_confirm(win, edit, text, hwnd, kTextLines, chat, t_start);
}

namespace {

// A file reply: the box emptied (what it held would go out beside the file), the file pasted as a
// file list and seen alone in the box, then Enter until it leaves the box. A box that refused the
// paste, shows more than the file, or cannot be read gets no Enter.
ReplyOutcome send_file_reply(const Element& win, Handle hwnd, const Text& path, const std::optional<Text>& chat_name) {
    const host::Value chat = driver::text_value(chat_name);
    const double t_start = now();
    Handle fg = 0;
    if (!deskkit::keys_reach(hwnd, true, &fg)) {
        refused(kPasteRefused, fg, chat);
        return {};
    }
    auto edit = find_chat_edit(win, hwnd);
    if (!edit) {
        logger().warning("[reply] 未找到 Edit 输入框");
        return {};
    }
    try {
        uia().set_focus(*edit);
    } catch (...) {
        host::rethrow_if_interrupt();
        try {
            uia().set_focus(win);
            pause(kRefocus);
            uia().set_focus(*edit);
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("[reply] 无法聚焦 Edit 输入框");
            return {};
        }
    }
    pause(kAfterFocus);
    {
        // The file list is written and pasted under the clipboard lock, so that an automatic save
        // cannot replace it in between (which would send the other party's file back).
        InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
        if (!box_takes_keys(hwnd, *edit, false, kPasteRefused, kPasteFocusElsewhere, chat)) return {};
        const typepost::ClearResult cleared = typepost::clear_box(*edit, 0.0, {}, true);
        if (!cleared) {
            logger().error("[reply] 失败原因=聊天子窗的输入框没清空（%s，框内=%r），为免框里原有的字跟文件一起发出，不粘贴，会话=%r",
                           {cleared.reason(), driver::text_head_value(cleared.left), chat});
            return {};
        }
        typepost::note_draft_removed(logger(), cleared, kDraftLines, {chat});
        if (!copytray::set_clipboard_files({path})) {
            logger().error("[reply] 设置文件剪贴板失败");
            return {};
        }
        pause(kAfterFilePrep);
        // the last word before the key: the waits leave the user time to switch windows, or to
        // click into another control
        if (!box_takes_keys(hwnd, *edit, false, kPasteRefused, kPasteFocusElsewhere, chat)) return {};
        try {
            typepost::press_paste();   // cut short after part of it went in, the box tells below
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("[reply] Edit 发送 Ctrl+V 失败: %s", {host::exception_value()});
            return {};
        }
    }
    pause(kAfterPaste);
    const Text file(1, typepost::OBJECT_CHAR);
    const Shown pasted = wait_shown(*edit, file, kTakeIn, kTakeInPoll);
    if (!box_shows_alone(pasted.holds, pasted.box, "[reply] 失败原因=文件没进聊天输入框（框内=%r），不按回车，会话=%r", chat))
        return {};
    return enter_and_confirm(win, *edit, file, hwnd, kFileLines, chat_name, t_start, path);
}

}  // namespace

ReplyOutcome reply_enter_only(const std::optional<Element>& win, const std::optional<Text>& content, const Text& mode,
                              const std::optional<Text>& chat) {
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
        return send_text_fast(*win, *edit, hwnd, *content, chat);
    }
    const Text path = clean_path(*content);
    if (!is_regular_file(path)) {
        if (platform::backend().files().exists(path))
            logger().error("[reply] 参数 content 是文件夹，不是文件: %s", {path});
        else
            logger().error("[reply] 文件不存在: %s", {path});
        return {};
    }
    return send_file_reply(*win, hwnd, path, chat);
}

// ---------------------------------------------------------------- the reply function

bool Listener::reply(const host::Object& content_arg, const std::optional<Text>& mode) {
    // Wrong input first, whatever the window: the caller's mistake is told as such.
    if (!content_arg.is_none() && !content_arg.is_str()) {
        logger().error("[%s] reply 未发送：参数 content 应为 str，收到 %r", {title(), content_arg.value()});
        return false;
    }
    const std::optional<Text> content = content_arg.as_text();
    if (!content || host::str_strip(*content).empty()) {
        logger().warning("[%s] reply 未发送：参数 content 为空（%r）", {title(), content_arg.value()});
        return false;
    }
    Text m = mode.value_or(Text());
    m = m.empty() ? Text(u"text") : host::str_lower(host::str_strip(m));
    if (m.empty()) m = u"text";

    const Text send_mode = (m == u"file" || m == u"image") ? Text(u"file") : Text(u"text");
    // A text holding U+0000 would be written only up to it (a path holding it names no file).
    if (send_mode == u"text" && typepost::holds_nul(*content)) {
        logger().error("[%s] reply 未发送：参数 content 里有 NUL 字符（U+0000），输入框只收得下它前面的字，收到 %r",
                       {title(), content_arg.value()});
        return false;
    }
    const auto own = win();
    if (!own || !deskkit::is_alive(own)) return false;
    InterruptibleLockGuard gate(send_gate::SEND_GATE());
    // Tested once the screen is ours: a stop_listen() waits for the screen after its stop
    // requests, so a reply that passed this test is typed before it returns, and none after.
    // A replacement links its successor before it stops the one it replaces: a listener found
    // stopped is looked past again, and only one that still has no successor was stopped for good.
    std::shared_ptr<Listener> home = echo_home();
    while (home->stop_requested()) {
        std::shared_ptr<Listener> now_home = echo_home();
        if (now_home != home) {
            home = std::move(now_home);
            continue;
        }
        logger().warning("[%s] reply 未发送：该聊天的监听已停止", {title()});
        return false;
    }
    // A replaced listener's reply goes into the chat as its successor listens to it.
    std::optional<Element> w = home->win();
    if (!w) w = own;
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(*w);
    // The listeners reading the chat beside it expect the reply too: the caller's own for them.
    std::vector<std::uint64_t> ids = expect_own_echoes(hwnd, m, *content);
    const std::vector<std::uint64_t> beside = home->expect_echoes_beside(hwnd, m, *content);
    ids.insert(ids.end(), beside.begin(), beside.end());
    ReplyOutcome out;
    try {
        out = reply_enter_only(w, content, send_mode, title());
    } catch (...) {
        // An error before Enter leaves nothing to echo; the error itself reaches the caller.
        home->own_send_done(ids, false);
        throw;
    }
    home->own_send_done(ids, out.sent || out.enter_reached);
    return out.sent;
}

std::vector<std::uint64_t> Listener::expect_own_echoes(Handle hwnd, const Text& mode, const Text& content) {
    std::vector<std::uint64_t> ids;
    auto mark = [&](const Text& token, const Text& kind) {
        if (auto id = expect_echo(hwnd, token, kind)) ids.push_back(id);
    };
    if (mode == u"file") {
        const Text base = typepost::path_base_name(host::str_strip(content));
        mark(base.empty() ? Text(u"文件") : Text(u"文件|") + base, u"file");
        mark(u"文件", u"file");
    } else if (mode == u"image") {
        mark(u"图片", u"image");
    } else {
        mark(echo_token_for_send(mode, content), u"text");
    }
    return ids;
}

std::vector<std::uint64_t> Listener::expect_own_send(const Text& mode, const Text& content, Handle hwnd,
                                                     bool beside) {
    Handle own = hwnd;
    if (own == 0) {
        const std::shared_ptr<Listener> home = echo_home();
        std::optional<Element> w = home->win();
        if (w) own = deskkit::get_hwnd_from_ctrl(*w);
        // A window the user has just closed has no handle to read any more: the one it had, as
        // the listener expects its items in the window it finds again (or its successor's).
        if (own == 0) {
            PlainLockGuard held(home->rs_lock);
            own = home->bound_hwnd_;
        }
        // A listener not started yet has bound no window: the chat's own, as it will bind it.
        if (own == 0 && !w) {
            w = host::guarded([&] { return home->find_own_window(); }, std::optional<Element>());
            own = w ? deskkit::get_hwnd_from_ctrl(*w) : 0;
        }
    }
    std::vector<std::uint64_t> ids = expect_own_echoes(own, mode, content);
    if (beside)
        for (const auto& other : co_readers()) {
            if (other->own_reading_ended()) continue;
            const auto theirs = other->expect_own_send(mode, content, hwnd, false);
            ids.insert(ids.end(), theirs.begin(), theirs.end());
        }
    return ids;
}

void Listener::own_send_done(const std::vector<std::uint64_t>& ids, bool reached) {
    // The ids are the process's own: each listener settles those it holds (its successors' too).
    std::vector<std::shared_ptr<Listener>> all = co_readers();
    all.push_back(echo_home());
    for (const auto& l : all) {
        if (reached)
            l->note_replied(ids);
        else
            l->withdraw_recent_sent(ids);
    }
}

}  // namespace pellix::core::inbox_watch
