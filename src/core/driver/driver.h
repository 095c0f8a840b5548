// Main-window driver: attaches to the client's main window and drives it as a person at the
// keyboard would. One object per facade, shared by the listeners (pop-out lookup) and the message
// item actions.
//
// The driver takes no driver-wide lock: listener threads look pop-outs up while a send holds the
// caller's thread for seconds. The few fields that several threads touch are atomics or sit
// behind a small mutex that is held for one field operation only, never across a platform call
// or while the GIL is being taken. Every wait and platform call runs without the GIL (callers
// from Python release it; log lines take it back for the logger alone).
//
// Sources by topic: driver.cpp (construction, attach, the main window found again, main-window
// focus, class constants), windows.cpp (client window discovery), elements.cpp (main window element and
// what one operation keeps, input
// elements, activation click, the wake after a click that brought nothing), editbox.cpp (edit-box checks), timing.cpp (step
// timing), child_windows.cpp (pop-out lookup and cache), pointer.cpp (pointer
// check), session.cpp (session list and items), session_click.cpp (the confirmed double
// click on a row), popout_open.cpp and
// popout_close.cpp (opening and closing pop-outs), revive.cpp (main-window revival),
// search_list.cpp (search pop-over and candidate list), keys_guard.cpp (pop-over
// dismissal, foreground guards of the keystrokes), chat_entry.cpp (entering a chat through
// the search box, the check of the chat it shows), search_diag.cpp (search-list diagnosis),
// send_text.cpp (text send and its blind road), send_file.cpp (file send, shutdown),
// enter_check.cpp (Enter into a chat input and the check that the text left the box); edit_cache.h/.cpp
// (the pop-outs' input boxes as the replies found them).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/driver/search_choice.h"
#include "core/input/typepost.h"
#include "core/resolver/resolver.h"
#include "host/log.h"
#include "host/pyobject.h"
#include "platform/backend.h"

