// Pop-out window operations: the class-level operations of ChatPopoutKit on a message item of a
// chat pop-out window. The context menu is opened with a posted right click, found again by a
// probe near the click point (or among the desktop's menu windows), and its entries are clicked
// with sent left clicks, so the real cursor never moves. Stateless; no lock; every wait uses the
// platform's monotonic clock. Callers release the host's GIL around these calls: the probes and
// retries last up to several seconds.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/value.h"
#include "platform/backend.h"

namespace pellix::core::popout_kit {

using platform::Element;
using platform::Handle;
using platform::Text;

inline constexpr const char* MODULE_NAME = "pellix.infra.uia.popout_kit";

// Texts in a file item's Name while the file is still being transferred, in the order they are
// tested ("对方上传中" before "上传中").
inline const std::vector<Text>& file_pending_markers() {
    static const std::vector<Text> markers{u"对方上传中", u"上传中", u"发送中", u"接收中"};
    return markers;
}

inline constexpr char16_t XMENU_CLASS[] = u"mmui::XMenu";
inline constexpr char16_t MENU_ITEM_TYPE[] = u"MenuItemControl";

// ---------------------------------------------------------------- a caller's argument
// An argument in the form an operation uses it. The bindings convert the caller's value as the
// host converts it (float(), int()); when that fails, the error is kept and raised where the
// operation first uses the argument, which is where the conversion itself would have raised.
// `shown` is the value as passed, for log lines that print it unconverted.
template <class T>
class Arg {
public:
    Arg(T value) : value_(value), shown_(host::Value(value)) {}   // C++ callers pass plain values
    // An integer where a real number is taken (a screen point): shown as the integer it is.
    template <class U, std::enable_if_t<std::is_integral_v<U> && !std::is_same_v<U, bool> &&
                                            std::is_floating_point_v<T>, int> = 0>
    Arg(U value) : value_(static_cast<T>(value)), shown_(host::Value(static_cast<long long>(value))) {}
    Arg(T value, host::Value shown) : value_(value), shown_(std::move(shown)) {}
    static Arg failed(std::exception_ptr error, host::Value shown) {
        Arg a(T{}, std::move(shown));
        a.error_ = std::move(error);
        return a;
    }
    T get() const {
        if (error_) std::rethrow_exception(error_);
        return value_;
    }
    bool failed() const { return static_cast<bool>(error_); }
    const host::Value& shown() const { return shown_; }

private:
    T value_{};
    std::exception_ptr error_;
    host::Value shown_;
};

// NaN and infinities are refused before any use as a time, a ratio or a coordinate
// (std::invalid_argument, ValueError for the host).
double finite(double value, const char* what);

// ---------------------------------------------------------------- virtual clicks
// A right button press and release posted to the window under the screen point, in its client
// coordinates. False when no window lies there or an error was raised.
// `aim`: the client's window that holds what the click aims at (the item's pop-out). The click
// then goes only to it, and only when the window at the point is it or lies inside it; a window
// that is not in front is raised once and the point looked at again; else nothing is
// posted and false, with a warning naming the window that lay there. 0: the window at the point,
// whatever it is (a caller's own point, which no operation of the system uses).
bool right_click_at(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y, Handle aim = 0);
// The right click of an operation of the system on an item: right_click_at aimed at `window`, the
// window that holds the item. A window that could not be read (0) is no target: nothing is posted,
// and false with a warning. A point that cannot be converted to client coordinates posts nothing.
bool right_click_into(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y, Handle window);
// An optional mouse move, then a left button press and release, sent to `hwnd` at the screen
// point. Each message is a bounded send (abort-if-hung, 2 s); a send that fails counts as a
// failed click. False for handle 0, for a point that cannot be converted to the window's client
// coordinates, on a failed send and on any error.
bool left_click_at_virtual(const Arg<Handle>& hwnd, const Arg<std::int32_t>& screen_x,
                           const Arg<std::int32_t>& screen_y, const Arg<bool>& pre_move = true,
                           const Arg<double>& down_up_gap = 0.02);

// ---------------------------------------------------------------- menu probe
std::vector<Element> get_menu_items_near_point(const Arg<double>& base_x, const Arg<double>& base_y,
                                               const Arg<double>& timeout_sec = 0.6,
                                               long long expected_pid = 0);
std::optional<Element> find_xmenu_root_from_point(const Arg<double>& base_x, const Arg<double>& base_y,
                                                  const Arg<long long>& max_up = 8);
std::vector<Element> collect_menu_items_from_xmenu(const std::optional<Element>& menu_root,
                                                   const Arg<long long>& max_nodes = 2000);
std::vector<Element> find_xmenu_windows_global(long long expected_pid = 0);
Text describe_point(const Arg<double>& x, const Arg<double>& y, long long expected_pid = 0);
std::pair<std::optional<Element>, std::vector<Element>> find_menu_root_and_items(
    const std::optional<Element>& item);

// ---------------------------------------------------------------- menu entries
// Candidate words: none means "复制", "Copy".
using Words = std::optional<std::vector<Text>>;
std::optional<Element> find_copy_item_in_menu(const std::vector<Element>& menu_items, const Words& names = {});
Text first_menu_item_name(const std::vector<Element>& menu_items);
// The entry's click is sent to the menu's own window, only when the window at the click point is
// that window and, with `expected_pid` (not 0), belongs to that process.
bool click_copy_near_point(const Arg<double>& base_x, const Arg<double>& base_y, const Words& candidate_names = {},
                           const Arg<double>& timeout_sec = 1.5, const Arg<bool>& click = true,
                           long long expected_pid = 0);
// Escape posted to the menu's own window, only when it is verified to be the open menu and of the
// process `expected_pid` (0: the process its entries tell); else nothing, also when that process
// cannot be read.
void dismiss_menu_guarded(const std::vector<Element>& menu_items, long long expected_pid = 0);

// ---------------------------------------------------------------- copy, files, forward
bool copy_item_via_menu(const std::optional<Element>& item, const Arg<double>& x_ratio = 0.17,
                        const Arg<double>& y_ratio = 0.18, const Arg<double>& timeout_sec = 2.0,
                        const Arg<long long>& max_tries = 3, const Arg<double>& retry_interval = 0.4);

// `given_up` (optional), tested before each check and during the waits between them: once true
// the wait ends at once, false (a listener asked to stop).
bool wait_file_transfer_done(const std::optional<Element>& item, const Arg<long long>& max_tries = 5,
                             const Arg<double>& interval = 1.0, const std::function<bool()>& given_up = {});
bool copy_file_item_via_menu_with_download_guard(const std::optional<Element>& item,
                                                 const Arg<double>& x_ratio = 0.17,
                                                 const Arg<double>& y_ratio = 0.36,
                                                 const Arg<double>& timeout_sec = 1.2,
                                                 const Arg<long long>& max_rounds = 2,
                                                 const Arg<double>& download_wait = 0.35);
// What a caller of the guarded copy does around its steps. The class-level operation does nothing
// here: its caller holds what it needs around the whole call. A caller that shares the screen
// takes it for each round (right click, menu test, and the Escape of a menu offering a download, or
// the copy) and gives it back for the waits between rounds, so that a file still downloading does
// not keep the screen for seconds.
class DownloadGuardSteps {
public:
    virtual ~DownloadGuardSteps() = default;
    // Before the right click of round `round` (1 for the first); false: no right click, the copy
    // fails.
    virtual bool round_begins(long long /*round*/) { return true; }
    // After the Escape of a round whose menu offered a download, before the waits.
    virtual void round_ends() {}
    // With the menu open at its copy entry, just before the entry is clicked.
    virtual void before_copy() {}
};
bool copy_file_item_via_menu_with_download_guard(const std::optional<Element>& item, const Arg<double>& x_ratio,
                                                 const Arg<double>& y_ratio, const Arg<double>& timeout_sec,
                                                 const Arg<long long>& max_rounds,
                                                 const Arg<double>& download_wait, DownloadGuardSteps& steps);

// The item's content bubble (the first of "mmui::XTextView", "mmui::XImageView",
// "mmui::ChatFileItemView", "mmui::AppMessageItemView" in a 50-node breadth-first walk that starts
// with the item itself); `is_item` when it is the item itself or none was found.
struct Bubble {
    Element element;
    bool is_item = true;
};
Bubble find_bubble_content(const Element& item);
// As find_bubble_content, after moving the real cursor over up to twelve points of the item so
// that the client builds a bubble it keeps hidden.
Bubble scan_and_find_bubble(const Element& item);
bool forward_item_via_menu(const std::optional<Element>& item, const Arg<double>& x_ratio = 0.17,
                           const Arg<double>& y_ratio = 0.18, const Arg<double>& timeout_sec = 2.0,
                           const Arg<long long>& max_tries = 3, const Arg<double>& retry_interval = 0.4);


// ---------------------------------------------------------------- one pop-out window
// The window lookup of an instance: the cached window while it can be read and exists, else a
// breadth-first search of the desktop, until the deadline, for a pop-out whose Name and the title
// contain one another. A window with an empty Name is never taken (it would match every title).
// `title` none: a title that is no text, which matches nothing; empty: no search at all.
struct WindowLookup {
    std::optional<Element> window;
    bool from_cache = false;     // the cached window was taken
    bool drop_cached = false;    // the cached window could not be read: forget it
};
WindowLookup get_window(const std::optional<Element>& cached, bool cached_unreadable,
                        const std::optional<Text>& title, const host::Value& title_shown,
                        const Arg<double>& timeout_sec);
// The window's message list: the first ListControl whose Name holds "消息", else the first one.
std::optional<Element> find_message_list(const std::optional<Element>& win);
// The message list's last child, whatever it is.
std::optional<Element> get_last_message_item(const Element& win);
// The window moved to the top of the screen and stretched to its height; false when not moved.
bool resize_full_height(const Element& win);
// `steps` wheel turns with the real cursor at the list's centre (`use_wheel`), else page keys
// sent to the list; toward older messages when `up`.
void scroll_message_list(const Element& win, bool up, const host::Value& direction_shown,
                         const Arg<long long>& steps, const Arg<bool>& use_wheel);
// Window pattern Close, else WM_CLOSE posted; true when closed or posted.
bool close_window(const Element& win);
// One try: a virtual right click at the ratio point of the window's last item, then its copy entry.
bool copy_last_message_by_ratio(const Element& win, const Arg<double>& x_ratio, const Arg<double>& y_ratio);

// ---------------------------------------------------------------- real cursor, row corner, keyboard
// The real cursor moved to the point; false (with a warning) when that raised.
bool move_cursor_to(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y);
// A real right click at the point; the cursor is put back only where its position could be read.
bool right_click_at_real(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y,
                         const Arg<bool>& restore_cursor = true, const Arg<double>& pre_delay = 0.02,
                         const Arg<double>& down_up_gap = 0.03, const Arg<double>& post_delay = 0.02);
// A virtual left click just inside the row's top-left corner (no mouse move first), which takes the
// activation away from the reply input box without touching the bubble; sent only to the row's
// window, as right_click_at aims.
bool click_row_corner(const std::optional<Element>& item, const Arg<long long>& dx = 1,
                      const Arg<long long>& dy = 1);
// Diagnostic: the real cursor rests on the copy entry of the menu open near the point, then
// presses the real left button slowly; the cursor is left there.
bool debug_hover_copy_near_point(const Arg<double>& base_x, const Arg<double>& base_y,
                                 const Words& candidate_names = {}, const Arg<double>& timeout_sec = 1.2,
                                 const Arg<double>& hold_sec = 1.5, const Arg<bool>& click = true,
                                 const Arg<bool>& click_text_area = true,
                                 const Arg<double>& pre_click_delay = 0.35,
                                 const Arg<double>& down_hold_sec = 0.18,
                                 const Arg<double>& post_click_delay = 0.35);
// Keyboard copy: a virtual right click, "{Down}", a probe below the point that the first entry is
// the copy entry, then "{Enter}"; otherwise "{Esc}".
bool copy_item_via_menu_by_down(const std::optional<Element>& item, const Arg<double>& x_ratio = 0.17,
                                const Arg<double>& y_ratio = 0.18, const Arg<double>& timeout_sec = 0.5);

}  // namespace pellix::core::popout_kit
