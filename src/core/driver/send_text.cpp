// The text send: enter the chat, write the text into the emptied chat input by a clipboard paste
// (what the box held, the user's draft, is said to be removed), read it back (the text alone, or no
// Enter), press Enter and see the text leave the box. A failed send records the stage at which it stopped, so
// that the caller retries only a send that certainly did not leave ("enter_chat", "write_input").
// When the chat input cannot be found, the blind road pastes into whatever holds the keyboard.
//
// Each clipboard write and the paste after it hold MEDIA_CLIPBOARD_LOCK, and before each block of
// keys the main window must be in front and its chat input hold the keyboard: Ctrl+A and Backspace
// must never reach another program, nor another control of the main window (the search box, or
// wherever the user clicked meanwhile). The blind road, with no input element to test, asks for
// the main window in front and the keyboard focus on no control it knows to be another one.
#include "core/input/click_target.h"
#include "core/input/copytray.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::driver {

namespace {

constexpr std::size_t kShownChars = 40;
constexpr double kAfterFocus = 0.03;
constexpr double kAfterWrite = 0.06;
constexpr double kBeforeRewrite = 0.05;
constexpr double kAfterBlindPaste = 0.12;
constexpr double kAfterBlindEnter = 0.06;

// The blind road cannot read the box, nor clear it without removing what the user had in it.
constexpr const char* kBlindLeft =
    "[send_text_to_chat] 盲发粘贴的正文（或其中一部分）可能留在了输入框里：没有输入框元素可读，没法只清掉它，会话=%r";

const typepost::PartLines kTextPartLines{
    "[send_text_to_chat] 正文没能整段写进输入框，已把写进去的 %s 个字清掉，会话=%r",
    "[send_text_to_chat] 正文没能整段写进输入框，写进去的 %s 个字清不掉（按键到不了输入框，或清空没生效），留在框里，会话=%r",
    "[send_text_to_chat] 正文没能整段写进输入框，读不出框里留下了什么（读了两次），没有清，会话=%r",
};

const typepost::DraftLines kTextDraftLines{
    "[send_text_to_chat] 输入框里原有 %s 个字（不是这次要发的，多半是草稿），已清掉再写，会话=%r",
    "[send_text_to_chat] 清空前读不出输入框里原有的内容（读了两次），原有的字（若有草稿）已一并清掉，会话=%r",
};

}  // namespace

host::Value text_value(const std::optional<Text>& t) { return t ? host::Value(*t) : host::Value(); }

host::Value text_head_value(const std::optional<Text>& t) {
    return t ? host::Value(host::str_head(*t, kShownChars)) : host::Value();
}

bool WeChatDriver::send_text_to_chat(const std::optional<Text>& chat_name, const std::optional<Text>& text,
                                     const SendOptions& options) {
    t_begin();
    bool result = false;
    try {
        result = send_text_to_chat_impl(chat_name, text, options);
    } catch (...) {
        t_report(text_value(chat_name), false);
        throw;
    }
    t_report(text_value(chat_name), result);
    return result;
}

