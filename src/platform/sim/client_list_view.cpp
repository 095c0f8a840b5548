// The views of a chat's message list: the chat's pop-out and the main window's chat area while it
// shows the chat. One model, the chat's items; each view builds their elements in its own list, lays
// them out bottom-anchored for its area, display scale and scroll offset, and lets go of them when
// it goes.
#include <algorithm>
#include <functional>

#include "platform/sim/client.h"
#include "platform/sim/item_geometry.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {

constexpr int kTinyItemHeight = 9;    // knob list_tiny_items: under the 10 px of a message item
constexpr int kSpacerHeight = 4;      // knob list_decorations
constexpr int kFooterHeight = 6;
constexpr int kMaxNesting = 3;

NodeSpec child_spec(const ItemChildSpec& c) {
    NodeSpec spec;
    spec.control_type = c.control_type;
    spec.class_name = c.class_name;
    spec.name = c.name;
    spec.automation_id = c.automation_id;
    spec.help_text = c.help_text;
    spec.value = c.value;
    if (c.legacy_name) spec.patterns.push_back(PatternKind::LegacyIAccessible);
    return spec;
}

}  // namespace

void Client::build_list(ListView& view, const NodeRef& holder_root) {
    view.tiny_items = s_.knob_b("list_tiny_items");
    view.decorations = s_.knob_b("list_decorations");
    if (s_.knob_b("list_decoy")) view.decoy_list = add(holder_root, "ListControl", "mmui::XListView", u"", Rect{});
    NodeRef holder = holder_root;
    const auto depth = std::clamp<std::int64_t>(s_.knob_i("list_nesting"), 0, kMaxNesting);
    for (std::int64_t i = 0; i < depth; ++i) {
        holder = add(holder, "PaneControl", "mmui::XView", u"", Rect{});
        view.nesting.push_back(holder);
    }
    view.list = add(holder, "ListControl", "mmui::RecyclerListView", u"消息", Rect{}, {}, "", u"chat_message_list");
    if (view.decorations) view.footer = add(view.list, "ListItemControl", "mmui::ChatListFooter", u"", Rect{});
    if (view.chat)
        for (const auto& item : view.chat->items) show_item(view, item);
}

void Client::drop_list(ListView& view) {
    if (view.chat)
        for (auto& item : view.chat->items) view.nodes(*item) = ItemNodes{};
    const bool in_main = view.in_main;
    view = ListView{};
    view.in_main = in_main;
}

ListView* Client::list_view(Handle window) {
    if (PopoutView* p = popout_view(window)) return p;
    if (window != 0 && window == main_ && main_list_.window == main_ && main_list_.chat && alive(main_list_.list))
        return &main_list_;
    return nullptr;
}

std::vector<ListView*> Client::views_of(const std::shared_ptr<Chat>& chat) {
    std::vector<ListView*> out;
    if (auto w = popout_of(chat))
        if (PopoutView* view = popout_view(w->handle)) out.push_back(view);
    if (ListView* main = list_view(main_); main && main->chat == chat) out.push_back(main);
    return out;
}

void Client::layout_view(ListView& view) {
    if (view.in_main) layout();
    else layout_popout(s_.window(view.window));
}

void Client::layout_list(ListView& view, Rect area, double s) {
    auto place = [&](const NodeRef& n, Rect r) {
        if (!n) return;
        n->rect = r;
        n->offscreen = false;
    };
    const int list_top = area.top, list_bottom = area.bottom;
    place(view.decoy_list, Rect{area.left, list_top, area.right, list_top});
    for (const auto& pane : view.nesting) place(pane, area);
    place(view.list, area);
    if (!view.chat) return;

    // Items, oldest first, bottom-anchored: the newest item's bottom at the list's bottom plus the
    // scroll offset. Rectangles are not clipped; IsOffscreen tells whether any part is inside.
    std::vector<std::pair<ItemRef, int>> rows;
    int content = view.footer ? kFooterHeight : 0;
    for (const auto& item : view.chat->items) {
        if (!alive(view.nodes(*item).node)) continue;
        const int h = view.tiny_items ? kTinyItemHeight : item_height(*item, s);
        rows.emplace_back(item, h);
        content += h + (view.nodes(*item).spacer ? kSpacerHeight : 0);
    }
    auto offscreen = [&](const Rect& r) { return !(r.top < list_bottom && r.bottom > list_top); };
    auto place_part = [&](const NodeRef& n, const Rect& r) {
        if (!n) return;
        n->rect = r;
        n->offscreen = offscreen(r);
    };
    std::function<void(const NodeRef&, const Rect&)> place_subtree = [&](const NodeRef& n, const Rect& r) {
        for (const auto& c : n->children) {
            place_part(c, r);
            place_subtree(c, r);
        }
    };
    // The list stops at its ends: the newest item's bottom at the list's bottom, the oldest item's
    // top at the list's top.
    view.scroll_offset = std::clamp(view.scroll_offset, 0, std::max(0, content - (list_bottom - list_top)));
    int y = list_bottom + view.scroll_offset - content;
    for (const auto& [item, h] : rows) {
        const ItemNodes& shown = view.nodes(*item);
        const Rect row{area.left, y, area.right, y + h};
        const ItemBox box = item_box(*item, row, s);
        place_part(shown.node, row);
        if (item->kind == "custom") place_subtree(shown.node, box.bubble);
        if (box.avatar) place_part(shown.avatar_node, *box.avatar);
        place_part(shown.bubble_node, box.bubble);
        y += h;
        if (shown.spacer) {
            place_part(shown.spacer, Rect{area.left, y, area.right, y + kSpacerHeight});
            y += kSpacerHeight;
        }
    }
    if (view.footer) place_part(view.footer, Rect{area.left, y, area.right, y + kFooterHeight});
}