namespace pellix::core::driver {

using platform::Element;
using platform::Handle;
using platform::Text;

inline constexpr const char* MODULE_NAME = "pellix.infra.uia.driver";
// The message of the error the driver's creation raises when it finds no window of the client.
inline constexpr const char* NO_CLIENT_WINDOW = "未找到微信主窗口，请先手动打开微信。";

// ---------------------------------------------------------------- module constants
inline constexpr double FIRST_SESSION_OFFX = 0.17;
inline constexpr double FIRST_SESSION_OFFY = 0.106;
inline constexpr double ENTER_SETTLE_SEC = 0.3;
inline constexpr int SEND_VERIFY_TRIES = 3;
inline constexpr double SEND_VERIFY_INTERVAL = 0.15;

// ---------------------------------------------------------------- class constants (values as
// declared with the class; read through the driver object at the moment of use, see
// ClassAttributes)
inline constexpr const char16_t* ALLOWED_EXE = u"weixin.exe";   // the one member of the set
inline constexpr int ACTIVATE_CLICK_OFFSET = 5;
inline constexpr double SEND_SLOW_SEC = 1.5;
inline constexpr std::array<std::pair<double, double>, 4> CHAT_INPUT_POKE_RATIOS = {
    {{0.55, 0.80}, {0.75, 0.86}, {0.55, 0.92}, {0.75, 0.94}}};
inline constexpr std::array<int, 4> SEARCH_POKE_OFFSETS = {40, 90, 150, 220};

// Element classes of the client's windows.
inline constexpr const char16_t* MAIN_WINDOW_CLASS = u"mmui::MainWindow";
inline constexpr const char16_t* QT_SHELL_CLASS = u"Qt51514QWindowIcon";
inline constexpr const char16_t* POPOUT_CLASS = u"mmui::ChatSingleWindow";

// How often a wait for a pop-out that a double click asked for looks at the windows: what arrives
// between the pop-out's appearance and the first read of its list is not told from the backlog.
inline constexpr double POPOUT_LOOK_SEC = 0.015;

// ---------------------------------------------------------------- edit-box checks
// What an edit box holds through its Value pattern; none when that cannot be told.
std::optional<Text> read_edit_text(const std::optional<Element>& edit);
// Whether a read-back holds the expected text, all whitespace left out of both; an unreadable
// box (none) and an expected text with nothing but whitespace count as holding it.
bool box_has_text(const std::optional<Text>& box, const std::optional<Text>& expected);

// A screen coordinate computed in floating point, truncated toward zero; NaN, infinities and
// values beyond 32 bits throw std::out_of_range.
int truncated_coordinate(double v);

// A text as a log argument: the text, or None.
host::Value text_value(const std::optional<Text>& t);
// A text as a log argument cut to its first 40 characters, or None.
host::Value text_head_value(const std::optional<Text>& t);

// max(a, b) as the host computes it: the first argument unless the second is greater (so a NaN
// in front stays, one behind is passed over).
inline double py_max(double a, double b) { return b > a ? b : a; }

// The placeholder values of the driver's selector lookups: none.
inline host::Object no_placeholders() { return host::Object::dict({}); }

// lParam of a mouse message at a client point: (y << 16) | (x & 0xFFFF), in 64-bit arithmetic.
inline platform::LParam mouse_lparam(int x, int y) {
    return static_cast<platform::LParam>(static_cast<std::int64_t>(y) * 65536 + (x & 0xFFFF));
}
// The messages of a posted left click.
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr platform::WParam MK_LBUTTON = 0x0001;

// The backend's clock, in seconds.
inline double now() { return platform::backend().clock().now(); }

// The search box's pop-over, which holds the candidate list.
inline constexpr const char16_t* SEARCH_POPOVER_CLASS = u"mmui::SearchContentPopover";

// ---------------------------------------------------------------- Enter and its confirmation
// Enter into the focused input box of `window`, and the check that what was written (`written`, as
// the box shows it) left the box. The look that finds exactly the text in the box is the last thing
// before each Enter: the window in front (forced there once when another window is) and the box
// holding the keyboard focus are asked first, and a box that shows anything else gets no Enter.
// After Enter, SEND_VERIFY_TRIES attempts of SEND_VERIFY_INTERVAL: the box is the library's only
// while it has shown exactly the text at every look since, and Enter is pressed again after an
// attempt only then (whatever else it showed is someone's typing, which an Enter would send). The
// text has left once a look shows it gone: the box empty, or holding other content without it, or
// holding what followed the text with the text no longer before it (the client takes what it sent
// from the front, and what was typed meanwhile stays), whatever comes after; a box gone counts as
// sent. What else shows whether the text left, the road's `witness`: a box of another chat than
// the one written into, or of a chat that cannot be told, is no verdict. Where the box does not
// tell, the chat's list does, by the item that this send added (an item of the caller's own with
// the content, come after the list's newest item at the Enter, that no earlier send of the same
// content explains): where no look after Enter could read the box, and where the box showed the
// text with more after it (someone typing once it left). Where the box showed exactly the text at
// every look that read it, the text was never seen to leave: such an item in the list stops any
// further Enter (it may be someone typing the same words again), but is no sign that the text
// left, as the user's own same words sent from elsewhere look alike: False, with a warning that it
// may have gone. The driver's sends and the replies share it; `lines` are the caller's own log
// templates.
struct EnterLines {
    const char* raised;          // Enter raised: (the error)
    const char* still_there;     // the text alone after attempt n: (n, chat name)
    const char* never_left;      // the text still there after the last: (Enters pressed, chat name, residue, elapsed)
    const char* beside;          // the text with other content beside it, no Enter for it: (chat name, residue)
    const char* unreadable;      // the box could not be read after the last: (chat name, elapsed)
    const char* unread_before;   // the box could not be read right before Enter: (chat name, elapsed)
    const char* beside_before;   // the text beside other content right before Enter: (residue, chat name, elapsed)
    const char* gone_before;     // the box without the text right before Enter: (residue, chat name, elapsed)
    const char* other_chat;      // the window shows another chat after Enter: (chat name, elapsed)
    const char* mark_lost;       // the list's item marked at Enter is gone from it, a warning: (chat name)
    const char* may_have_left;   // the text always alone in the box, and an own item of its content in
                                 // the list: a warning: (chat name, elapsed)
    const char* chat_unread = nullptr;   // the window's chat could not be told after Enter: (chat name, elapsed)
};
// NotAlone: the look right before Enter did not find the text alone (logged); nothing was sent.
// NeverLeft: the text was not seen to leave (logged).
enum class EnterOutcome { Sent, RefusedBeforeEnter, NotAlone, Raised, RefusedAfterEnter, NeverLeft };
// What a window shows after Enter: the chat written into, another, or none that can be told.
enum class ChatShown { Same, Other, Unread };
// What the chat's list shows of a send (convo_seek::SentSeen): the item it added; none such; the
// item marked at its Enter no longer in the list, or a list not read: nothing.
enum class ListShows { Shown, NotShown, MarkLost, Unread };
// What else than the box shows whether a send left it. The default tells nothing.
class LeaveWitness {
public:
    virtual ~LeaveWitness() = default;
    // Right before the first Enter, once the box was found to hold exactly the text.
    virtual void before_enter() {}
    // Right before each Enter (a posted one too): it may go.
    virtual void entered() {}
    // Whether the window still shows the chat written into: a box of another chat tells nothing.
    virtual ChatShown chat_shown() { return ChatShown::Same; }
    // Whether the chat's list shows the item this send added.
    virtual ListShows in_list() { return ListShows::Unread; }
};
// The message list of the window `win` (handle `hwnd`) as witness of what was sent into its chat
// (`chat`, its name where known): the text `written` (as the box shows it), or the file
// `attachment` (its path) when given.
std::unique_ptr<LeaveWitness> list_witness(const Element& win, Handle hwnd, const std::optional<Text>& chat,
                                           const Text& written, const std::optional<Text>& attachment = std::nullopt);
// Why an Enter was refused: another window stayed in front (`foreground`), or the window was in
// front with the keyboard focus on another of its elements (`focus_elsewhere`).
struct KeysRefused {
    Handle foreground = 0;
    bool focus_elsewhere = false;
};
// `refused` receives the reason when the outcome is a refusal; `witness` none: the box alone tells.
EnterOutcome enter_until_box_empty(const Element& input, const Text& written, Handle window, const host::Logger& log,
                                   const EnterLines& lines, const host::Value& chat_name, double t_start,
                                   KeysRefused* refused, LeaveWitness* witness = nullptr);
// After an Enter that went some other way (a posted one): the text seen to leave the box within
// `wait` seconds, as enter_until_box_empty judges it, without pressing again. Logs `lines`' failure
// line (one Enter pressed) and returns false otherwise.
bool text_left_within(const Element& input, const Text& written, double wait, const host::Logger& log,
                      const EnterLines& lines, const host::Value& chat_name, double t_start,
                      LeaveWitness* witness = nullptr);
// Whether a block of keys may go into `box` of `window` (deskkit::keys_reach_element); otherwise
// `refused` receives the reason.
bool keys_reach_box(Handle window, const Element& box, bool may_force, KeysRefused* refused);
// The error line of a refused block of keys: `window_line` with the window in front, then `args`;
// or `focus_line` with `args` alone.
void log_keys_refused(const host::Logger& log, const KeysRefused& why, const char* window_line, const char* focus_line,
                      std::vector<host::Value> args);

// ---------------------------------------------------------------- data
// One top-level window as the walk sees it.
struct WindowRecord {
    Handle hwnd = 0;
    Text text;         // window text, at most 511 units
    Text class_name;   // Win32 class, at most 255 units
};

// A pop-out found by the lookup. The process id is kept beside the handle so that a hit can be
// tested with one Win32 call: a closed window, or a handle reused by another process, is stale.
struct ChildWindowEntry {
    std::optional<Element> window;
    Handle hwnd = 0;
    Text title;
    std::uint32_t pid = 0;
};

// Whether a pop-out is the chat's own window: its Name, stripped, equals the title. A window whose
// Name only contains the title is another chat's ("Dev Ops" for "Dev"). An unreadable Name is not.
bool is_own_chat_window(const Element& window, const Text& title);

// The chat a session row stands for, from the row's AutomationId: what follows "session_item_";
// none for another id.
std::optional<Text> session_row_title(const Text& automation_id);

// A pop-out met by the window walk: `exact` when its trimmed Name equals the title asked for (only
// such a window stands for the chat and may be cached), else its Name only contains the title.
struct ChildWindowHit {
    Handle hwnd = 0;
    bool exact = false;
    std::uint32_t pid = 0;
};

// The search pop-over, its content view and its candidate list, each an element or none; all
// none when no pop-over was found.
struct SearchTriple {
    std::optional<Element> popover;
    std::optional<Element> view;
    std::optional<Element> list;
};

// A row of the search's candidate list: its element and the name it shows (stripped; a nameless
// row shows its first text child's), none when that could not be read.
struct SearchRow {
    Element element;
    std::optional<Text> name;
};
// The list's rows in order; `complete` is false when the listing broke off.
struct SearchRows {
    std::vector<SearchRow> rows;
    bool complete = true;
};
// The candidates as the chat entry reads them, with each candidate's row (rows[i] is list[i]'s).
struct SearchListing {
    SearchCandidates candidates;
    std::vector<Element> rows;
};

// Options of a text or file send, as the caller passes them by keyword.
struct SendOptions {
    bool case_insensitive = true;
    double wait_child_sec = 1.2;   // the chat entry's wait for the candidate list
    bool strict = false;           // exact-name check among the candidates before Enter
};

struct StepMark {
    Text label;
    double time = 0;   // monotonic seconds
};

// The class constants as the host reads them through the driver object (an attribute set on the
// object wins over the class's). Bindings provide it; without one the declared values hold.
class ClassAttributes {
public:
    virtual ~ClassAttributes() = default;
    // The attribute's value, or none when it cannot be read through an object.
    virtual host::Object get(const char* name) const = 0;
};

// ---------------------------------------------------------------- the driver
class WeChatDriver {
public:
    // Loads the selector resolver (FileNotFoundError passes), then searches the main window:
    // attached, or std::runtime_error with the specified message; errors of the window searches
    // pass unchanged. `attributes` reads the class constants during the search.
    explicit WeChatDriver(std::optional<Text> weixin_name = std::nullopt,
                          std::shared_ptr<const ClassAttributes> attributes = nullptr);
    WeChatDriver(const WeChatDriver&) = delete;
    WeChatDriver& operator=(const WeChatDriver&) = delete;

