// What the operations of popout_kit share: guarded reads of element properties (a read that fails
// counts as empty), the bounding rectangle, coordinate conversions, menu words and the module's
// logger.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/popout_kit/popout_kit.h"
#include "host/log.h"

namespace pellix::core::popout_kit::detail {

const host::Logger& logger();

// Trimmed ClassName / ControlTypeName / Name; a missing value or a failed read is empty text.
Text class_name_or_empty(const Element& e);
Text control_type_or_empty(const Element& e);
Text name_or_empty(const Element& e);

// The element's BoundingRectangle; an absent value throws like a failed read.
platform::Rect rect_of(const Element& e);

// A screen coordinate from a number as int() and a 32-bit POINT field take it: truncated toward
// zero, then its low 32 bits. NaN and infinities are refused.
std::int32_t to_coord(double v, const char* what);
// x + extent * ratio, truncated toward zero.
std::int32_t at_ratio(std::int32_t start, std::int64_t extent, double ratio);
// A fraction of an item's side, limited first to at most 1.0, then to at least 0.0.
double side_ratio(const Arg<double>& ratio, const char* what);
inline std::int64_t width_of(const platform::Rect& r) { return static_cast<std::int64_t>(r.right) - r.left; }
inline std::int64_t height_of(const platform::Rect& r) { return static_cast<std::int64_t>(r.bottom) - r.top; }
// The point at the given fractions of the rectangle's width and height, from its top-left corner.
inline platform::Point ratio_point(const platform::Rect& r, double x_ratio, double y_ratio) {
    return {at_ratio(r.left, width_of(r), x_ratio), at_ratio(r.top, height_of(r), y_ratio)};
}
// An item's rectangle for a click at a ratio point; none, with the operation's own warning, when it
// cannot be read (`read_failed`, with the error) or has no area (`no_area`, with its width and height).
std::optional<platform::Rect> item_rect_for_click(const Element& item, const char* read_failed, const char* no_area);
// Whether the item still lies where `aimed` (its rectangle read before the right click) put it,
// read after its menu opened: a message that arrived before the client handled the click moved
// the list, and the menu is another item's then. A rectangle that cannot be read counts as moved.
bool item_held_still(const Element& item, const platform::Rect& aimed);
// The item's ProcessId, 0 when it is missing or cannot be read.
long long expected_process(const Element& item);
// The same for a road that opens the item's menu, whose menus must be of that process: 0, with the
// warning "<road>: 读不出消息所属的进程…", when it cannot be read: no menu could be told for the
// client's, so the road opens none.
long long menu_process(const Element& item, const char* road);

// The tries of a menu action: at least one; the wait before each try after the first, at least 0.
struct Tries {
    long long count;
    double interval;
};
Tries tries_of(const Arg<long long>& max_tries, const Arg<double>& retry_interval);
// The wait before try `n` (counted from 1).
void before_try(const Tries& tries, long long n);

// The existence test of the element helper layer with no wait: a vanished element is false, other
// platform errors pass.
bool exists_now(const Element& e);

// A wait on the caller's thread; Ctrl+C interrupts it on the main thread.
void pause(double seconds);

// The copy and the forward through an item's context menu: the wait after the right click, the
// first look for the menu, the wait after the menu is dismissed.
inline constexpr double MENU_RIGHT_CLICK_SETTLE = 0.22;
inline constexpr double MENU_FIRST_PROBE_SEC = 0.6;
inline constexpr double MENU_AFTER_DISMISS = 0.08;

// GetSystemMetrics indexes of the screen width and height.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

const std::vector<Text>& copy_words();      // "复制", "Copy"
const std::vector<Text>& forward_words();   // "转发", "Forward"
// A non-empty name that holds one of the non-empty words.
bool matches(const Text& name, const std::vector<Text>& words);

}  // namespace pellix::core::popout_kit::detail
