// The message viewport: the list that holds an item, its rectangle, and the wheel posted at its
// centre.
#include <cmath>
#include <cstdlib>

#include "core/deskkit/deskkit.h"
#include "core/message/pane_glide.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "host/sleep.h"

namespace pellix::core::pane_glide {

using platform::backend;

namespace {

constexpr double NOTCH_GAP_SEC = 0.004;
constexpr char16_t LIST_CONTROL[] = u"ListControl";

// Integer division rounded toward negative infinity.
std::int64_t floor_half(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

Text stripped(const platform::Prop<Text>& p) { return host::str_strip(p.value_or(Text())); }

}  // namespace

std::optional<Rect> safe_rect(const std::optional<Element>& ctrl) {
    if (!ctrl) return std::nullopt;
    try {
        const deskkit::ControlRect r = deskkit::get_rect(*ctrl);
        if (r.width <= 0 || r.height <= 0) return std::nullopt;
        return Rect{r.left, r.top, r.right, r.bottom};
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

std::optional<Element> find_message_list_of(const std::optional<Element>& item, std::int64_t max_up,
                                            const Constants& k) {
    if (!item) return std::nullopt;
    auto& uia = backend().uia();
    Element node = *item;
    for (std::int64_t i = 0; i < max_up; ++i) {
        std::optional<Element> parent;
        try {
            parent = uia.parent(node);
        } catch (...) {
            host::rethrow_if_interrupt();
            return std::nullopt;
        }
        if (!parent) return std::nullopt;
        node = std::move(*parent);
        Text cls, aid, type;
        try {
            cls = stripped(uia.class_name(node));
            aid = stripped(uia.automation_id(node));
            type = stripped(uia.control_type_name(node));
        } catch (...) {
            host::rethrow_if_interrupt();
            continue;   // unreadable: the climb goes on from this node
        }
        if (cls == k.message_list_class || aid.find(k.message_list_aid) != Text::npos || type == LIST_CONTROL)
            return node;
    }
    return std::nullopt;
}

MessageViewport::MessageViewport(std::optional<Element> win_, std::optional<Element> item_, const Constants& k)
    : win(std::move(win_)), item(std::move(item_)), px_per_notch(k.default_px_per_notch) {
    hwnd = win ? deskkit::get_hwnd_from_ctrl(*win) : 0;
    list = find_message_list_of(item, DEFAULT_MAX_UP, k);
    vp_ctrl = list ? list : win;
}

std::optional<Rect> MessageViewport::viewport() const { return safe_rect(vp_ctrl); }

std::optional<std::int64_t> MessageViewport::item_top() const {
    const auto r = safe_rect(item);
    if (!r) return std::nullopt;
    return r->top;
}

bool MessageViewport::point_in_viewport(double x, double y, double margin) const {
    const auto vp = viewport();
    if (!vp) return true;
    return vp->left + margin <= x && x <= vp->right - margin && vp->top + margin <= y && y <= vp->bottom - margin;
}

bool MessageViewport::wheel(std::int64_t notches, const Constants& k) const {
    if (hwnd == 0 || notches == 0) return false;
    const auto vp = viewport();
    if (!vp) return false;
    const std::int64_t cx = floor_half(std::int64_t{vp->left} + vp->right);
    const std::int64_t cy = floor_half(std::int64_t{vp->top} + vp->bottom);
    // Screen coordinates, each as its low 16 bits (two's complement for a negative one).
    const auto lparam = static_cast<platform::LParam>(((static_cast<std::uint64_t>(cy) & 0xFFFF) << 16) |
                                                       (static_cast<std::uint64_t>(cx) & 0xFFFF));
    const std::int64_t delta = notches > 0 ? k.wheel_delta : -k.wheel_delta;
    const auto wparam = static_cast<platform::WParam>((static_cast<std::uint64_t>(delta) & 0xFFFF) << 16);
    auto& windows = backend().windows();
    bool ok = true;
    for (std::uint64_t i = 0, n = magnitude(notches); i < n; ++i) {
        try {
            if (!windows.post_message(hwnd, k.wm_mousewheel, wparam, lparam)) ok = false;
        } catch (...) {
            host::rethrow_if_interrupt();
            ok = false;
        }
        host::interruptible_sleep(NOTCH_GAP_SEC);
    }
    return ok;
}

void MessageViewport::settle(std::int64_t notches, const Constants& k) {
    host::interruptible_sleep(k.settle_base + k.settle_per_notch * static_cast<double>(magnitude(notches)));
}

}  // namespace pellix::core::pane_glide