    // ------------------------------------------------------------ fields
    resolver::SelectorResolver& resolver() const { return *resolver_; }
    std::optional<Handle> hwnd_field() const;          // _hwnd: none or the handle
    Handle hwnd() const { return hwnd_field().value_or(0); }
    void set_hwnd(std::optional<Handle> h);
    const std::optional<Text>& weixin_name() const { return weixin_name_; }
    bool search_diag_done() const { return search_diag_done_; }
    void set_search_diag_done(bool v) { search_diag_done_ = v; }
    std::optional<std::string> last_send_fail_stage() const;
    void set_last_send_fail_stage(std::optional<std::string> stage);
    // The chat the last entry opened, whose unread badge it cleared: the chat the main window
    // showed once a search's Enter was confirmed, or the chat whose session row a pop-out's opening
    // double-clicked; none when the last entry opened none.
    std::optional<Text> last_entered_chat() const;
    void set_last_entered_chat(std::optional<Text> title);
    // The title the main window showed when the last chat entry was confirmed; none before one.
    std::optional<Text> entered_title() const;
    // Whether the last entry or opening failed because the client lists no chat under the name
    // (search_lists_no_chat); it said so in its one line.
    bool chat_not_listed() const { return chat_not_listed_; }
    void set_attributes(std::shared_ptr<const ClassAttributes> attributes);

