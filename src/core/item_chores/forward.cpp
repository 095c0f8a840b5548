// Forwarding a message: the forward entry of the item's context menu, then the client's forward
// dialog ("微信发送给"): the target's name typed into its search box, the target's check box ticked
// in the result list, the added message typed into the message box, the send button pressed.
// Outside text (the name, the message) is typed literally, and each block of keys or click goes
// only while the dialog's window is in front: with another program there, the forward stops. A
// click with the real cursor goes only where the window at its point is the dialog's (another
// program's window kept on top may cover the button). The forward has happened only once the
// dialog closed after its send: a send the dialog ignored is tried once more by Enter, and
// otherwise the forward fails. A failed step ends with an Escape only to a window known to need it
// (see safe_esc).
#include <algorithm>
#include <functional>
#include <utility>

#include "core/input/click_target.h"
#include "core/input/copytray.h"
#include "core/input/own_items.h"
#include "core/input/typepost.h"
#include "core/deskkit/deskkit.h"
#include "core/item_chores/item_chores.h"
#include "core/item_chores/detail.h"
#include "core/input/send_gate.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/forced_unwind.h"
#include "platform/portable/helpers.h"

namespace pellix::core::item_chores {

namespace {

using detail::logger;
using detail::exists_now;
using detail::pause;
using platform::backend;
using platform::helpers::Finder;
namespace helpers = platform::helpers;

constexpr std::uint32_t WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, VK_ESCAPE = 0x1B;
constexpr std::uint32_t LEGACY_CHECKED = 0x10, LEGACY_MIXED = 0x4000;
constexpr double DIALOG_CLOSE_WAIT = 1.0;   // the client closes the dialog right after a send
constexpr double DIALOG_CLOSE_POLL = 0.05;

Finder finder(std::optional<Element> scope, const char16_t* type, std::optional<Text> name = std::nullopt,
              std::optional<Text> cls = std::nullopt, std::optional<Text> aid = std::nullopt,
              std::optional<int> depth = std::nullopt) {
    Finder f;
    f.scope = std::move(scope);
    f.condition.control_type = Text(type);
    f.condition.name = std::move(name);
    f.condition.class_name = std::move(cls);
    f.condition.automation_id = std::move(aid);
    f.max_depth = depth;
    return f;
}

// The failure of a step: its line was logged; Escape with the tag, and false.
struct Failed {
    const char* tag;
};

// Runs `step`; an ordinary error is ignored (a failed step passes).
template <class Step>
void quietly(Step&& step) {
    try {
        step();
    } catch (const Failed&) {
        throw;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

// How far a click or a key went: not at all, whole, or in part (SendInput cut short after some of
// it went in and what it pressed was let go of, which may have completed it).
enum class Went { No, Whole, Part };

template <class Step>
Went went(Step&& step) {
    try {
        step();
        return Went::Whole;
    } catch (const Failed&) {
        throw;
    } catch (const platform::InputCutShort& e) {
        typepost::warn_if_held(e);
        return Went::Part;
    } catch (...) {
        host::rethrow_if_interrupt();
        return Went::No;
    }
}

void post_escape(platform::Handle hwnd) {
    auto& windows = backend().windows();
    windows.post_message(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    windows.post_message(hwnd, WM_KEYUP, VK_ESCAPE, 0);
}

// The test before each block of keys or click (`keys_go` throws Failed when the dialog is not in
// front, or when the control the keys are meant for does not hold the focus; none: the dialog's
// own keys), made after the focus moved and before the keys.
using KeysGo = std::function<void(const Element* target)>;

// Whether `box` shows `text` alone once a way of entering it went (whole or in part): what the
// dialog sends is what the box shows, and a box that cannot be read (twice) is not known to show it.
bool shows(const Element& box, const Text& text) {
    const std::optional<Text> shown = typepost::box_value_twice(box);
    const typepost::BoxHolds holds = typepost::box_holds(shown, text);
    if (holds == typepost::BoxHolds::Exactly) return true;
    if (holds == typepost::BoxHolds::Unreadable)
        logger().error("forward: 读不出输入框里的内容（读了两次），不知道字写进去没有");
    else
        logger().error("forward: 输入框里不是要写的字（框内=%r）",
                       {shown ? host::Value(host::str_head(*shown, 40)) : host::Value()});
    return false;
}

// The outside text into `box`: typed literally; else pasted from the clipboard; else typed
// literally into the dialog. False when every way failed, or when the box does not then show the
// text alone. A way cut short after part of it went in is the last: the next would put the text
// after that part, and the box tells how far it went.
bool enter_text(const Element& box, const Element& dialog, const Text& text, const KeysGo& keys_go) {
    auto& uia = backend().uia();
    const std::function<void()> ways[] = {
        [&] {
            uia.set_focus(box);
            keys_go(&box);
            helpers::type_literal(std::nullopt, text, 0);
        },
        [&] {
            // the clipboard is ours from the write to the paste (the caller holds the screen)
            InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
            if (!helpers::set_clipboard_text(text)) throw platform::PlatformError("set_clipboard_text", 0, "refused");
            pause(0.02);
            uia.set_focus(box);
            keys_go(&box);
            helpers::type_keys(u"{Ctrl}v", 0);
        },
        [&] {
            uia.set_focus(dialog);
            keys_go(nullptr);
            helpers::type_literal(std::nullopt, text, 0);
        },
    };
    for (const auto& way : ways) {
        if (went(way) != Went::No) return shows(box, text);
    }
    return false;
}

// The box emptied before outside text goes into it: typed after what it still holds (the user may
// have typed there), the text would join it.
void clear_box(const Element& box, const KeysGo& keys_go) {
    quietly([&] { backend().uia().set_focus(box); });
    keys_go(&box);
    const typepost::ClearResult cleared =
        typepost::clear_box(box, 0.0, [] { helpers::type_keys(u"{Ctrl}a{Del}", 0); }, true);
    if (cleared) {
        static const typepost::DraftLines kLines{
            "forward: 输入框里原有 %s 个字（不是这次要写的），已清掉再写",
            "forward: 清空前读不出输入框里原有的内容（读了两次），原有的字（若有）已一并清掉",
        };
        typepost::note_draft_removed(logger(), cleared, kLines, {});
        return;
    }
    logger().error("forward: 输入框没清空（%s，框内=%r），为免把字接在原有内容后面，不再输入",
                   {cleared.reason(), cleared.left ? host::Value(host::str_head(*cleared.left, 40)) : host::Value()});
    throw Failed{"box_not_cleared"};
}

bool same_key(const Element& a, const Element& b) {
    const auto ka = deskkit::runtime_id_hex(a), kb = deskkit::runtime_id_hex(b);
    return ka && kb && !ka->empty() && *ka == *kb;
}

class Forwarding {
public:
    Forwarding(PopoutLookup& popout, const ForwardArgs& args) : popout_(popout), args_(args) {}

    bool run(Record* msg) {
        try {
            return steps(msg);
        } catch (const Failed& f) {
            safe_esc(Text(f.tag, f.tag + std::char_traits<char>::length(f.tag)), dialog_, menu_pid_);
            return false;
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("forward: 发生异常: %s", {host::exception_value()});
            safe_esc(u"exception", dialog_, menu_pid_);
            return false;
        }
    }

private:
    bool steps(Record* msg) {
        const auto node = resolve_node_from_item_or_msg(popout_, args_.item, msg);
        if (!node) {
            logger().warning("forward: 找不到消息节点");
            return false;
        }
        // From the menu to the send button, and the Escape of a failed step, the screen is this
        // forward's: it clicks, types and pastes into the client's windows.
        screen_.emplace(send_gate::SEND_GATE());
        menu_pid_ = host::guarded([&]() -> long long { return backend().uia().process_id(*node).value_or(0); }, 0LL);
        if (menu_pid_ == 0) {
            // no menu could be told for the client's: none is opened, clicked or closed
            logger().warning("forward: 读不出消息所属的进程，认不出哪个菜单是它的，不转发");
            return false;
        }
        click_forward_entry(*node);
        const Element dialog = find_dialog();
        quietly([&] { backend().uia().set_focus(dialog); });
        pause(0.05);
        const Element search = find_search_box(dialog);
        type_target(search, dialog);
        auto [list, target] = wait_for_result_list(dialog);
        const Element box = pick_target(list, target);
        tick(list, box);
        if (args_.has_message) add_message(dialog);
        // The forwarded message (and the message added) are the caller's own in the chat ticked:
        // its readers expect them before they are sent.
        own_items::Announced own(ticked_chat(box), own_items::Items{{*node}, added_texts()});
        try {
            press_send(dialog);
        } catch (...) {
            platform::rethrow_if_forced_unwind();
            own.done(false);
            throw;
        }
        own.done(true);
        return true;
    }

    Text ticked_chat(const Element& box) const {
        const auto name = host::guarded([&] { return backend().uia().name(box); }, platform::Prop<Text>());
        const Text chat = host::str_strip(name.value_or(Text()));
        return chat.empty() ? args_.to_contact.get() : chat;
    }

    std::vector<Text> added_texts() const {
        if (!args_.has_message || host::str_strip(args_.additional_message.get()).empty()) return {};
        return {message()};
    }

    void click_forward_entry(const Element& node) {
        const long long tries = std::max(1LL, args_.max_try.get());
        for (long long k = 1; k <= tries; ++k) {
            prepare_for_context_menu(popout_, node);
            if (popout_kit::forward_item_via_menu(node, args_.x_ratio, args_.y_ratio, 0.8)) return;
            logger().warning("forward: 第 %s 次触发『转发』菜单失败", {k});
            safe_esc(u"retry_" + decimal(k), std::nullopt, menu_pid_);
            pause(args_.retry_delay.get());
        }
        logger().error("forward: 连续多次失败，无法点击转发菜单。");
        throw Failed{"forward_menu_failed"};
    }

    Element find_dialog() {
        // top-level windows first (children of the desktop root), then the children of the main window
        Finder main = finder(std::nullopt, u"WindowControl", std::nullopt, Text(u"mmui::MainWindow"), std::nullopt, 1);
        Finder dialog = finder(std::nullopt, u"WindowControl", Text(u"微信发送给"), Text(u"mmui::SessionPickerWindow"),
                               std::nullopt, 1);
        if (!dialog.exists(1.5, 0.2) && main.exists(0, 0)) {
            // below the main window the whole subtree is searched: the dialog may lie deeper
            dialog.scope = main.element();
            dialog.max_depth = std::nullopt;
        }
        if (!dialog.exists(2.0, 0.2)) {
            logger().warning("forward: 未找到 [微信发送给] 窗口");
            throw Failed{"session_picker_not_found"};
        }
        dialog_ = dialog.element();
        // a dialog below the main window takes its keys through the main window
        keys_window_ = deskkit::window_holding(*dialog_);
        return *dialog_;
    }

    Element find_search_box(const Element& dialog) {
        Finder box = finder(dialog, u"EditControl", Text(u"搜索"));
        if (!box.exists(0, 0)) box = finder(dialog, u"EditControl");
        logger().debug("forward: 输入联系人 '%s'", {args_.to_contact.shown()});
        if (!box.exists(0.8, 0.1)) {
            logger().warning("forward: 未找到联系人的搜索输入框");
            throw Failed{"search_edit_not_found"};
        }
        return *box.element();
    }

    // Keys and real clicks go to whatever window is in front: only into the dialog's, and keys
    // meant for one of its controls only while that control holds the focus (the user may have
    // clicked into another, and a control may refuse the focus). Its first block may take the
    // front back (the dialog opened there); later ones only test it.
    void keys_go(bool may_force, const Element* target = nullptr) const {
        platform::Handle fg = 0;
        if (target == nullptr) {
            if (deskkit::keys_reach(keys_window_, may_force, &fg)) return;
        } else {
            const deskkit::KeysTo to = deskkit::keys_reach_element(keys_window_, *target, may_force, &fg);
            if (to == deskkit::KeysTo::Target) return;
            if (to == deskkit::KeysTo::OtherElement) {
                logger().error("forward: 键盘焦点不在要输入的控件上，为免按键打到别处，不再输入");
                throw Failed{"focus_elsewhere"};
            }
        }
        logger().error("forward: 转发窗口不在前台（前台窗口=0x%X），为免按键打到别的程序，不再输入",
                       {static_cast<unsigned long long>(fg)});
        throw Failed{"dialog_not_in_front"};
    }
    KeysGo test_front() const {
        return [this](const Element* target) { keys_go(false, target); };
    }

    void type_target(const Element& box, const Element& dialog) {
        clear_box(box, [this](const Element* target) { keys_go(true, target); });
        if (!enter_text(box, dialog, args_.to_contact.get(), test_front())) {
            logger().error("forward: 输入联系人失败");
            throw Failed{"input_contact_failed"};
        }
    }

    // The result list (a finder bound to it when found) and the check box its first pass with any
    // check box took: the one named exactly, else the first.
    std::pair<Finder, std::optional<Element>> wait_for_result_list(const Element& dialog) {
        Finder list = finder(dialog, u"ListControl", std::nullopt, std::nullopt, Text(u"sp_search_result_list"));
        const Text& name = args_.to_contact.get();
        std::optional<Element> target;
        auto& clock = backend().clock();
        const double deadline = clock.now() + 0.8;
        while (clock.now() < deadline) {
            quietly([&] {
                if (!list.exists(0, 0)) return;
                Finder exact = finder(list.element(), u"CheckBoxControl", name);
                if (exact.exists(0, 0)) {
                    target = exact.element();
                    return;
                }
                Finder any = finder(list.element(), u"CheckBoxControl");
                if (any.exists(0, 0)) target = any.element();
            });
            if (target) break;
            pause(0.02);
        }
        if (!list.exists(0.4, 0.05)) {
            logger().warning("forward: 未查找到联系人列表，可能输入 %s 后无结果", {args_.to_contact.shown()});
            throw Failed{"result_list_not_found"};
        }
        return {std::move(list), target};
    }

    Element pick_target(Finder& list, const std::optional<Element>& found) {
        if (found && exists_now(*found) && helpers::exists(*found, 0.5, 0.05)) return *found;
        Finder box = finder(list.element(), u"CheckBoxControl", args_.to_contact.get());
        if (!box.exists(0, 0)) {
            logger().warning("forward: 列表中未精确找到 '%s'，尝试第一项", {args_.to_contact.shown()});
            box = finder(list.element(), u"CheckBoxControl");
        }
        if (!box.exists(0.5, 0.05)) {
            logger().warning("forward: 列表中没有任何选项可供选择");
            throw Failed{"target_checkbox_not_found"};
        }
        return *box.element();
    }

    // One way of ticking has run: ticked when the state says so, and also when the state cannot be
    // read but the way ran without an error (each way toggles, so a second one could untick).
    static bool settled(bool ran, const Element& box) {
        const auto state = is_checkbox_selected(box);
        return state ? *state : ran;
    }

    void tick(Finder& list, const Element& box) {
        auto& uia = backend().uia();
        quietly([&] { uia.set_focus(box); });
        keys_go(false);
        bool ran = false;
        try {
            click_target::click_element(box, keys_window_);
            ran = true;
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("forward: checkbox.Click(simulateMove=False) 失败: %s", {host::exception_value()});
        }
        if (settled(ran, box)) return;
        ran = false;
        keys_go(false);
        try {
            uia.set_focus(box);
            // the Space only into the box: one that refuses the focus is invoked below instead
            if (!deskkit::has_focus(box)) throw platform::PlatformError("forward", 0, "the box did not take the focus");
            helpers::type_keys(u"{Space}", 0);
            ran = true;
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("forward: checkbox.SendKeys('{Space}') 失败: %s", {host::exception_value()});
        }
        if (settled(ran, box)) return;
        ran = false;
        const auto invoke = host::guarded([&] { return uia.pattern(box, platform::PatternKind::Invoke); },
                                          std::optional<platform::Pattern>());
        if (invoke) {
            try {
                uia.invoke(*invoke);
                ran = true;
            } catch (...) {
                host::rethrow_if_interrupt();
                logger().warning("forward: checkbox.Invoke() 失败: %s", {host::exception_value()});
            }
        }
        if (settled(ran, box)) return;
        logger().warning("forward: 目标联系人未成功选中，尝试第一项非移动点击兜底");
        try {
            Finder first = finder(list.element(), u"CheckBoxControl");
            // only the target itself: a message never goes to a chat the caller did not name
            if (first.exists(0.2, 0.05) && same_key(*first.element(), box)) {
                quietly([&] { uia.set_focus(*first.element()); });
                keys_go(false);
                click_target::click_element(*first.element(), keys_window_);
                // a row that ignores clicks stays unticked: sending then would forward to nobody
                if (is_checkbox_selected(*first.element()).value_or(true)) return;
            }
        } catch (...) {
            host::rethrow_if_interrupt();
            logger().warning("forward: 第一项兜底点击失败: %s", {host::exception_value()});
        }
        logger().error("forward: 勾选联系人失败");
        throw Failed{"select_contact_failed"};
    }

    void add_message(const Element& dialog) {
        Finder box = finder(dialog, u"EditControl", std::nullopt, std::nullopt,
                            Text(u"leave_message_view.chat_input_field"), 8);
        auto& clock = backend().clock();
        const double deadline = clock.now() + 0.4;
        while (clock.now() < deadline) {
            if (box.exists(0, 0)) break;
            pause(0.02);
        }
        if (!box.exists(0, 0)) {
            box = finder(dialog, u"EditControl", Text(u"输入"), Text(u"mmui::ChatInputField"), std::nullopt, 8);
            if (!box.exists(0, 0)) box = finder(dialog, u"EditControl", Text(u"输入"), std::nullopt, std::nullopt, 8);
        }
        if (!box.exists(0.4, 0.05)) {
            logger().warning("forward: 未找到底部留言框，跳过留言步骤");
            return;
        }
        const Element edit = *box.element();
        clear_box(edit, test_front());
        if (!enter_text(edit, dialog, message(), test_front())) {
            logger().error("forward: 输入附加留言失败");
            throw Failed{"input_additional_message_failed"};
        }
        message_box_ = edit;
    }

    // The message added, as it is written: line breaks in the client's one form.
    Text message() const { return typepost::written_form(args_.additional_message.get()); }

    // The look that finds the message alone in its box, the last thing before the send is pressed
    // (after every focus move): what the user typed into it meanwhile would leave with it.
    void message_still_alone() const {
        if (message_box_ && !shows(*message_box_, message())) throw Failed{"message_not_alone"};
    }

    void press_send(const Element& dialog) {
        Finder button = finder(dialog, u"ButtonControl", std::nullopt, std::nullopt, Text(u"confirm_btn"), 8);
        if (!button.exists(0, 0)) button = finder(dialog, u"ButtonControl", Text(u"发送"), std::nullopt, std::nullopt, 8);
        if (!button.exists(0.8, 0.05)) {
            logger().warning("forward: 未找到发送按钮，可能是界面卡住了");
            throw Failed{"send_button_not_found"};
        }
        const Element send = *button.element();
        quietly([&] { backend().uia().set_focus(send); });
        keys_go(false);
        message_still_alone();
        // A click or an Enter that went in part may have sent as well as a whole one: the dialog
        // closing tells, never the error of its SendInput.
        if (went([&] { click_target::click_element(send, keys_window_); }) != Went::No && dialog_closed(dialog))
            return;
        // The click failed, or the dialog ignored it and stays open: "{Enter}" to the button, else
        // to the dialog, once.
        bool issued = false;
        for (const Element& target : {send, dialog}) {
            if (went([&] {
                    backend().uia().set_focus(target);
                    keys_go(false);
                    // the button's Enter only while it holds the focus; else the dialog's own
                    if (same_key(target, send) && !deskkit::has_focus(send))
                        throw platform::PlatformError("forward", 0, "the send button did not take the focus");
                    message_still_alone();
                    helpers::type_keys(u"{Enter}", 0);
                }) != Went::No) {
                issued = true;
                break;
            }
        }
        if (!issued) {
            logger().error("forward: 发送失败");
            throw Failed{"send_failed"};
        }
        if (dialog_closed(dialog)) return;
        logger().error("forward: 按了发送，转发窗口仍未关闭，没有转发出去");
        throw Failed{"dialog_stayed_open"};
    }

    // The dialog has gone (the client closes it once it sent), waited for a short while.
    static bool dialog_closed(const Element& dialog) {
        auto& clock = backend().clock();
        const double deadline = clock.now() + DIALOG_CLOSE_WAIT;
        for (;;) {
            if (!exists_now(dialog)) return true;
            if (clock.now() >= deadline) return false;
            pause(DIALOG_CLOSE_POLL);
        }
    }

    static Text decimal(long long v) {
        const std::string s = std::to_string(v);
        return Text(s.begin(), s.end());
    }

    PopoutLookup& popout_;
    const ForwardArgs& args_;
    std::optional<Element> dialog_;   // once found: where a failed step's Escape goes
    std::optional<Element> message_box_;   // the message's box, once the message is in it
    platform::Handle keys_window_ = 0;          // the window that holds the dialog, which its keys must reach
    long long menu_pid_ = 0;          // the item's process, whose menus an Escape may close
    std::optional<InterruptibleLockGuard> screen_;   // SEND_GATE, held until the forward has ended
};

}  // namespace

bool forward(PopoutLookup& popout, Record* msg, const ForwardArgs& args) {
    return Forwarding(popout, args).run(msg);
}

void safe_esc(const Text& tag, const std::optional<Element>& dialog, long long menu_pid) {
    try {
        bool sent = false;
        if (dialog) {
            // A dialog without a window of its own lies inside the main window, which any Escape
            // typed then reaches: it gets none.
            const platform::Handle own = exists_now(*dialog) ? deskkit::get_hwnd_from_ctrl(*dialog) : 0;
            if (own != 0) {
                post_escape(own);
                sent = true;
            }
        } else if (menu_pid != 0) {   // a process that cannot be read has no menu of its own to close
            for (const auto& menu : popout_kit::find_xmenu_windows_global(menu_pid)) {
                const platform::Handle own = deskkit::get_hwnd_from_ctrl(menu);
                if (own == 0) continue;
                post_escape(own);
                sent = true;
            }
        }
        // the tag names the failed step whether or not a window needed the key
        if (!sent) {
            if (!tag.empty()) logger().debug("forward: 无需发送 Esc 清理界面 (%s)", {tag});
            return;
        }
        pause(0.03);
        if (!tag.empty()) logger().debug("forward: 已发送 Esc 清理界面 (%s)", {tag});
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("forward: 发送 Esc 失败 (%s): %s", {tag, host::exception_value()});
    }
}

std::optional<bool> is_checkbox_selected(const Element& ctrl) {
    auto& uia = backend().uia();
    try {
        if (auto toggle = uia.pattern(ctrl, platform::PatternKind::Toggle)) {
            if (auto state = uia.toggle_state(*toggle)) return *state == 1;
        }
    } catch (...) {
        host::rethrow_if_interrupt();   // the LegacyIAccessible state may still tell
    }
    try {
        if (auto legacy = uia.pattern(ctrl, platform::PatternKind::LegacyIAccessible)) {
            if (auto state = uia.legacy_state(*legacy)) return (*state & (LEGACY_CHECKED | LEGACY_MIXED)) != 0;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return std::nullopt;
}

}  // namespace pellix::core::item_chores
