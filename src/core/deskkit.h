// Window and UI-tree utilities: bounded lazy breadth-first walk, element identity, rectangles and
// window handles, Escape senders, bringing a window to the front. Stateless; no lock; no log.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/backend.h"

namespace pellix::core::deskkit {

using platform::Element;
using platform::Handle;

inline constexpr long DEFAULT_MAX_NODES = 15000;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOW = 5;
inline constexpr Handle HWND_TOPMOST = platform::kHwndTopmost;
inline constexpr Handle HWND_NOTOPMOST = platform::kHwndNoTopmost;
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;

// Lazy breadth-first walk: the root first; an element's children are listed only when the element
// after it is asked for; at most max_nodes elements are handed out; a failed listing is skipped.
class BfsWalk {
public:
    BfsWalk(std::optional<Element> root, long max_nodes);
    // The next element, or none when the walk has ended.
    std::optional<Element> next();

private:
    std::deque<Element> queue_;
    std::optional<Element> pending_;   // handed out, children not yet listed
    long count_ = 0;
    long max_nodes_;
};

BfsWalk iter_bfs(std::optional<Element> root, long max_nodes = DEFAULT_MAX_NODES);

// Runtime id as upper-case hex numbers joined by "." ("2A.109.3"); none when unreadable.
std::optional<std::string> runtime_id_hex(const Element& node);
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
bool window_rect_big_enough(Handle hwnd, int min_w = 300, int min_h = 200);

void send_escape_with_sendinput();
void send_escape_to_hwnd(Handle hwnd);

bool bring_to_front(Handle hwnd, bool gentle = true);
bool bring_to_front_force(Handle hwnd, double timeout_sec = 1.2);

}  // namespace pellix::core::deskkit
