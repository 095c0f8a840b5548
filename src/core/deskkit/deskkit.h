// Window and UI-tree utilities: bounded lazy breadth-first walk, element identity, rectangles and
// window handles, Escape senders, bringing a window to the front and the test that keys reach it.
// Stateless; no lock; no log (window_cache.h holds the class of the caches by window, whose
// instances their users own).
// Every deadline uses the platform's monotonic clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/backend.h"

namespace pellix::core::deskkit {

using platform::Element;
using platform::Handle;

inline constexpr std::int64_t DEFAULT_MAX_NODES = 15000;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOW = 5;
inline constexpr Handle HWND_TOPMOST = platform::kHwndTopmost;
inline constexpr Handle HWND_NOTOPMOST = platform::kHwndNoTopmost;
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;
inline constexpr std::uint8_t VK_MENU = 0x12;
inline constexpr std::uint32_t INPUT_KEYBOARD = 1;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr double FORCE_POLL_SEC = 0.03;

// Lazy breadth-first walk: the root first; an element's children are listed only when the element
// after it is asked for; at most max_nodes elements are handed out; a failed listing is skipped.
// Not thread-safe: a walk belongs to the thread that consumes it.
class BfsWalk {
public:
    BfsWalk(std::optional<Element> root, std::int64_t max_nodes);
    // The next element, or none when the walk has ended.
    std::optional<Element> next();

private:
    std::deque<Element> queue_;
    std::optional<Element> pending_;   // handed out, children not yet listed
    std::int64_t count_ = 0;
    std::int64_t max_nodes_;
};

BfsWalk iter_bfs(std::optional<Element> root, std::int64_t max_nodes = DEFAULT_MAX_NODES);

// Runtime id as upper-case hex numbers joined by "." ("2A.109.3"); none when unreadable.
std::optional<std::string> runtime_id_hex(const Element& node);
// The same, read from the RuntimeId property when the runtime id cannot be read; none when the
// element has neither, and the property's read error when that fails too.
std::optional<std::string> read_runtime_id_hex(const Element& node);
bool is_alive(const std::optional<Element>& ctrl);
void scroll_into_view(const Element& node);

struct ControlRect {
    int left, top, right, bottom, width, height;
};
ControlRect get_rect(const Element& ctrl);   // errors pass
Handle get_hwnd_from_ctrl(const Element& ctrl);
bool is_iconic(Handle hwnd);
std::pair<int, int> screen_size();           // errors pass
void lock_window_width(const Element& win, int target_width);
// The least sizes are compared as numbers (a caller may give 300.5); comparisons are inclusive.
bool window_rect_big_enough(Handle hwnd, double min_w = 300, double min_h = 200);

void send_escape_with_sendinput();
// Escape posted to the window; typed instead only when no post can be made and the window is in
// front.
void send_escape_to_hwnd(Handle hwnd);

bool bring_to_front(Handle hwnd, bool gentle = true);
// timeout_sec none stands for a caller's timeout that could not be converted to a number: the
// window is still restored and raised, and the result is false.
bool bring_to_front_force(Handle hwnd, std::optional<double> timeout_sec = 1.2);

// The window an element lies in: its own handle, else the nearest of its first `max_up` ancestors
// (the client's windows give handles to their roots only); 0 when none has one.
Handle window_holding(const Element& element, int max_up = 32);

// Before a posted or sent click at the screen point `p` meant for `window`, the client's window
// that holds what the click aims at: the window to send it to, which is the window at the point
// when that is `window` or lies inside it. Otherwise, when `may_bring` and `window` is not in
// front, `window` is restored and raised above the windows not kept on top (under SEND_GATE; a
// posted click needs no foreground) and the point looked at again. 0: no click may go; `at` then
// holds the window that lies at the point (0: none).
Handle click_goes_to(Handle window, platform::Point p, bool may_bring, Handle* at = nullptr);
// A click with the real cursor at the screen point `p`, made by `click`, meant for `window`: only
// once the top-level window of `window` is in front, forced there once when it is not, and the
// window at `p` lies within it (click_target::require_real_click, whose ClickRefused it throws
// otherwise, also for a window of 0). SEND_GATE is held from the front to the click (taken here
// when the caller does not hold it).
void click_real_at(Handle window, platform::Point p, const std::function<void()>& click);
// The element click with the real cursor (a left click on its centre) through click_real_at, for
// `window` (0: the window holding the element).
void click_element_in_front(const Element& e, Handle window = 0);
// Whether `hwnd` is the foreground window, which synthesized keys reach; `foreground` receives the
// window in front (0 when it cannot be told, which counts as another window).
bool in_front(Handle hwnd, Handle* foreground = nullptr);
// The test before a block of keys meant for `hwnd`: when another window is in front and
// `may_force`, the window is forced to the front once and tested again. False: send nothing;
// `foreground` then holds the window that stayed in front.
bool keys_reach(Handle hwnd, bool may_force, Handle* foreground = nullptr);
// The test before a click posted or sent to `holder` at the screen point `at`: the window at the
// point must be `holder` or a child of it (else the click would act on what the user sees there
// in another window, or miss). When another window covers the point and `may_force`, `holder` is
// forced to the front once and the point looked at again. False: click nothing; `covering` then
// holds the top-level window at the point (0 when none or when it cannot be told).
bool click_reaches(Handle holder, platform::Point at, bool may_force, Handle* covering = nullptr);

// Whether UI Automation's focused element is `target` (one round trip); a read that fails is made
// once more, and a second failure counts as not.
bool has_focus(const Element& target);
// Where a block of keys meant for one element of a window would go.
enum class KeysTo {
    Target,         // the window is in front and the element has the keyboard focus
    OtherWindow,    // another window stayed in front
    OtherElement,   // the window is in front, the focus on another of its elements (or none)
};
// The test before a block of keys meant for the element `target` of the window `hwnd`: keys_reach,
// then the focus on the element. A window in front says nothing about where in it the keys go:
// the user may have clicked into another of its controls (the chat input with a draft, while the
// keys were meant for the search box). `foreground` as for keys_reach.
KeysTo keys_reach_element(Handle hwnd, const Element& target, bool may_force, Handle* foreground = nullptr);

}  // namespace pellix::core::deskkit
