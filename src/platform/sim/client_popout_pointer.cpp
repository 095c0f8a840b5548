// The pointer inside a pop-out: a click on the empty part of a message row focuses the list (the
// input box loses its activation), and with the knob lazy_bubbles an item's bubble element is
// built only when the cursor comes to rest over the item or a point query reaches it.
#include <algorithm>

#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

NodeRef Client::click_focus(const WindowRef& w, const NodeRef& hit) const {
    if (!w || !hit) return hit;
    auto it = popout_views_.find(w->handle);
    if (it == popout_views_.end() || !popout_chat(w) || popout_chat(w) != it->second.chat) return hit;
    const NodeRef& list = it->second.list;
    if (hit == list || (hit->role == "message_item" && hit->parent.lock() == list)) return list;
    return hit;
}

void Client::hide_bubble(PopoutView& view, const ItemRef& item) {
    if (!s_.knob_b("lazy_bubbles") || !alive(item->node)) return;
    auto& kids = item->node->children;
    kids.erase(std::remove(kids.begin(), kids.end(), item->bubble_node), kids.end());
    view.hidden_bubbles.insert(item->seq);
}

void Client::reveal_bubble(const NodeRef& inside) {
    auto [chat, item] = item_of(inside);
    if (!item || !alive(item->node) || !alive(item->bubble_node)) return;
    auto w = popout_of(chat);
    PopoutView* view = w ? popout_view(w->handle) : nullptr;
    if (!view || !view->hidden_bubbles.erase(item->seq)) return;
    item->bubble_node->parent = item->node;
    item->node->children.push_back(item->bubble_node);
    s_.event("bubble_built", {{"window", JVal(static_cast<unsigned long long>(w->handle))},
                              {"seq", JVal(static_cast<unsigned long long>(item->seq))}});
}

void Client::on_cursor_moved(Point at) {
    WindowRef w = s_.window_at(at);
    PopoutView* view = w ? popout_view(w->handle) : nullptr;
    if (!view || !alive(view->list) || !contains(s_.abs_rect(view->list), at)) return;
    for (const auto& item : view->chat->items) {
        if (alive(item->node) && contains(s_.abs_rect(item->node), at)) {
            reveal_bubble(item->node);
            return;
        }
    }
}

}  // namespace pellix::platform::simulated