    // Class constants through the object.
    std::vector<Text> allowed_exe() const;
    long long activate_click_offset() const;
    double send_slow_sec() const;
    std::vector<std::pair<double, double>> chat_input_poke_ratios() const;
    std::vector<long long> search_poke_offsets() const;
    // The raw attribute (none without an object), for log lines that print it as the host does.
    host::Object class_attribute(const char* name) const;

    // ------------------------------------------------------------ attach and focus
    void find_wechat_window();
    void focus_main() const;
    // Before a send or an opening: a handle that names no window of the process it was found in
    // (the main window went to the tray and came back with a new handle) is dropped and the main
    // window searched again; none is kept when there is none. One Win32 call while it is alive.
    void ensure_main_window();

    // ------------------------------------------------------------ client window discovery
    std::vector<WindowRecord> enum_windows() const;
    std::uint32_t get_pid(Handle hwnd) const;
    std::optional<Text> get_image(std::uint32_t pid) const;
    // The client process test: the lower-cased file name of the image is in ALLOWED_EXE.
    bool is_client_image(const std::optional<Text>& image) const;
    std::optional<Handle> find_wechat_hwnd() const;
    std::optional<Handle> find_wechat_qt_shell_hwnd() const;
    std::optional<Handle> find_wechat_hwnd_fast() const;
    Text get_weixin_window_name(Handle hwnd) const;

    // ------------------------------------------------------------ one operation
    // One operation of the driver on this thread (a send, a chat entry), while this object lives:
    // the main window's element, made from the handle at the first need and tested then, is used
    // until the operation ends or the handle changes (a main window gone makes every use of it
    // fail as a fresh one would), and each box's Value pattern is fetched once
    // (typepost::KeptPatterns). One opened inside another of the same driver adds nothing.
    class Operation {
    public:
        explicit Operation(const WeChatDriver& driver);
        ~Operation();
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        friend class WeChatDriver;
        static Operation* outermost(const WeChatDriver& driver);
        const WeChatDriver& driver_;
        Operation* outer_;
        Handle kept_for_ = 0;   // the handle main_ was made from
        std::optional<Element> main_;
        typepost::KeptPatterns patterns_;
    };

    // ------------------------------------------------------------ main window element and inputs
    // Made from the handle and tested once, or the element this thread's Operation keeps.
    Element root() const;                          // std::runtime_error when not usable
    // The main window's element an Operation of this thread keeps for the current handle; none
    // outside one, or before its first need.
    std::optional<Element> kept_main() const;
    Element ensure_search_edit() const;            // std::runtime_error when not found
    std::optional<Element> ensure_chat_input() const;
    bool poke_chat_input_area() const;
    std::optional<Element> find_send_button() const;
    bool activate_by_click(Handle hwnd, std::optional<long long> offset = std::nullopt) const;
    // After a click at the main window that brought nothing: brought to the front, the client can
    // stay drawn but deaf to the mouse until one click at its corner wakes it. The activation click,
    // only while the main window is in front (forced there once when it is not) and its corner is
    // its own; false (with a line under `who`) when the click could not be made.
    bool wake_main_window(const char* who) const;

