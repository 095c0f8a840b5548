// Scrolling a chat's message list (a pop-out's, the main window's chat area's): wheel messages at
// a screen point inside the list, real wheel turns at the cursor, PageUp / PageDown with the focus
// in the list, and the script (a pop-out's). The list
// stops at its ends; items far out of view can be recycled when they come back.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "platform/sim/client.h"
#include "platform/sim/item_geometry.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {

constexpr int kWheelDelta = 120;
constexpr std::uint16_t VK_PRIOR_ = 0x21, VK_NEXT_ = 0x22;
// One notch at s = 1.5, the increase of an accelerated notch, and its limit.
constexpr double kNotchPx = 55, kAccelStepPx = 7, kAccelMaxPx = 110, kNotchScale = 1.5;
constexpr double kAccelWindow = 0.030;   // s between two notches that still accelerate
constexpr int kRecycleDistance = 2;      // list heights outside the visible area
constexpr int kSessionNotchPx = 64;      // a session row

}  // namespace

void Client::on_wheel_message(const WindowRef& w, WParam wp, LParam lp) {
    const Point at{static_cast<std::int16_t>(static_cast<std::uint16_t>(lp & 0xFFFF)),
                   static_cast<std::int16_t>(static_cast<std::uint16_t>((lp >> 16) & 0xFFFF))};
    if (w->handle == main_ && alive(session_list_) && contains(s_.abs_rect(session_list_), at)) {
        // the session list: one row a notch, positive toward its top
        const int delta = static_cast<std::int16_t>(static_cast<std::uint16_t>((wp >> 16) & 0xFFFF));
        scroll_session_list_by(-(delta / kWheelDelta) * kSessionNotchPx);
        return;
    }
    ListView* view = list_view(w->handle);
    if (!view || !alive(view->list)) return;
    if (!contains(s_.abs_rect(view->list), at)) {
        s_.event("wheel_ignored", {{"window", jh(w->handle)}, {"x", JVal(at.x)}, {"y", JVal(at.y)}});
        return;
    }
    const int delta = static_cast<std::int16_t>(static_cast<std::uint16_t>((wp >> 16) & 0xFFFF));
    scroll_notches(w, *view, delta / kWheelDelta);
}

void Client::on_real_wheel(Point cursor, std::int32_t delta) {
    WindowRef w = s_.window_at(cursor);
    ListView* view = w ? list_view(w->handle) : nullptr;
    if (!view || !alive(view->list) || !contains(s_.abs_rect(view->list), cursor)) return;
    scroll_notches(w, *view, delta / kWheelDelta);
}

void Client::set_scroll_offset(const WindowRef& w, int offset) {
    PopoutView* view = w ? popout_view(w->handle) : nullptr;
    if (!view) throw std::invalid_argument("not an open pop-out");
    scroll_list_by(w, *view, offset - view->scroll_offset);
}

void Client::scroll_notches(const WindowRef& w, ListView& view, int notches) {
    if (notches == 0) return;
    const double s = w->dpi / 96.0;
    const int base = scaled(kNotchPx / kNotchScale, s);
    const int step = scaled(kAccelStepPx / kNotchScale, s);
    const int most = scaled(kAccelMaxPx / kNotchScale, s);
    const bool accel = s_.knob_b("wheel_accel");
    long long px = 0;
    for (int i = 0, n = std::abs(notches); i < n; ++i) {
        const double now = s_.clock().now();
        int this_notch = base;
        if (accel && view.last_notch_at >= 0 && now - view.last_notch_at <= kAccelWindow)
            this_notch = std::min(view.last_notch_px + step, most);
        view.last_notch_at = now;
        view.last_notch_px = this_notch;
        px += this_notch;
    }
    scroll_list_by(w, view, static_cast<int>(std::min<long long>(px, INT_MAX / 2)) * (notches > 0 ? 1 : -1));
}

void Client::scroll_list_by(const WindowRef& w, ListView& view, int px) {
    const long long wanted = static_cast<long long>(view.scroll_offset) + px;
    view.scroll_offset = static_cast<int>(std::clamp<long long>(wanted, 0, INT_MAX / 2));
    layout_view(view);   // clamps the offset to the list's ends
    recycle_far_items(view, w);
    s_.event("list_scrolled", {{"window", jh(w->handle)}, {"by", JVal(px)}, {"offset", JVal(view.scroll_offset)}});
}

bool Client::on_page_key(const WindowRef& w, const NodeRef& focus, std::uint16_t vk) {
    if (vk != VK_PRIOR_ && vk != VK_NEXT_) return false;
    ListView* view = list_view(w->handle);
    if (!view || !alive(view->list)) return false;
    bool in_list = false;
    for (NodeRef cur = focus; cur && !in_list; cur = cur->parent.lock()) in_list = cur == view->list;
    if (!in_list) return false;
    const int height = view->list->rect.bottom - view->list->rect.top;
    scroll_list_by(w, *view, vk == VK_PRIOR_ ? height : -height);
    return true;
}

void Client::recycle_far_items(ListView& view, const WindowRef& w) {
    if (!s_.knob_b("recycling")) return;
    const bool rekey = s_.knob_s("recycling") == "rekey";
    const Rect list = view.list->rect;
    const int reach = kRecycleDistance * (list.bottom - list.top);
    for (const auto& item : view.chat->items) {
        const NodeRef node = view.nodes(*item).node;
        if (!alive(node)) continue;
        const Rect& r = node->rect;
        if (r.bottom < list.top - reach || r.top > list.bottom + reach) {
            view.recycled.insert(item->seq);
        } else if (view.recycled.erase(item->seq)) {
            // this view's element only: the other view did not scroll
            if (rekey) s_.rekey(node);
            else s_.rebuild(node);   // on_node_replaced follows the copy
            s_.event("item_recycled", {{"window", jh(w->handle)}, {"seq", JVal(static_cast<unsigned long long>(item->seq))}});
        }
    }
}

}  // namespace pellix::platform::simulated
