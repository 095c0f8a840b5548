// Opening a chat in a pop-out window, the quick road: when the pop-out is not known yet, paste the
// chat's name into the main window's search box and press Enter (the client then lists the chat
// in its session list), double-click the chat's row, and confirm the pop-out with one lookup. A
// pop-out of another chat that the clicks opened is closed again; the chats the clicks may have
// opened (their badges cleared unread) are kept for the facade to pass on.
#include <algorithm>
#include <utility>

#include "core/input/copytray.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {
constexpr int kOpenTries = 3;   // double clicks when another chat's pop-out came instead, or nothing
constexpr int kPlaceReads = 3;  // reads of the row's place when the row was rebuilt under one
constexpr double kAnswerSec = 0.17;   // how long a double click is given to open the chat's pop-out
}  // namespace

bool WeChatDriver::ensure_chat_window_open_fast(const std::optional<Text>& name_arg, bool fuzzy) {
    set_last_entered_chat(std::nullopt);
    chat_not_listed_ = false;
    if (!name_arg || name_arg->empty()) return false;
    const Text name = host::str_strip(*name_arg);

    // Only the chat's own window counts as open: one whose name merely contains the title may be
    // another chat's ("Ann (2)" for "Ann"), so the chat is opened through the search then.
    if (window_now(name, true)) return true;

    ensure_main_window();
    focus_main();
    pause(0.1);

    std::optional<Element> edit;
    try {
        edit = ensure_search_edit();
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("[ensure_chat_window_open_fast] _ensure_search_edit 异常：%r", {host::exception_value()});
        return false;
    }
    bool alive = false;
    try {
        alive = platform::helpers::exists(*edit, 0, 0);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!alive) {
        log_.warning("[ensure_chat_window_open_fast] 搜索输入框 edit 已失效（Exists=False）");
        return false;
    }

    // Whether the next block of keys may go into the search box; otherwise the reason is logged.
    auto box_takes_keys = [&](const Element& box, bool may_force, bool enter) {
        return keys_reach_main_box(box, may_force,
                                   enter ? "[ensure_chat_window_open_fast] 微信主窗不在前台（fg=0x%X），未按回车：%r"
                                         : "[ensure_chat_window_open_fast] 微信主窗不在前台（fg=0x%X），未输入会话名：%r",
                                   enter ? "[ensure_chat_window_open_fast] 键盘焦点不在搜索框上，未按回车：%r"
                                         : "[ensure_chat_window_open_fast] 键盘焦点不在搜索框上，未输入会话名：%r",
                                   {name});
    };

    try {
        typepost::focus_control(edit);
        pause(0.02);
        {
            // From the clipboard write to the paste nobody else may change the clipboard; the
            // wait for the lock comes before the foreground test, which must be the last word
            // before the first key.
            InterruptibleLockGuard clipboard(copytray::MEDIA_CLIPBOARD_LOCK());
            // Keys go to whatever window is in front: the main window must be (a pop-out in
            // front would take the name as a message, another program its Ctrl+A and Backspace),
            // and there to the search box (the chat input may hold the user's draft).
            if (!box_takes_keys(*edit, true, false)) return false;
            if (!search_box_cleared(*edit, 0.02,
                                    "[ensure_chat_window_open_fast] 搜索框没清空（%s，框内=%r），未输入会话名：%r", name))
                return false;
            // A failed write would paste (and Enter would confirm) whatever the clipboard held.
            if (!typepost::set_clipboard_text(name)) {
                log_.error("[ensure_chat_window_open_fast] 写入剪贴板失败，未粘贴会话名：%r", {name});
                return false;
            }
            // another program, or another control, may have taken the keys since the clear
            if (!box_takes_keys(*edit, false, false)) return false;
            typepost::send_ctrl_v();
        }
        pause(0.04);
        // Another window or control may have taken the keys since the paste: Enter must not reach it.
        if (!box_takes_keys(*edit, true, true)) return false;
        // Entering the chat clears its badge: what it shows now came since the caller read it.
        note_badge_gained(name, row_unread(name));
        typepost::press_enter();   // cut short after its press went in, it was pressed all the same
        pause(0.04);
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.exception("[ensure_chat_window_open_fast] 搜索框输入/回车过程异常：%r", {host::exception_value()});
        return false;
    }

    pause(0.2);
    auto item = find_session_item(name, fuzzy);
    if (!item) {
        // The search's Enter opened nothing: where its list shows no chat of that name, there is none.
        if (search_lists_no_chat(name)) {
            log_.warning("[ensure_chat_window_open_fast] 没有找到名为 %r 的会话（搜索结果里没有这个名字的联系人或群聊），"
                         "未打开子窗口",
                         {name});
            chat_not_listed_ = true;
        } else {
            log_.debug("[ensure_chat_window_open_fast] find_session_item 未找到会话项：%r (fuzzy=%s)", {name, fuzzy});
        }
        return false;
    }
    // The row is double-clicked as the watcher's visit does it: confirmed before each half, found
    // again by its id and its place among the rows of that id when it moves. A row rebuilt under
    // the reading of its place (the client rebuilds every row at each change of the list) is found
    // again.
    auto place = row_place(*item);
    for (int read = 1; !place && read < kPlaceReads; ++read) {
        item = find_session_item(name, fuzzy);
        if (item) place = row_place(*item);
    }
    if (!place) {
        log_.warning("[ensure_chat_window_open_fast] activate_session_item 失败，会话：%r", {name});
        return false;
    }
    // The search's Enter opened its first result where no chat bears the name: that chat's row,
    // whose pop-out is not the chat named (and whose double click would clear its badge unread),
    // is said, and left alone.
    const auto row_title = session_row_title(place->first);
    if (row_title && *row_title != name) {
        log_.warning("[ensure_chat_window_open_fast] 会话列表里没有名字正是 %r 的会话，搜索进的是名字不同的 %r，不打开它的子窗口",
                     {name, *row_title});
        return false;
    }
    set_last_entered_chat(row_title);
    // The top-level windows before the clicks: a pop-out among them was not opened by them.
    std::vector<Handle> open_before;
    try {
        open_before = platform::backend().windows().enum_windows();
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.warning("[ensure_chat_window_open_fast] 枚举窗口失败：%r", {host::exception_value()});
        return false;
    }
    std::vector<Text> cleared;   // other chats a click of this opening may have opened
    bool found = false;
    bool woken = false;
    int carried = 0;   // what the landed halves before a wake cleared, which the next double click does not count
    for (int attempt = 0; attempt < kOpenTries && !found; ++attempt) {
        int gained = 0;
        int first = -1;
        int after = -1;
        // the search's Enter entered the chat (its badge cleared): a badge before any half came since
        const int halves = double_click_row(place->first, place->second, &cleared, &gained, true, &first, &after);
        const auto note_gained = [&] {
            if (row_title) note_badge_gained(*row_title, gained + carried);
            carried = 0;
        };
        if (halves != 2) {
            note_gained();
            note_cleared_chats(cleared);
            log_.warning("[ensure_chat_window_open_fast] activate_session_item 失败，会话：%r", {name});
            return false;
        }
        // The chat's pop-out (its name, or one holding it) looked for as soon as the click is in,
        // until it shows; where a watcher runs or ran, its row's badge read at each look, as its
        // showing clears what came since the last half.
        BadgeWatch watch{row_title.value_or(Text()), place->first, place->second, std::max(after, 0),
                         std::max(after, 0), std::nullopt};
        std::optional<PopoutRecord> came;
        try {
            came = popout_come(open_before, kAnswerSec,
                               [&](const PopoutRecord& w) { return w.name.find(name) != Text::npos; },
                               watcher_ran_ ? watch.look(*this) : std::function<void()>());
        } catch (...) {
            host::rethrow_if_interrupt();   // the windows could not be listed: looked for below
        }
        // Another chat's pop-out that was not open before came from a click that a moving row
        // took: it is closed again, and its chat reported as read by nobody.
        std::vector<Handle> closed;
        close_strays(name, open_before, cleared, closed);
        // The chat's own window first; a containing one confirms a client that decorates the name.
        if (const auto w = window_now(name, false)) {
            Handle h = 0;
            try {
                h = platform::backend().uia().native_window_handle(*w).value_or(0);
            } catch (...) {
                host::rethrow_if_interrupt();
            }
            found = std::find(closed.begin(), closed.end(), h) == closed.end();
        }
        if (found || !closed.empty()) {
            if (found && came) gained += watch.came();
            note_gained();
            continue;
        }
        // Nothing came of the double click: the main window may be deaf to the mouse (brought to the
        // front, not woken). Woken once, it is double-clicked once more.
        if (woken || !wake_main_window("ensure_chat_window_open_fast")) {
            note_gained();
            break;
        }
        // Where the halves before the wake were not heard, the badge they counted is still there,
        // and the double click after the wake counts it with what came during the wake. Where they
        // landed and the client is slow to show the pop-out, the first half cleared the badge (it
        // showed less before the second half than before the first): what they counted, less what
        // the badge still showed after the second half, the next double click counts not.
        const bool heard = first <= 0 || gained - first < first;
        carried = heard ? std::max(0, gained - std::max(after, 0)) : 0;
        woken = true;
    }
    note_cleared_chats(cleared);
    if (found) return true;
    log_.warning("[ensure_chat_window_open_fast] ❌ 双击后仍未找到聊天子窗：%r", {name});
    return false;
}