    // ------------------------------------------------------------ step timing
    void t_begin();
    void t_mark(const Text& step);
    // `chat_name` is printed with %r as the caller gave it.
    void t_report(const host::Value& chat_name, bool ok);
    std::optional<std::vector<StepMark>> t_marks() const;
    void set_t_marks(std::optional<std::vector<StepMark>> marks);

    // ------------------------------------------------------------ pop-out lookup and cache
    std::optional<Element> find_chat_subwindow(const std::optional<Text>& title);
    std::optional<Handle> find_wechat_child_hwnd(const std::optional<Text>& target_title) const;
    // Every client pop-out whose trimmed Name equals `title` (handle, root element), window order.
    // `strict`: raises PlatformError where a window of the client that still exists could not be
    // read (else such a window is passed over).
    std::vector<std::pair<Handle, Element>> chat_windows_named(const Text& title, bool strict = false) const;
    // Every client pop-out (handle, root element, trimmed Name), window order; with `except`, those
    // whose handle it does not hold (a top-level window's handle is read once for them all);
    // `strict` as above.
    struct PopoutRecord {
        Handle hwnd = 0;
        Element window;
        Text name;
    };
    std::vector<PopoutRecord> chat_windows(const std::vector<Handle>* except = nullptr, bool strict = false) const;
    // The first client pop-out not among `open_before` (the top-level windows before a double
    // click) that `wanted` accepts (any, when empty), waited for up to `wait_sec`; none when none
    // came. Each look lists the windows (no UI Automation) every POPOUT_LOOK_SEC; only a window
    // that was not there before is read through UI Automation, once (a pop-out `wanted` passed
    // over: its Name again, which the client may set late), so the reads do not grow with the
    // looks. A window that could not be read is read again at the next look; a listing that fails
    // raises.
    // `each_look` (when given) is called at each look, before the windows are listed.
    std::optional<PopoutRecord> popout_come(const std::vector<Handle>& open_before, double wait_sec,
                                            const std::function<bool(const PopoutRecord&)>& wanted = {},
                                            const std::function<void()>& each_look = {}) const;
    // The pop-out of `title` not among `open_before`, waited for up to `wait_sec`, as popout_come;
    // while the last double_click_session_row on that chat's row is waited for, its row's badge is
    // read at each look (from the driver's own wait for it on), and what it showed beyond what the
    // last half left, which the pop-out's showing cleared, is noted as come since the clicks
    // (take_badge_gained).
    std::optional<PopoutRecord> chat_popout_come(const Text& title, const std::vector<Handle>& open_before,
                                                 double wait_sec);
    void clear_child_window_cache(std::optional<Handle> hwnd, const std::optional<Text>& title);
    bool switch_to_chat_window(const Text& recipient) const;
    // A copy of the cache, in insertion order.
    std::vector<std::pair<Text, ChildWindowEntry>> child_window_cache() const;

    // ------------------------------------------------------------ pop-out closing
    // Posts WM_CLOSE to the chat's own pop-out, whose trimmed Name equals the stripped title (cached
    // handle first, else the window walk; a window whose Name only holds the title is never closed);
    // true when a close request was delivered. Never raises for the client's UI.
    bool close_chat_window(const std::optional<Text>& title);
    bool close_window_raw(const std::optional<Element>& win, std::optional<Handle> hwnd) const;

