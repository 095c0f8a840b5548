// Message viewport and mouse-free scrolling: the visible area of the message list that holds one
// item, wheel notches posted at its centre in screen coordinates (the real cursor never moves), and
// the steering that brings a tall item's top edge into view and the list back to its bottom.
// No state of its own; a viewport object serves one thread. Every wait uses the platform clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/backend.h"

namespace pellix::core::pane_glide {

using platform::Element;
using platform::Handle;
using platform::Rect;
using platform::Text;

inline constexpr char MODULE_NAME[] = "pellix.infra.uia.pane_glide";

inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::int64_t WHEEL_DELTA = 120;
inline constexpr char16_t MESSAGE_LIST_CLASS[] = u"mmui::RecyclerListView";
inline constexpr char16_t MESSAGE_LIST_AID[] = u"chat_message_list";
inline constexpr std::int64_t TOP_SAFE_MARGIN = 14;
inline constexpr std::int64_t MAX_NOTCHES_PER_BATCH = 15;
inline constexpr std::int64_t MAX_NOTCHES_TOTAL = 80;
inline constexpr double DEFAULT_PX_PER_NOTCH = 50.0;
inline constexpr double SETTLE_BASE = 0.08;
inline constexpr double SETTLE_PER_NOTCH = 0.006;
inline constexpr std::int64_t MAX_NO_MOVE_ROUNDS = 2;
inline constexpr std::int64_t BOTTOM_EXTRA_NOTCHES = 3;
inline constexpr std::int64_t DEFAULT_MAX_UP = 8;

// The module constants as they stand at the moment of use (a caller may change them); every
// number is finite.
struct Constants {
    std::uint32_t wm_mousewheel = WM_MOUSEWHEEL;
    std::int64_t wheel_delta = WHEEL_DELTA;
    Text message_list_class = MESSAGE_LIST_CLASS;
    Text message_list_aid = MESSAGE_LIST_AID;
    std::int64_t top_safe_margin = TOP_SAFE_MARGIN;
    std::int64_t max_notches_per_batch = MAX_NOTCHES_PER_BATCH;
    std::int64_t max_notches_total = MAX_NOTCHES_TOTAL;
    double default_px_per_notch = DEFAULT_PX_PER_NOTCH;
    double settle_base = SETTLE_BASE;
    double settle_per_notch = SETTLE_PER_NOTCH;
    std::int64_t max_no_move_rounds = MAX_NO_MOVE_ROUNDS;
    std::int64_t bottom_extra_notches = BOTTOM_EXTRA_NOTCHES;
};

// The element's rectangle (left, top, right, bottom), or none when it is empty or unreadable.
std::optional<Rect> safe_rect(const std::optional<Element>& ctrl);

// The nearest of the item's first `max_up` ancestors that is a message list (by ClassName,
// AutomationId or control type), or none. The item itself is never tested. Never fails.
std::optional<Element> find_message_list_of(const std::optional<Element>& item, std::int64_t max_up,
                                            const Constants& k);

class MessageViewport {
public:
    // Reads the window handle and climbs to the item's list; posts nothing, waits for nothing.
    MessageViewport(std::optional<Element> win, std::optional<Element> item, const Constants& k);

    std::optional<Element> win;
    std::optional<Element> item;
    Handle hwnd = 0;
    std::optional<Element> list;
    std::optional<Element> vp_ctrl;   // the list when found, else the window
    double px_per_notch;              // re-measured by scroll_item_top_into_view, in [8, 400]
    std::int64_t scrolled_up = 0;     // notches toward older messages not yet scrolled back

    std::optional<Rect> viewport() const;
    std::optional<std::int64_t> item_top() const;
    bool point_in_viewport(double x, double y, double margin) const;
    // One WM_MOUSEWHEEL per notch at the viewport's centre; false when nothing or not all could
    // be posted. Positive notches scroll toward older messages.
    bool wheel(std::int64_t notches, const Constants& k) const;
    static void settle(std::int64_t notches, const Constants& k);

    // Steers until the item's top edge lies in [viewport top + margin, viewport bottom - margin];
    // the net notches scrolled up (>= 0), which are added to scrolled_up.
    std::int64_t scroll_item_top_into_view(std::int64_t top_margin, const Constants& k);
    void scroll_back_to_bottom(const Constants& k);
    bool at_bottom() const;
};

// The two halves of avatar_in_view around the caller's block. `offset_y` gives the avatar's
// vertical offset and `k` the constants of the scroll; either may throw (a caller's value that is
// no number), which counts as a failure of that half. Both log and swallow ordinary errors;
// interruptions pass.
void avatar_enter(MessageViewport& vp, const std::function<std::int64_t()>& offset_y,
                  const std::function<Constants()>& k);
void avatar_exit(MessageViewport& vp, const std::function<Constants()>& k);

}  // namespace pellix::core::pane_glide