bool WeChatDriver::send_text_to_chat_impl(const std::optional<Text>& chat_name, const std::optional<Text>& text,
                                          const SendOptions& options) {
    const Operation operation(*this);
    const double t_start = now();
    set_last_send_fail_stage(std::nullopt);
    const host::Value name_v = text_value(chat_name);
    auto elapsed = [&] { return now() - t_start; };
    auto fail = [&](const char* stage) {
        set_last_send_fail_stage(std::string(stage));
        return false;
    };

    if (!chat_name || chat_name->empty() || !text || text->empty()) {
        log_.error("[send_text_to_chat] 失败原因=参数为空，chat_name=%r，文本长度=%s",
                   {name_v, static_cast<unsigned long long>(text ? host::str_len(*text) : 0)});
        return false;
    }
    if (typepost::holds_nul(*text)) {
        log_.error("[send_text_to_chat] 失败原因=正文里有 NUL 字符（U+0000），剪贴板和输入框都只收得下它前面的字，不发送，会话=%r",
                   {name_v});
        return false;
    }
    const long long length = static_cast<long long>(host::str_len(*text));
    // what goes into the box, and what it must show back: line breaks in the client's one form
    const Text to_write = typepost::written_form(host::str_strip(*text));

    if (!enter_chat_via_search(chat_name, options.strict, options.case_insensitive, options.wait_child_sec)) {
        // A chat the client does not list was said in the entry's one line.
        log_.log(chat_not_listed() ? "debug" : "error",
                 "[send_text_to_chat] 失败原因=进不了会话 %r（具体原因见上一条日志），耗时 %.2fs", {name_v, elapsed()});
        return fail("enter_chat");
    }

    const std::optional<Element> input = ensure_chat_input();
    t_mark(u"找输入框");
    if (!input) {
        log_.warning("[send_text_to_chat] 找不到聊天输入框（UIA 树惰性构建），改为盲发：剪贴板粘贴 + 回车，会话=%r", {name_v});
        return send_text_blind(typepost::written_form(*text), chat_name, t_start);
    }

    // One write of the box; none when another window stayed in front, another control held the
    // keyboard, or the box was not cleared, and nothing more was typed (each logged). The test
    // follows the wait for the clipboard lock: it must be the last word before the first key.
    bool in_part = false;   // the last write may have put part of the text into the box
    auto write = [&](bool may_force) -> std::optional<bool> {
        in_part = false;
        KeysRefused why;
        bool refused = false;
        typepost::ClearResult cleared;
        {
            InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
            // Asked again before each keystroke block: another program may come to the front
            // between the blocks, or the user click into another control, and a paste must not
            // reach it.
            auto keys_may_go = [&] {
                refused = !keys_reach_box(hwnd(), *input, false, &why);
                return !refused;
            };
            // the window in front first (forced once); the write focuses the box and asks for both
            refused = !keys_reach_main(may_force, &why.foreground);
            if (!refused) {
                const bool written = typepost::safe_set_edit_text(input, text, keys_may_go, &cleared);
                in_part = cleared && (refused || !written);   // keys went into the emptied box, not all
                if (!refused && cleared) {
                    // the text's own earlier write (a read-back that came too early, an earlier attempt) is no draft
                    typepost::note_draft_removed(log_, cleared, kTextDraftLines, {name_v}, to_write);
                    return written;
                }
            }
        }
        if (!refused) {
            // the text would join what the box still holds (the user's draft), and leave with it
            log_.error("[send_text_to_chat] 失败原因=聊天输入框没清空（%s，框内=%r），为免正文接在原有内容后面一起发出，不粘贴，"
                       "会话=%r，耗时 %.2fs",
                       {cleared.reason(), text_head_value(cleared.left), name_v, elapsed()});
            return std::nullopt;
        }
        log_keys_refused(log_, why,
                         "[send_text_to_chat] 失败原因=微信主窗不在前台（前台窗口=0x%X），为免按键打到别的程序，不写输入框，"
                         "会话=%r，耗时 %.2fs",
                         "[send_text_to_chat] 失败原因=键盘焦点不在聊天输入框上（主窗里别的控件拿着焦点），为免按键打进别的控件，"
                         "不写输入框，会话=%r，耗时 %.2fs",
                         {name_v, elapsed()});
        return std::nullopt;
    };
    // Enter only into the main window's chat input: another window may have come to the front
    // since the write, or another control taken the focus.
    auto enter_refused = [&](const KeysRefused& why) {
        log_keys_refused(log_, why,
                         "[send_text_to_chat] 失败原因=微信主窗不在前台（前台窗口=0x%X），为免回车打到别的程序，不按回车，"
                         "会话=%r，耗时 %.2fs",
                         "[send_text_to_chat] 失败原因=键盘焦点不在聊天输入框上（主窗里别的控件拿着焦点），为免回车打进别的控件，"
                         "不按回车，会话=%r，耗时 %.2fs",
                         {name_v, elapsed()});
    };

    // A write that stopped midway leaves nothing of the text in the box: what of it the box shows
    // goes, the main window forced to the front once for the clear's keys.
    auto clear_part = [&](bool written_in_part) {
        if (!written_in_part) return;
        KeysRefused why;
        typepost::note_part_left(
            log_, typepost::clear_part_written(*input, to_write, [&] { return keys_reach_box(hwnd(), *input, true, &why); }),
            kTextPartLines, {name_v});
    };

    typepost::focus_control(input);
    pause(kAfterFocus);
    const std::optional<bool> first = write(true);
    if (!first || !*first) {
        if (first)
            log_.error("[send_text_to_chat] 失败原因=文本写不进输入框，会话=%r，文本长度=%s，耗时 %.2fs", {name_v, length, elapsed()});
        clear_part(in_part);
        return fail("write_input");
    }
    pause(kAfterWrite);
    // What the box shows before Enter: the text alone, or no Enter. A read that fails is made once
    // more and otherwise tells nothing: no Enter into a box whose content is not known.
    std::optional<Text> in_box = typepost::box_value_twice(*input);
    if (text->find(u'\n') != Text::npos) log_.debug("[send_text_to_chat] 多行文本，输入框读回=%r", {text_value(in_box)});
    auto not_sendable = [&](typepost::BoxHolds holds) {
        if (holds == typepost::BoxHolds::Unreadable) {
            log_.error("[send_text_to_chat] 失败原因=读不出聊天输入框里的内容（读了两次），不知道框里是不是正文，不按回车，会话=%r，耗时 %.2fs",
                       {name_v, elapsed()});
            return true;
        }
        if (holds == typepost::BoxHolds::TextAndMore) {
            log_.error("[send_text_to_chat] 失败原因=聊天输入框里除了正文还有别的字（框内=%r），多半是有人在框里打字，"
                       "为免一起发出，不按回车，会话=%r，耗时 %.2fs",
                       {text_head_value(in_box), name_v, elapsed()});
            return true;
        }
        return false;
    };
    typepost::BoxHolds holds = typepost::box_holds(in_box, to_write);
    if (not_sendable(holds)) return fail("write_input");

    if (holds != typepost::BoxHolds::Exactly) {
        log_.warning("[send_text_to_chat] 文字没进聊天输入框（框内=%r），重新聚焦再写一次，会话=%r", {text_head_value(in_box), name_v});
        ensure_foreground_for_keys(u"重写输入框");
        typepost::focus_control(input);
        pause(kBeforeRewrite);
        // the guard above has just forced the window to the front: test only
        if (!write(false)) {
            clear_part(in_part);
            return fail("write_input");
        }
        pause(kAfterWrite);
        in_box = typepost::box_value_twice(*input);
        holds = typepost::box_holds(in_box, to_write);
        if (not_sendable(holds)) return fail("write_input");
        if (holds != typepost::BoxHolds::Exactly) {
            log_.error("[send_text_to_chat] 失败原因=文字两次都没写进聊天输入框（键盘焦点不在输入框上），为免回车打到别处，不发送。"
                       "会话=%r，框内=%r，耗时 %.2fs",
                       {name_v, text_head_value(in_box), elapsed()});
            clear_part(true);
            return fail("write_input");
        }
    }
    t_mark(u"写输入框");

    static const EnterLines kLines{
        "[send_text_to_chat] 回车发送失败: %s",
        "[send_text_to_chat] 回车后输入框仍有内容（第 %d 次），再按一次回车，会话=%r",
        "[send_text_to_chat] 失败原因=按了 %d 次回车，输入框里的文字仍未发出，会话=%r，残留=%r，耗时 %.2fs",
        "[send_text_to_chat] 回车后输入框里正文旁边还有别的字，那是有人在打字，不再按回车，会话=%r，框内=%r",
        "[send_text_to_chat] 失败原因=回车后读不出聊天输入框，消息列表里也没看到这条消息，确认不了正文发出去没有，会话=%r，耗时 %.2fs",
        "[send_text_to_chat] 失败原因=回车前读不出聊天输入框里的内容（读了两次），不知道框里是不是正文，不按回车，会话=%r，耗时 %.2fs",
        "[send_text_to_chat] 失败原因=回车前聊天输入框里除了正文还有别的字（框内=%r），多半是有人在框里打字，为免一起发出，不按回车，"
        "会话=%r，耗时 %.2fs",
        "[send_text_to_chat] 失败原因=回车前聊天输入框里已不是正文（框内=%r），不按回车，会话=%r，耗时 %.2fs",
        "[send_text_to_chat] 失败原因=回车后主窗显示的已是别的会话，输入框说明不了正文发出去没有，会话=%r，耗时 %.2fs",
        "[send_text_to_chat] 回车前在消息列表里标记的最新一条已不在列表里（列表刷新过），列表说明不了正文发出去没有，会话=%r",
        "[send_text_to_chat] 回车后输入框里一直只有正文，没见它发出，不再按回车：消息列表里有一条同样内容的自己的消息，"
        "分不清是这次发的还是在别处发的，正文可能已经发出，请看一眼会话再决定要不要重发，会话=%r，耗时 %.2fs",
        "[send_text_to_chat] 失败原因=回车后两次都读不出主窗当前会话的标题，不知道输入框是不是这个会话的，"
        "确认不了正文发出去没有，会话=%r，耗时 %.2fs",
    };
    // every focus move before the look that finds the text alone, which comes last before Enter
    typepost::focus_control(input);
    KeysRefused why;
    const std::unique_ptr<LeaveWitness> witness = main_chat_witness(to_write);
    switch (enter_until_box_empty(*input, to_write, kLines, name_v, t_start, &why, witness.get())) {
    case EnterOutcome::Sent:
        return true;
    case EnterOutcome::NotAlone:
        return fail("write_input");   // logged; nothing left
    case EnterOutcome::RefusedBeforeEnter:
        enter_refused(why);
        return fail("write_input");   // nothing left: the text is still in the box
    case EnterOutcome::RefusedAfterEnter:
        enter_refused(why);
        return fail("after_enter");
    case EnterOutcome::Raised:
    case EnterOutcome::NeverLeft:
        break;
    }
    return fail("after_enter");
}