void WeChatDriver::close_strays(const Text& name, const std::vector<Handle>& open_before, std::vector<Text>& cleared,
                                std::vector<Handle>& closed) {
    for (const auto& w : chat_windows(&open_before)) {
        if (w.name == name) continue;
        // A name that contains the title is the chat's own, decorated, unless a chat of the list
        // bears that name ("Dev Ops" for "Dev").
        if (w.name.find(name) != Text::npos && !session_row(w.name)) continue;
        log_.warning("[ensure_chat_window_open_fast] 双击打开了别的会话 %r 的子窗口，关掉它", {w.name});
        close_window_raw(w.window, w.hwnd);
        closed.push_back(w.hwnd);
        if (std::find(cleared.begin(), cleared.end(), w.name) == cleared.end()) cleared.push_back(w.name);
    }
}

std::optional<Element> WeChatDriver::window_now(const Text& name, bool exact_only) {
    // A window that closes during the walk raises there; the walk is made once more. Other errors
    // pass to the caller.
    for (int attempt = 0;; ++attempt) {
        try {
            return find_chat_window(name, exact_only);
        } catch (const platform::ElementGone&) {
            if (attempt > 0) {
                log_.warning("[ensure_chat_window_open_fast] 查找子窗口 %r 失败：%r", {name, host::exception_value()});
                return std::nullopt;
            }
        }
    }
}

