// The pointer over a chat's message list: in a pop-out, a click on the empty part of a message row
// focuses the list (the input box loses its activation); in any view, with the knob lazy_bubbles an
// item's bubble element is built only when the cursor comes to rest over the item or a point query
// reaches it.
#include <algorithm>

#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {

bool within_node(const NodeRef& n, const NodeRef& root) {
    for (NodeRef cur = n; cur; cur = cur->parent.lock())
        if (cur == root) return true;
    return false;
}

}  // namespace

NodeRef Client::click_focus(const WindowRef& w, const NodeRef& hit) const {
    if (!w || !hit) return hit;
    auto it = popout_views_.find(w->handle);
    if (it == popout_views_.end() || !popout_chat(w) || popout_chat(w) != it->second.chat) return hit;
    const NodeRef& list = it->second.list;
    if (hit == list || (hit->role == "message_item" && hit->parent.lock() == list)) return list;
    return hit;
}

void Client::hide_bubble(ListView& view, const ItemRef& item) {
    const ItemNodes& shown = view.nodes(*item);
    if (!s_.knob_b("lazy_bubbles") || !alive(shown.node)) return;
    auto& kids = shown.node->children;
    kids.erase(std::remove(kids.begin(), kids.end(), shown.bubble_node), kids.end());
    view.hidden_bubbles.insert(item->seq);
}

void Client::reveal_bubble(const NodeRef& inside) {
    auto [chat, item] = item_of(inside);
    if (!item) return;
    for (ListView* view : views_of(chat)) {
        const ItemNodes& shown = view->nodes(*item);
        if (!alive(shown.node) || !alive(shown.bubble_node) || !within_node(inside, shown.node)) continue;
        if (!view->hidden_bubbles.erase(item->seq)) return;
        shown.bubble_node->parent = shown.node;
        shown.node->children.push_back(shown.bubble_node);
        s_.event("bubble_built", {{"window", JVal(static_cast<unsigned long long>(view->window))},
                                  {"seq", JVal(static_cast<unsigned long long>(item->seq))}});
        return;
    }
}

void Client::on_cursor_moved(Point at) {
    WindowRef w = s_.window_at(at);
    ListView* view = w ? list_view(w->handle) : nullptr;
    if (!view || !alive(view->list) || !contains(s_.abs_rect(view->list), at)) return;
    for (const auto& item : view->chat->items) {
        const NodeRef& node = view->nodes(*item).node;
        if (alive(node) && contains(s_.abs_rect(node), at)) {
            reveal_bubble(node);
            return;
        }
    }
}

}  // namespace pellix::platform::simulated