bool WeChatDriver::blind_keys_may_go(const std::optional<Element>& search_box, const host::Value& name_v) const {
    Handle fg = 0;
    if (!keys_reach_main(true, &fg)) {
        log_.error("[send_text_to_chat] 失败原因=微信主窗不在前台（前台窗口=0x%X），盲发不敢粘贴/回车，会话=%r",
                   {static_cast<unsigned long long>(fg), name_v});
        return false;
    }
    // A focus that cannot be read is not known to be the chat input: it may be the search box,
    // where the text would search and its Enter open another chat. A read the client fails for a
    // moment is made once more.
    auto& uia = platform::backend().uia();
    std::optional<Element> focused;
    bool in_search = false;
    bool read = false;
    for (int attempt = 0; attempt < 2 && !read; ++attempt) {
        try {
            focused = uia.focused_element();
            in_search = focused && search_box && uia.same_element(*focused, *search_box);
            read = true;
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    if (!read) {
        log_.error("[send_text_to_chat] 失败原因=读不出键盘焦点在哪个控件上，盲发不敢粘贴/回车，会话=%r", {name_v});
        return false;
    }
    if (!focused) return true;
    if (in_search) {
        log_.error("[send_text_to_chat] 失败原因=键盘焦点在搜索框上，盲发不敢粘贴/回车，会话=%r", {name_v});
        return false;
    }
    const Handle holder = click_target::top_window(click_target::window_holding(*focused));
    if (holder != 0 && holder != click_target::top_window(hwnd())) {
        log_.error("[send_text_to_chat] 失败原因=键盘焦点在别的窗口（0x%X）的控件上，盲发不敢粘贴/回车，会话=%r",
                   {static_cast<unsigned long long>(holder), name_v});
        return false;
    }
    return true;
}

bool WeChatDriver::send_text_blind(const Text& text, const std::optional<Text>& chat_name, double t_start) const {
    const host::Value name_v = text_value(chat_name);
    // The search box the entry typed into (the resolver's last find, never searched again here).
    std::optional<Element> search_box;
    try {
        search_box = resolver_->cached(u"CHAT_SEARCH_BOX", root());
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    {
        InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
        if (!typepost::set_clipboard_text(text)) {
            log_.error("[send_text_to_chat] 失败原因=正文写入剪贴板失败（盲发路径），会话=%r", {name_v});
            return false;
        }
        if (!blind_keys_may_go(search_box, name_v)) return false;
        try {
            typepost::send_ctrl_v();
        } catch (const platform::InputCutShort&) {
            log_.exception("[send_text_to_chat] 失败原因=盲发时粘贴/回车异常：%s，会话=%r", {host::exception_value(), name_v});
            log_.warning(kBlindLeft, {name_v});
            return false;
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.exception("[send_text_to_chat] 失败原因=盲发时粘贴/回车异常：%s，会话=%r", {host::exception_value(), name_v});
            return false;
        }
    }
    try {
        pause(kAfterBlindPaste);
        // another window may have come to the front since the paste, or another control taken the keys
        if (!blind_keys_may_go(search_box, name_v)) {
            log_.warning(kBlindLeft, {name_v});
            return false;
        }
        // cut short after its press went in, the Enter went out all the same: what this road's True means
        typepost::press_enter();
        pause(kAfterBlindEnter);
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("[send_text_to_chat] 失败原因=盲发时粘贴/回车异常：%s，会话=%r", {host::exception_value(), name_v});
        return false;
    }
    log_.warning("[send_text_to_chat] 已用盲发方式发出（未经 UIA 确认，若焦点不在输入框则可能没发成功），会话=%r，耗时 %.2fs",
                 {name_v, now() - t_start});
    return true;
}

}  // namespace pellix::core::driver