void Client::show_item(ListView& view, const ItemRef& item) {
    // Its place: before the element of the next item that is shown, else before the footer.
    auto& items = view.chat->items;
    auto& rows = view.list->children;
    std::size_t at = rows.size();
    auto self = std::find(items.begin(), items.end(), item);
    NodeRef next;
    for (auto it = self == items.end() ? items.end() : self + 1; it != items.end() && !next; ++it) {
        const NodeRef& n = view.nodes(**it).node;
        if (alive(n) && n->parent.lock() == view.list) next = n;
    }
    if (!next) next = view.footer;
    if (next) at = static_cast<std::size_t>(std::find(rows.begin(), rows.end(), next) - rows.begin());

    ItemNodes& shown = view.nodes(*item);
    NodeSpec spec;
    spec.control_type = u"ListItemControl";
    spec.class_name = item->class_name;
    spec.name = shown_name(*item);
    spec.patterns = {PatternKind::ScrollItem, PatternKind::LegacyIAccessible};
    spec.value = item->value;
    spec.help_text = item->help_text;
    spec.role = "message_item";
    NodeRef node = s_.add_node(view.list, spec, at);
    if (item->automation_id) node->automation_id = *item->automation_id;
    else node->automation_id = item->kind == "system" ? Text() : u16("msg_" + std::to_string(node->serial));
    node->legacy_name = item->legacy_name;
    shown.node = node;
    shown.spacer = view.decorations ? add_node_at(view.list, "PaneControl", "mmui::XDecoration", at + 1) : nullptr;

    shown.avatar_node = nullptr;
    if (has_avatar(*item)) {
        shown.avatar_node = add(node, "ButtonControl", "mmui::ContactHeadView",
                                item->avatar == "tree" ? item->sender : Text(), Rect{}, {}, "avatar");
        // knob avatar_pid: the avatar element's ProcessId is the client's, another process's or 0
        const std::string pid = s_.knob_s("avatar_pid");
        if (pid == "other") shown.avatar_node->pid_override = 5151;
        else if (pid == "zero") shown.avatar_node->pid_override = 0;
    }
    const std::string& k = item->kind;
    shown.bubble_node = nullptr;
    if (k == "text") shown.bubble_node = add(node, "TextControl", "mmui::XTextView", item->name, Rect{}, {}, "bubble");
    else if (k == "image" || k == "video") shown.bubble_node = add(node, "ImageControl", "mmui::XImageView", u"", Rect{}, {}, "bubble");
    else if (k == "file") shown.bubble_node = add(node, "PaneControl", "mmui::ChatFileItemView", u"", Rect{}, {}, "bubble");
    else if (k == "link") shown.bubble_node = add(node, "PaneControl", "mmui::AppMessageItemView", u"", Rect{}, {}, "bubble");
    if (shown.bubble_node) hide_bubble(view, item);

    // Scripted children of a custom item, depth first.
    struct Pending {
        NodeRef parent;
        const ItemChildSpec* spec;
    };
    std::vector<Pending> stack;
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) stack.push_back({node, &*it});
    while (!stack.empty()) {
        Pending cur = stack.back();
        stack.pop_back();
        NodeRef child = s_.add_node(cur.parent, child_spec(*cur.spec));
        child->legacy_name = cur.spec->legacy_name;
        for (auto it = cur.spec->children.rbegin(); it != cur.spec->children.rend(); ++it) stack.push_back({child, &*it});
    }
}

}  // namespace pellix::platform::simulated
