// The file send: enter the chat, empty the chat input (what it held leaves with nothing but the
// file: a draft there would go out as a text beside it), put the file on the clipboard as a
// one-entry file list, paste it, give the client time to take it in, press Enter. It counts as sent
// only when the file was seen in the box alone before Enter (the client shows a pasted file in the
// box's text as an object character) and seen to leave after it, with the text send's extra Enters;
// a box that cannot be read gets no Enter.
#include "core/input/copytray.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::driver {

namespace {
constexpr double kFileAfterFocus = 0.05;
constexpr double kTakeIn = 0.8;
constexpr double kAfterClear = 0.02;

const typepost::DraftLines kFileDraftLines{
    "[send_file_to_chat] 输入框里原有 %s 个字（不是这次要发的，多半是草稿），已清掉再粘贴文件，会话=%r",
    "[send_file_to_chat] 清空前读不出输入框里原有的内容（读了两次），原有的字（若有草稿）已一并清掉，会话=%r",
};
}  // namespace

bool WeChatDriver::send_file_to_chat(const std::optional<Text>& chat_name, const std::optional<Text>& file_path,
                                     const SendOptions& options) {
    const Operation operation(*this);
    const double t_start = now();
    const host::Value name_v = text_value(chat_name);
    if (!chat_name || chat_name->empty() || !file_path || file_path->empty()) {
        log_.error("[send_file_to_chat] 失败原因=参数为空，chat_name=%r，file_path=%r", {name_v, text_value(file_path)});
        return false;
    }
    // A directory or a missing path is refused before the client is touched, each said as such.
    if (copytray::existing_files({*file_path}).empty()) {
        if (copytray::names_folder(*file_path))
            log_.error("[send_file_to_chat] 参数 file_path 是文件夹，不是文件: %s", {*file_path});
        else
            log_.error("[send_file_to_chat] 文件不存在: %s", {*file_path});
        return false;
    }
    if (!enter_chat_via_search(chat_name, options.strict, options.case_insensitive, options.wait_child_sec)) {
        // A chat the client does not list was said in the entry's one line.
        log_.log(chat_not_listed() ? "debug" : "error", "[send_file_to_chat] 失败原因=进不了会话 %r（具体原因见上一条日志）",
                 {name_v});
        return false;
    }
    const std::optional<Element> input = ensure_chat_input();
    if (!input) {
        log_.warning("[send_file_to_chat] 未找到聊天输入框");
        return false;
    }
    typepost::focus_control(input);
    pause(kFileAfterFocus);
    {
        InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
        const char* const window_line =
            "[send_file_to_chat] 失败原因=微信主窗不在前台（前台窗口=0x%X），为免粘贴到别的程序，不发文件，会话=%r";
        const char* const focus_line =
            "[send_file_to_chat] 失败原因=键盘焦点不在聊天输入框上（主窗里别的控件拿着焦点），为免粘贴进别的控件，不发文件，会话=%r";
        if (!keys_reach_main_box(*input, true, window_line, focus_line, {name_v})) return false;
        const typepost::ClearResult cleared = typepost::clear_box(*input, kAfterClear, {}, true);
        if (!cleared) {
            log_.error("[send_file_to_chat] 失败原因=聊天输入框没清空（%s，框内=%r），为免框里原有的字跟文件一起发出，不粘贴，会话=%r",
                       {cleared.reason(), text_head_value(cleared.left), name_v});
            return false;
        }
        typepost::note_draft_removed(log_, cleared, kFileDraftLines, {name_v});
        if (!copytray::set_clipboard_files({*file_path})) {
            log_.error("[send_file_to_chat] 设置文件剪贴板失败");
            return false;
        }
        // the last word before the key: the clear's wait leaves the user time to switch windows
        if (!keys_reach_main_box(*input, false, window_line, focus_line, {name_v})) return false;
        try {
            typepost::press_paste();   // cut short after part of it went in, the box tells below
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.exception("[send_file_to_chat] 发送 Ctrl+V 失败: %s", {host::exception_value()});
            return false;
        }
    }
    pause(kTakeIn);

    // The file alone in the box, or no Enter: a box that refused the paste would send nothing, one
    // that holds more would send someone's typing with it, one that cannot be read is not known.
    const std::optional<Text> after = typepost::box_value_twice(*input);
    switch (typepost::box_holds(after, Text(1, typepost::OBJECT_CHAR))) {
    case typepost::BoxHolds::Exactly:
        break;
    case typepost::BoxHolds::Unreadable:
        log_.error("[send_file_to_chat] 失败原因=读不出聊天输入框里的内容（读了两次），不知道文件进没进框，不按回车，会话=%r", {name_v});
        return false;
    case typepost::BoxHolds::TextAndMore:
        log_.error("[send_file_to_chat] 失败原因=聊天输入框里除了文件还有别的字（框内=%r），多半是有人在框里打字，为免一起发出，不按回车，会话=%r",
                   {text_head_value(after), name_v});
        return false;
    case typepost::BoxHolds::Empty:
    case typepost::BoxHolds::Other:
        log_.error("[send_file_to_chat] 失败原因=文件没进聊天输入框（框内=%r），不按回车，会话=%r",
                   {text_head_value(after), name_v});
        return false;
    }

    static const EnterLines kLines{
        "[send_file_to_chat] 回车发送失败: %s",
        "[send_file_to_chat] 回车后输入框仍有内容（第 %d 次），再按一次回车，会话=%r",
        "[send_file_to_chat] 失败原因=按了 %d 次回车，输入框里的文件仍未发出，会话=%r，残留=%r，耗时 %.2fs",
        "[send_file_to_chat] 回车后输入框里文件旁边还有别的字，那是有人在打字，不再按回车，会话=%r，框内=%r",
        "[send_file_to_chat] 失败原因=回车后读不出聊天输入框，消息列表里也没看到这个文件，确认不了文件发出去没有，会话=%r，耗时 %.2fs",
        "[send_file_to_chat] 失败原因=回车前读不出聊天输入框里的内容（读了两次），不知道文件还在不在框里，不按回车，会话=%r，耗时 %.2fs",
        "[send_file_to_chat] 失败原因=回车前聊天输入框里除了文件还有别的字（框内=%r），多半是有人在框里打字，为免一起发出，不按回车，"
        "会话=%r，耗时 %.2fs",
        "[send_file_to_chat] 失败原因=回车前聊天输入框里已不是文件（框内=%r），不按回车，会话=%r，耗时 %.2fs",
        "[send_file_to_chat] 失败原因=回车后主窗显示的已是别的会话，输入框说明不了文件发出去没有，会话=%r，耗时 %.2fs",
        "[send_file_to_chat] 回车前在消息列表里标记的最新一条已不在列表里（列表刷新过），列表说明不了文件发出去没有，会话=%r",
        "[send_file_to_chat] 回车后输入框里一直只有文件，没见它发出，不再按回车：消息列表里有一条同样的自己的文件或图片，"
        "分不清是这次发的还是在别处发的，文件可能已经发出，请看一眼会话再决定要不要重发，会话=%r，耗时 %.2fs",
        "[send_file_to_chat] 失败原因=回车后两次都读不出主窗当前会话的标题，不知道输入框是不是这个会话的，"
        "确认不了文件发出去没有，会话=%r，耗时 %.2fs",
    };
    KeysRefused why;
    // every focus move and pause before the look that finds the file alone, which comes last before Enter
    typepost::focus_control(input);
    pause(kFileAfterFocus);
    const std::unique_ptr<LeaveWitness> witness = main_chat_witness(Text(1, typepost::OBJECT_CHAR), *file_path);
    switch (enter_until_box_empty(*input, Text(1, typepost::OBJECT_CHAR), kLines, name_v, t_start, &why, witness.get())) {
    case EnterOutcome::Sent:
        return true;
    case EnterOutcome::NotAlone:
        return false;   // logged
    case EnterOutcome::RefusedBeforeEnter:
    case EnterOutcome::RefusedAfterEnter:
        // the wait for the client leaves the user time to bring another window to the front, or
        // to click into another control
        log_keys_refused(log_, why,
                         "[send_file_to_chat] 失败原因=微信主窗不在前台（前台窗口=0x%X），为免回车打到别的程序，不按回车，会话=%r",
                         "[send_file_to_chat] 失败原因=键盘焦点不在聊天输入框上（主窗里别的控件拿着焦点），为免回车打进别的控件，"
                         "不按回车，会话=%r",
                         {name_v});
        return false;
    case EnterOutcome::Raised:
    case EnterOutcome::NeverLeft:
        break;
    }
    return false;
}

}  // namespace pellix::core::driver