    // ------------------------------------------------------------ session list and items
    std::optional<Element> get_session_list() const;
    // `title` must not be empty. A negative or zero `max_scan` scans no row.
    std::optional<Element> find_session_item(const Text& title, bool fuzzy = false, double timeout_sec = 0.3,
                                             double max_scan = 40) const;
    bool activate_session_item(const std::optional<Element>& item, std::optional<Handle> hwnd) const;
    // The `ordinal`-th row (0 the first, list order) whose AutomationId is "session_item_" + title.
    std::optional<Element> session_row(const Text& title, std::size_t ordinal = 0) const;
    // Double-clicks that chat's row only at a point confirmed for it just before each half; a row
    // that moved is found again (session_row) and the double click starts over there. 2: the double
    // click reached the row; 1: only single clicks did (the chat may now be open in the main
    // window); 0: nothing was clicked (session_click.cpp). 3: a double click that brought no pop-out
    // (the main window may have been deaf to the mouse) was followed by the wake and a second one
    // that reached the row: a pop-out may yet come of the first, after the second's. A half that
    // another row may have taken is reported as an opening's is: that chat's pop-out, when one
    // came, is closed again, and the chat is among the cleared chats (take_cleared_chats).
    // What its clicks cleared unread beyond the count the caller listed is noted for
    // take_badge_gained: what the badge showed between the halves and what it showed before a
    // second double click beyond what the first left (guesses: a half the client had yet to act on
    // leaves the badge showing what was there); what it showed after the last half until the
    // pop-out showed is noted apart, by chat_popout_come, even where the pop-out came while the
    // driver waited for it.
    int double_click_session_row(const Text& title, std::size_t ordinal = 0);
    // The same for the `ordinal`-th row whose AutomationId is `row_id`; `others` (when given)
    // receives the titles of rows found at the point in place of this one after a half, which may
    // have taken that half (their chats opened in the main window, their badges cleared). `gained`
    // (when given) is raised by the count the row's badge shows before each half that follows one
    // already landed on it: messages that came since that half cleared it, which the next one
    // clears unread; with `entered` (the chat was entered just before, which cleared its badge)
    // before the first half too. `first` (when given) receives the count the badge shows right
    // before the first half (-1: not read), `after` the count it shows right after the second (-1:
    // not read).
    int double_click_row(const Text& row_id, std::size_t ordinal, std::vector<Text>* others,
                         int* gained = nullptr, bool entered = false, int* first = nullptr,
                         int* after = nullptr) const;
    // A session row's badge read at each look of the wait for the pop-out a double click on it asked
    // for: the pop-out's showing clears the badge, and what it showed last before, beyond `base`
    // (what it showed right after the last half), came since that half.
    struct BadgeWatch {
        Text title;
        Text row_id;
        std::size_t ordinal = 0;
        int base = 0;
        int most = 0;
        std::optional<Element> list;   // the session list, found at the first look
        std::function<void()> look(const WeChatDriver& driver);
        int came() const { return std::max(0, most - base); }
    };
    // The count the badge of the row of `list` shows now (0: none, or the row not found).
    int row_badge(const Element& list, const Text& row_id, std::size_t ordinal) const;
    // The screen point at the centre of that row once it lies in the part of the list the main
    // window shows, with that part, the list scrolled to it when it did not (its ScrollItem
    // pattern, else wheel notches posted to the main window over the list); none when it cannot be
    // brought there.
    std::optional<std::pair<platform::Point, platform::Rect>> session_row_in_view(const Element& list,
                                                                                  const Text& row_id,
                                                                                  std::size_t ordinal) const;
    bool double_click_first_session_by_offset() const;

    // ------------------------------------------------------------ pop-out opening
    // The row's badge is read at each look of the wait for the pop-out only where a session-list
    // watcher runs or ran with this driver (watcher_runs): only the watcher uses what it counts.
    bool ensure_chat_window_open_fast(const std::optional<Text>& name, bool fuzzy = false);
    // A session-list watcher runs with this driver (told by the watcher as it starts): the
    // openings count for it what their pop-out's showing cleared from then on.
    void watcher_runs() { watcher_ran_ = true; }
    // The chats whose badge an opening's clicks may have cleared without reading them (a click a
    // moving row took: the chat opened in the main window, or its pop-out, closed again), since
    // the last call; each once.
    std::vector<Text> take_cleared_chats();
    // How many messages a chat's row showed come, since the last call, between the halves of the
    // library's own double clicks on it (double_click_row's `gained`), or before the search's Enter
    // or click that entered it, which those clears unread. Taken right after the click or the
    // entry; the counts of other chats are dropped. -1 when nothing was read of the chat's badge
    // (an entry that found no candidate list to read it by).
    int take_badge_gained(const Text& title);
    // `count` noted for `title` was of a click that did not land (the window was deaf to it): the
    // badge is still there, for the click after the wake to count.
    void forget_badge_gained(const Text& title, int count);
    // The unread count the badge of `title`'s (first) session row shows: 0 with none or a dot.
    int row_unread(const Text& title) const;

    // ------------------------------------------------------------ revival
    // `timeout_sec` is the wait in seconds (at least 1.0); `timeout_shown` is the caller's value,
    // printed as given in the failure line.
    bool revive_main_window(double timeout_sec, const host::Value& timeout_shown);

    // ------------------------------------------------------------ pointer check
    // `offx` and `offy` are numbers as the caller gave them (printed as given).
    void debug_move_mouse_to_first_session(const host::Value& offx, const host::Value& offy) const;

    // ------------------------------------------------------------ search pop-over and candidates
    // `deep` adds the pop-over as a top-level window and the tolerant list search.
    SearchTriple get_search_list(bool deep = true) const;
    // The search pop-over alone, searched afresh (one round trip inside the main window; with
    // `deep` also among the top-level windows): whether it is open.
    std::optional<Element> find_search_popover(bool deep) const;
    std::optional<Element> find_search_popover_toplevel(const Element& main_win) const;
    std::optional<Element> find_search_list_tolerant(const std::optional<Element>& root) const;
    bool poke_search_list_area(const Element& edit) const;
    // `seen` (when given) receives the list found showing a candidate, for the reading that follows.
    bool wait_search_list_ready(double timeout_sec = 0.8, std::optional<Element>* seen = nullptr) const;