std::optional<std::pair<Text, std::size_t>> WeChatDriver::row_place(const Element& row) const {
    auto& uia = platform::backend().uia();
    try {
        const Text id = uia.automation_id(row).value_or(Text());
        if (id.empty()) return std::nullopt;
        const auto list = get_session_list();
        if (!list) return std::nullopt;
        std::size_t ordinal = 0;
        for (const Element& r : uia.children(*list)) {
            try {
                if (uia.same_element(r, row)) return std::make_pair(id, ordinal);
                if (uia.automation_id(r).value_or(Text()) == id) ++ordinal;
            } catch (...) {
                host::rethrow_if_interrupt();
            }
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return std::nullopt;
}

void WeChatDriver::note_cleared_chats(const std::vector<Text>& titles) {
    if (titles.empty()) return;
    std::lock_guard<std::mutex> lock(cleared_mu_);
    for (const Text& t : titles)
        if (std::find(cleared_.begin(), cleared_.end(), t) == cleared_.end()) cleared_.push_back(t);
}

std::vector<Text> WeChatDriver::take_cleared_chats() {
    std::lock_guard<std::mutex> lock(cleared_mu_);
    return std::exchange(cleared_, {});
}

void WeChatDriver::note_badge_gained(const Text& title, int count) {
    if (count < 0) return;
    std::lock_guard<std::mutex> lock(cleared_mu_);
    badge_gained_[title] += count;   // 0 too: the badge was read
}

void WeChatDriver::forget_badge_gained(const Text& title, int count) {
    std::lock_guard<std::mutex> lock(cleared_mu_);
    const auto it = badge_gained_.find(title);
    if (it != badge_gained_.end()) it->second = std::max(0, it->second - count);
}

int WeChatDriver::take_badge_gained(const Text& title) {
    std::lock_guard<std::mutex> lock(cleared_mu_);
    const auto it = badge_gained_.find(title);
    const int count = it == badge_gained_.end() ? -1 : it->second;
    badge_gained_.clear();   // another chat's count (an entry that went elsewhere) is stale now
    return count;
}

}  // namespace pellix::core::driver
