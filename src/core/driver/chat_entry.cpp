// Entering a chat through the main window's search box: the name is pasted, the candidate list
// awaited and read, the result the search's own rule chooses entered (Enter for the first, a click
// on its row for any other), and the pop-over closing shows that this took effect (a cached chat
// input of the previous chat could still be alive, so finding one proves nothing). The pop-over
// also goes when the client collapses the search box, with no chat opened: only the title of the
// chat the main window then shows confirms the entry, before anything is typed into its input.
//
// The name goes through the clipboard under MEDIA_CLIPBOARD_LOCK from the write to the paste, so
// that a listener's save cannot swap the clipboard in between; it is never typed as key notation.
// Each block of keys (the clear, the paste, each Enter) goes only while the main window is in front
// and the search box holds the keyboard: the user may click into another control of the main
// window at any moment, the chat input with a draft in it among them, which an Enter would send.
#include "core/input/copytray.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/module_attr.h"
#include "host/settings.h"
#include "host/pystr.h"

namespace pellix::core::driver {

namespace {

constexpr std::size_t kShownNames = 8;
constexpr double kPollSec = 0.03;
constexpr const char* kNotCleared =
    "[_enter_chat_via_search] 失败原因=搜索框没清空（%s，框内=%r），为免会话名接在原有内容后面去搜，不粘贴，会话=%r";

// Whether the title the main window shows is the chat the entry chose. Where the candidate list
// was read, the entry chose one of its results by the search's own rule (search_choice.h), and
// the title must be that result's (a group's with its member count only where the client shows
// that count for the chat, `shown_members`). Unread (a non-strict entry whose list stayed
// invisible), the client chose among the chats whose names hold the searched text, ignoring case,
// as its search does.
bool shows_target(const Text& title, const Text& name, const SearchListing* listing, std::optional<std::size_t> chosen,
                  const std::function<std::optional<long long>()>& shown_members) {
    if (listing && chosen) return title_shows_candidate(title, listing->candidates, *chosen, shown_members);
    return host::str_lower(host::str_strip(title)).find(host::str_lower(host::str_strip(name))) != Text::npos;
}

host::Value names_value(const std::vector<SearchCandidate>& list, std::size_t at_most) {
    host::Value::List out;
    for (std::size_t i = 0; i < list.size() && i < at_most; ++i) out.emplace_back(list[i].name);
    return host::Value(std::move(out));
}

host::Value names_value(const std::vector<Text>& names, std::size_t at_most) {
    host::Value::List out;
    for (std::size_t i = 0; i < names.size() && i < at_most; ++i) out.emplace_back(names[i]);
    return host::Value(std::move(out));
}

}  // namespace

std::optional<long long> WeChatDriver::shown_member_count() const {
    try {
        const auto label = resolver_->find_one(u"CHAT_MEMBER_COUNT", root(), no_placeholders());
        if (!label) return std::nullopt;
        const auto name = platform::backend().uia().name(*label);
        if (!name) return std::nullopt;
        return member_count_of(*name);
    } catch (...) {
        host::rethrow_if_interrupt();   // a label that vanished, or no strategy for it: none shown
        return std::nullopt;
    }
}

std::optional<Text> WeChatDriver::current_chat_title() const {
    try {
        const auto title = resolver_->find_one(u"CHAT_TITLE", root(), no_placeholders());
        if (!title) return std::nullopt;
        const auto name = platform::backend().uia().name(*title);
        if (!name) return std::nullopt;
        return host::str_strip(*name);
    } catch (...) {
        host::rethrow_if_interrupt();   // a title that vanished, or no strategy for it: unreadable
        return std::nullopt;
    }
}

bool WeChatDriver::entered_as_named(const Text& name, const Text& entered, const Text& title, bool listed) const {
    const Text wanted = host::str_strip(name);
    if (entered == wanted) return true;
    if (listed) return false;
    // The list unread, the title shown tells: a group's shows its member count after its name.
    const SearchCandidates only{{SearchCandidate{wanted, true}}, true};
    return title_shows_candidate(title, only, 0, [this] { return shown_member_count(); });
}

bool WeChatDriver::confirm_entered(const Text& name, const host::Value& name_v, const SearchListing* listing,
                                   std::optional<std::size_t> chosen) {
    // The client may show the chosen chat's title a moment after its pop-over went; a title that
    // stays another chat's, or none, means nothing may be typed.
    const double settle = host::py_float(host::module_attribute(MODULE_NAME, "ENTER_SETTLE_SEC", ENTER_SETTLE_SEC));
    const double deadline = now() + settle;
    std::optional<Text> title;
    for (;;) {
        title = current_chat_title();
        if (title && shows_target(*title, name, listing, chosen, [this] { return shown_member_count(); })) {
            t_mark(u"回车进会话");
            const Text entered = listing && chosen ? listing->candidates.list[*chosen].name : *title;
            // Without a result of the very name the search's first is entered: what follows goes
            // into a chat the caller did not name, which they are told.
            if (!entered_as_named(name, entered, *title, listing && chosen))
                log_.warning("[_enter_chat_via_search] 搜索结果里没有名字正是 %r 的会话，进的是名字不同的 %r", {name_v, entered});
            set_last_entered_chat(entered);
            {
                std::lock_guard<std::mutex> g(stage_mu_);
                entered_title_ = *title;
            }
            return true;
        }
        if (now() >= deadline) break;
        pause(kPollSec);
    }
    if (title)
        log_.error("[_enter_chat_via_search] 失败原因=回车后主窗显示的会话是 %r 而不是 %r，不输入任何内容", {*title, name_v});
    else
        log_.error("[_enter_chat_via_search] 失败原因=回车后读不到主窗当前会话的标题，确认不了进的是 %r，不输入任何内容", {name_v});
    t_mark(u"回车进会话(失败)");
    return false;
}

bool WeChatDriver::wait_search_popover_gone(double timeout_sec, bool fast_seen) const {
    const double deadline = now() + py_max(0.2, timeout_sec);
    while (now() < deadline) {
        std::optional<Element> fast;
        try {
            fast = find_search_popover(false);
        } catch (...) {
            host::rethrow_if_interrupt();
            return true;
        }
        if (!fast) {
            if (fast_seen) return true;
            // a pop-over that only the deep lookup sees must be missed by both
            if (!find_search_popover(true)) return true;
        }
        pause(kPollSec);
    }
    return false;
}

bool WeChatDriver::enter_chat_via_search(const std::optional<Text>& chat_name, bool strict, bool case_insensitive,
                                         double search_wait_sec, bool woken) {
    const Operation operation(*this);
    set_last_entered_chat(std::nullopt);
    chat_not_listed_ = false;
    const Text name = chat_name.value_or(Text());
    const host::Value name_v = text_value(chat_name);
    // Whether the next block of keys may go into the search box; otherwise the reason is logged.
    auto box_takes_keys = [&](const Element& box, bool may_force, bool enter) {
        if (enter)
            return keys_reach_main_box(
                box, may_force,
                "[_enter_chat_via_search] 失败原因=微信主窗不在前台（前台窗口=0x%X），强制置前台也没成功，"
                "为免回车打到别的程序，不按回车，会话=%r",
                "[_enter_chat_via_search] 失败原因=键盘焦点不在搜索框上（主窗里别的控件拿着焦点），"
                "为免回车打进别的控件，不按回车，会话=%r",
                {name_v});
        return keys_reach_main_box(
            box, may_force,
            "[_enter_chat_via_search] 失败原因=微信主窗不在前台（前台窗口=0x%X），强制置前台也没成功，"
            "为免按键打到别的程序，不输入会话名，会话=%r",
            "[_enter_chat_via_search] 失败原因=键盘焦点不在搜索框上（主窗里别的控件拿着焦点），"
            "为免按键打进别的控件，不输入会话名，会话=%r",
            {name_v});
    };

    ensure_main_window();
    focus_main();
    t_mark(u"主窗置前台");
    dismiss_search_popover(2);
    t_mark(u"清残留弹层");

    Element box;
    try {
        box = ensure_search_edit();
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("[_enter_chat_via_search] Failed to ensure search edit: %s", {host::exception_value()});
        return false;
    }

    try {
        typepost::focus_control(box);
        pause(0.02);
        // The wait for the clipboard lock (a listener's save may hold it for seconds) comes before
        // the foreground test, which must be the last word before the first key.
        InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
        if (!box_takes_keys(box, true, false)) return false;
        if (!search_box_cleared(box, 0.02, kNotCleared, name_v)) return false;
        if (!typepost::set_clipboard_text(name)) {
            log_.error("[_enter_chat_via_search] 失败原因=会话名写入剪贴板失败，会话=%r", {name_v});
            return false;
        }
        // another program, or another control, may have taken the keys since the clear
        if (!box_takes_keys(box, false, false)) return false;
        typepost::press_paste();
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("[_enter_chat_via_search] Failed to paste chat_name: %s", {host::exception_value()});
        return false;
    }
    t_mark(u"粘贴会话名");
    pause(0.05);

    std::optional<Text> in_box = read_edit_text(box);
    if (!box_has_text(in_box, name)) {
        log_.warning("[_enter_chat_via_search] 搜索框里是 %r 而不是会话名 %r，重新粘贴", {text_head_value(in_box), name_v});
        bool keys_go = true;   // false once a block was refused (and the reason logged)
        try {
            typepost::focus_control(box);
            pause(0.03);
            {
                InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
                keys_go = box_takes_keys(box, true, false) && search_box_cleared(box, 0.03, kNotCleared, name_v);
                if (keys_go) {
                    // without the name on the clipboard, a paste would put whatever it holds there
                    if (typepost::set_clipboard_text(name)) {
                        pause(0.05);
                        keys_go = box_takes_keys(box, false, false);
                        if (keys_go) typepost::press_paste();
                    }
                }
            }
            if (keys_go) pause(0.05);
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.debug("重新粘贴会话名异常: %r", {host::exception_value()});
        }
        if (!keys_go) return false;
        in_box = read_edit_text(box);
        if (!box_has_text(in_box, name)) {
            log_.error("[_enter_chat_via_search] 失败原因=搜索框写不进会话名，两次都是 %r，会话=%r", {text_head_value(in_box), name_v});
            dismiss_search_popover_by_click();
            return false;
        }
    }

    const double t0 = now();
    t_mark(u"确认搜索框内容");
    std::optional<Element> list_seen;   // the list the wait saw showing a candidate
    bool ready = wait_search_list_ready(search_wait_sec, &list_seen);
    if (!ready && poke_search_list_area(box)) {
        ready = wait_search_list_ready(py_max(0.5 * search_wait_sec, 1.0), &list_seen);
        if (ready)
            log_.info("[_enter_chat_via_search] 戳了一下候选区域后，候选列表出现了（UIA 树是惰性构建的），会话=%r", {name_v});
    }
    if (!ready) {
        log_.warning("[_enter_chat_via_search] 候选列表在 UIA 里查不到（等了 %.2fs，上限 %.2fs）—— 低配机器上微信的 UIA "
                     "树是惰性构建的，候选项其实已显示在屏幕上。改为直接回车进入第一个结果，会话=%r",
                     {now() - t0, search_wait_sec, name_v});
        if (!search_diag_done()) {
            set_search_diag_done(true);
            diagnose_search_list_missing(box, chat_name);
        }
        if (strict) {
            log_.error("[_enter_chat_via_search] 失败原因=候选列表不可见，strict=True 时无法确认精确匹配，不敢盲目回车，会话=%r",
                       {name_v});
            return false;
        }
    }
    t_mark(ready ? u"等候选列表" : u"等候选列表(没等到)");

    // What the entry opens, where the candidate list can be read: the result the search's own rule
    // chooses, the first one by Enter, any other selected by a click on its row. Read once.
    std::optional<SearchListing> listing;
    std::optional<std::size_t> chosen;
    if (ready) {
        listing = read_search_candidates(list_seen);
        const std::vector<SearchCandidate>& list = listing->candidates.list;
        using Refusal = SearchChoice::Refusal;
        const SearchChoice choice = choose_search_candidate(listing->candidates, name, strict, case_insensitive);
        if (choice.refusal == Refusal::None) {
            chosen = choice.index;
        } else if (choice.refusal == Refusal::Unreadable) {
            log_.error("[_enter_chat_via_search] 失败原因=候选列表里有读不出名字的行，认不准回车会进哪个会话，不回车，"
                       "会话=%r，读到的候选=%s",
                       {name_v, names_value(list, kShownNames)});
            return false;
        } else if (strict && choice.refusal == Refusal::EmptyList) {
            log_.error("[_enter_chat_via_search] 失败原因=搜索候选列表是空的，会话=%r", {name_v});
            return false;
        } else if (strict) {
            log_.error("[_enter_chat_via_search] 失败原因=候选里没有完全同名的会话（strict=True），要找 %r，实际候选=%s",
                       {name_v, names_value(list, kShownNames)});
            return false;
        } else if (choice.refusal == Refusal::EmptyList && search_lists_no_chat(name)) {
            log_.warning("[_enter_chat_via_search] 没有找到名为 %r 的会话（搜索结果里没有这个名字的联系人或群聊），不回车",
                         {name_v});
            chat_not_listed_ = true;
            return false;
        } else {
            listing.reset();   // no result listed: Enter, as where the list is not seen
        }
        if (chosen && *chosen > 0)
            log_.debug("[_enter_chat_via_search] 同名的 %r 不是第一个候选（第一个是 %r），点选它，会话=%r",
                       {list[*chosen].name, list.front().name, name_v});
    }
    t_mark(u"读候选");

    bool fast_seen = false;
    try {
        fast_seen = find_search_popover(false).has_value();
    } catch (...) {
        host::rethrow_if_interrupt();
    }

    // Enter opens the result the client highlights, its first; a click on its row any other. Once
    // more when the first was lost.
    const bool by_click = chosen && *chosen > 0;
    // Entering the chat clears its badge: what it shows now came since the caller read the chat.
    std::optional<std::pair<Text, int>> noted;
    if (listing && chosen) {
        const Text& target = listing->candidates.list[*chosen].name;
        noted.emplace(target, row_unread(target));
        note_badge_gained(noted->first, noted->second);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const char16_t* why = attempt == 0 ? u"搜索回车" : u"搜索补回车";
        if (attempt > 0)
            log_.warning(by_click ? "[_enter_chat_via_search] 点选候选后候选弹层仍在，再点一次，会话=%r"
                                  : "[_enter_chat_via_search] 回车后候选弹层仍在，补发一次回车，会话=%r",
                         {name_v});
        if (by_click) {
            // A posted click needs no foreground; it goes only where the row is seen to stand.
            bool clicked = false;
            try {
                clicked = click_search_candidate(listing->rows[*chosen]);
            } catch (...) {
                host::rethrow_if_interrupt();
            }
            if (!clicked) {
                log_.error("[_enter_chat_via_search] 失败原因=要进的 %r 不是第一个候选，点选时它的候选项不在原处，没点，会话=%r",
                           {listing->candidates.list[*chosen].name, name_v});
                t_mark(u"回车进会话(失败)");
                return false;
            }
        } else {
            ensure_foreground_for_keys(why);
            // Unseen, the first result is trusted only while the box still holds the name: a box
            // that collapsed meanwhile leaves the Enter to the chat already open.
            if (!ready) {
                const std::optional<Text> typed = read_edit_text(box);
                if (!typed || !box_has_text(typed, name)) {
                    log_.error("[_enter_chat_via_search] 失败原因=候选列表看不到，搜索框也读不回会话名（框内=%r），不敢盲目回车，会话=%r",
                               {text_head_value(typed), name_v});
                    dismiss_search_popover_by_click();
                    t_mark(u"回车进会话(失败)");
                    return false;
                }
            }
            // The list waits leave the user time to bring another program to the front, or to
            // click into another control of the main window: Enter would land there.
            if (!box_takes_keys(box, false, true)) return false;
            typepost::press_enter();   // the pop-over closing tells whether it entered
        }
        if (!fast_seen) pause(host::py_float(host::module_attribute(MODULE_NAME, "ENTER_SETTLE_SEC", ENTER_SETTLE_SEC)));
        if (wait_search_popover_gone(search_wait_sec, fast_seen))
            return confirm_entered(name, name_v, listing ? &*listing : nullptr, chosen);
        // A click that brought nothing: the main window may be drawn but deaf to the mouse. Its wake,
        // a click at its corner, closes the pop-over too, so the entry is made once more from the
        // name; a second click on a window that ignores clicks would bring nothing either.
        if (by_click && !woken) {
            if (!wake_main_window("_enter_chat_via_search")) break;
            t_mark(u"唤醒主窗");
            // The click did not land: its badge is still there, for the entry made afresh to count.
            if (noted) forget_badge_gained(noted->first, noted->second);
            return enter_chat_via_search(chat_name, strict, case_insensitive, search_wait_sec, true);
        }
    }

    host::Value box_text, candidates, in_front;
    try {
        box_text = text_value(read_edit_text(box));
    } catch (...) {
        host::rethrow_if_interrupt();
        box_text = host::Value(Text(u"<读取失败>"));
    }
    try {
        candidates = names_value(collect_candidates_names(), kShownNames);
    } catch (...) {
        host::rethrow_if_interrupt();
        candidates = host::Value(Text(u"<读取失败>"));
    }
    try {
        in_front = host::Value(platform::backend().windows().foreground_window() == hwnd());
    } catch (...) {
        host::rethrow_if_interrupt();
        in_front = host::Value(Text(u"?"));
    }
    log_.error("[_enter_chat_via_search] 失败原因=回车没有生效，候选弹层始终没关闭，没能进入会话 %r。现场：搜索框=%r 候选=%s 微信在前台=%s",
               {name_v, box_text, candidates, in_front});
    dismiss_search_popover_by_click();
    t_mark(u"回车进会话(失败)");
    return false;
}

}  // namespace pellix::core::driver