    // ------------------------------------------------------------ pop-over dismissal, key guards
    void dismiss_search_popover(long long tries = 2) const;
    void ensure_foreground_for_keys(const Text& why) const;
    void dismiss_search_popover_by_click() const;
    // keys_reach_box for the main window's `box`, the reason logged when it refuses (log_keys_refused
    // with `args`).
    bool keys_reach_main_box(const Element& box, bool may_force, const char* window_line, const char* focus_line,
                             std::vector<host::Value> args) const;
    // The test before a block of keys meant for the main window as a whole (the blind road, which
    // has no element to test): when another window is in front, the main window is forced to the
    // front once (`may_force`) and the test made again. False: send nothing; `foreground` then
    // holds the window that stayed in front. Keys meant for one element use keys_reach_box.
    bool keys_reach_main(bool may_force, Handle* foreground) const;
    // The search box cleared (typepost::clear_box, `settle` seconds after its keys) before a chat
    // name is pasted into it; otherwise the line `line` (its arguments: why, what the box holds,
    // `name`) and false: the name would join what the box still holds, and search for that.
    bool search_box_cleared(const Element& box, double settle, const char* line, const host::Value& name) const;

    // ------------------------------------------------------------ entering a chat
    // `woken`: the entry is made again after the window was woken for a click on a lower result
    // that brought nothing; it wakes it no more.
    bool enter_chat_via_search(const std::optional<Text>& chat_name, bool strict, bool case_insensitive = true,
                               double search_wait_sec = 0.9, bool woken = false);
    // The names of the candidates (the contacts and group-chat sections), a row that cannot be
    // read skipped; for log lines and callers that want the names only.
    std::vector<Text> collect_candidates_names() const;
    // The search's candidate list, read whole, shows no chat under `name`: no candidate in its
    // contacts and group-chat sections, and no row whose name holds `name` (ignoring case). False
    // where it cannot tell (no list, a row that cannot be read).
    bool search_lists_no_chat(const Text& name) const;
    // The candidates as the entry chooses among them (search_choice.h), each with its row; from the
    // list `seen` showing (wait_search_list_ready's) while it is there, else the list found afresh.
    SearchListing read_search_candidates(const std::optional<Element>& seen = std::nullopt) const;
    // Selects a result other than the first: a left click posted at the centre of its row, only
    // when the element under that point is the row, in a window of the client. False: no click.
    bool click_search_candidate(const Element& row) const;
    bool wait_search_popover_gone(double timeout_sec = 1.5, bool fast_seen = false) const;
    // Writes the state of the search into the log when the candidate list stays invisible.
    void diagnose_search_list_missing(const std::optional<Element>& edit, const std::optional<Text>& chat_name) const;
    // The title of the chat the main window shows (its Name, stripped); none when it cannot be read.
    std::optional<Text> current_chat_title() const;
    // The member count the main window shows for its chat (a group's, in a label of the chat
    // header of its own); none when it shows none or it cannot be read.
    std::optional<long long> shown_member_count() const;

    // ------------------------------------------------------------ sends
    bool send_text_to_chat(const std::optional<Text>& chat_name, const std::optional<Text>& text,
                           const SendOptions& options = {});
    bool send_text_to_chat_impl(const std::optional<Text>& chat_name, const std::optional<Text>& text,
                                const SendOptions& options = {});
    // `t_start`: the monotonic time at which the text send began.
    bool send_text_blind(const Text& text, const std::optional<Text>& chat_name, double t_start) const;
    // The test before each block of the blind road's keys: the main window in front (forced there
    // once), and the client's focused element none known to be another control than the chat input
    // the road cannot see (`search_box`, or an element of another window); a focused element that
    // cannot be read passes, as the road is blind. False, with the reason logged: send nothing.
    bool blind_keys_may_go(const std::optional<Element>& search_box, const host::Value& name_v) const;
    bool send_file_to_chat(const std::optional<Text>& chat_name, const std::optional<Text>& file_path,
                           const SendOptions& options = {});
    void shutdown() {}

    // enter_until_box_empty into the main window's chat input, the step timed as "回车确认".
    using EnterLines = driver::EnterLines;
    using EnterOutcome = driver::EnterOutcome;
    EnterOutcome enter_until_box_empty(const Element& input, const Text& written, const EnterLines& lines,
                                       const host::Value& chat_name, double t_start, KeysRefused* refused,
                                       LeaveWitness* witness = nullptr);
    // The witness of a send from the main window's chat input: the chat it shows, which must stay the
    // one entered (a box read after the user opened another chat is that chat's, and one whose title
    // cannot be read, twice, is no verdict either), and the chat's message list above the box, as
    // list_witness reads it for `written` or the file `attachment`.
    std::unique_ptr<LeaveWitness> main_chat_witness(const Text& written,
                                                    const std::optional<Text>& attachment = std::nullopt) const;

    // ------------------------------------------------------------ helpers for every part
    const host::Logger& log() const { return log_; }
    // The driver's waits (the calling thread sleeps; no GIL is held by core code).
    static void pause(double seconds);

private:
    std::optional<Handle> find_client_window(const Text& wanted_class) const;
    SearchRows read_search_rows(const std::optional<Element>& seen = std::nullopt) const;
    // The contacts and group-chat sections of the rows; with `rows_out`, the entry's reading (a row
    // whose name could not be read leaves the list incomplete), else the names' (it is skipped).
    SearchCandidates search_sections(const SearchRows& read, std::vector<Element>* rows_out) const;
    // The window walk behind find_wechat_child_hwnd: the exact window, else the first containing one.
    std::optional<ChildWindowHit> find_child_window(const std::optional<Text>& target_title) const;
    // Whether the chat an entry for `name` went into bears that very name: `entered`, the chosen
    // result's name (`listed`) or the title the main window shows (a group's name with the member
    // count the client shows for it counts as its name).
    bool entered_as_named(const Text& name, const Text& entered, const Text& title, bool listed) const;
    // After Enter (or the click) closed the pop-over: true once the main window shows the chat chosen
    // (`chosen`, an index into `listing`'s candidates; without them, a chat whose name holds `name`),
    // waiting ENTER_SETTLE_SEC at most for its title; otherwise the cause is logged. An entry into a
    // chat of another name than `name` says so in a warning.
    bool confirm_entered(const Text& name, const host::Value& name_v, const SearchListing* listing,
                         std::optional<std::size_t> chosen);
    // find_chat_subwindow; with `exact_only` a window that only contains the title counts as none.
    std::optional<Element> find_chat_window(const std::optional<Text>& title, bool exact_only);
    // The live entry of `title` (its handle still a window of the same process); a stale one is dropped.
    std::optional<ChildWindowEntry> cache_lookup(const Text& title);
    // The entry stored under exactly `title`, as stored (no liveness test).
    std::optional<ChildWindowEntry> cache_entry(const Text& title) const;
    void cache_store(const Text& title, ChildWindowEntry entry);
    // The row's AutomationId and its place among the list's rows of that id; none without an id.
    std::optional<std::pair<Text, std::size_t>> row_place(const Element& row) const;
    // Closes each pop-out not in `open_before` that is not `name`'s; their titles join `cleared`,
    // their handles `closed`.
    void close_strays(const Text& name, const std::vector<Handle>& open_before, std::vector<Text>& cleared,
                      std::vector<Handle>& closed);
    // find_chat_window, walked once more when a window vanished under the first walk; none when
    // the second fails too (logged).
    std::optional<Element> window_now(const Text& name, bool exact_only);
    void note_cleared_chats(const std::vector<Text>& titles);

    std::unique_ptr<resolver::SelectorResolver> resolver_;
    std::atomic<Handle> hwnd_{0};
    std::atomic<bool> has_hwnd_{false};
    std::atomic<std::uint32_t> main_pid_{0};   // the process of hwnd_, once seen; 0 until then
    std::optional<Text> weixin_name_;
    std::atomic<bool> search_diag_done_{false};
    std::atomic<bool> chat_not_listed_{false};
    std::atomic<bool> watcher_ran_{false};   // watcher_runs

    // Each mutex below guards its field for one read or write and is never held across a
    // platform call, a log line or anything that takes the GIL.
    mutable std::mutex cache_mu_;
    std::vector<std::pair<Text, ChildWindowEntry>> cache_;   // insertion order, unique keys
    mutable std::mutex marks_mu_;
    std::optional<std::vector<StepMark>> marks_;
    mutable std::mutex stage_mu_;
    std::optional<std::string> last_send_fail_stage_;
    std::optional<Text> last_entered_chat_;   // under stage_mu_
    std::optional<Text> entered_title_;       // under stage_mu_
    mutable std::mutex cleared_mu_;
    std::vector<Text> cleared_;   // take_cleared_chats
    std::map<Text, int> badge_gained_;   // take_badge_gained, under cleared_mu_
    std::optional<BadgeWatch> watch_;    // the last double_click_session_row's, under cleared_mu_
    void note_badge_gained(const Text& title, int count);
    mutable std::mutex attrs_mu_;
    std::shared_ptr<const ClassAttributes> attributes_;

    host::Logger log_{MODULE_NAME};
};

}  // namespace pellix::core::driver
