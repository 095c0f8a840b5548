// The inner tree of a pop-out chat window: title bar, message list with its items, input area, and
// its layout for the window's size, display scale and scroll offset.
#include <algorithm>
#include <functional>

#include "platform/sim/client.h"
#include "platform/sim/item_geometry.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {
constexpr int kTitleBarHeight = 60;
constexpr int kInputAreaHeight = 200;
constexpr int kToolbarHeight = 40;
constexpr int kTinyItemHeight = 9;    // knob list_tiny_items: under the 10 px of a message item
constexpr int kSpacerHeight = 4;      // knob list_decorations
constexpr int kFooterHeight = 6;
constexpr int kMaxNesting = 3;

}  // namespace

void Client::build_popout_tree(const WindowRef& w, const std::shared_ptr<Chat>& chat) {
    PopoutView& view = popout_views_[w->handle];
    view = PopoutView{};
    view.window = w->handle;
    view.chat = chat;
    view.tiny_items = s_.knob_b("list_tiny_items");
    view.decorations = s_.knob_b("list_decorations");
    NodeRef root = w->root;

    view.title_bar = add(root, "PaneControl", "mmui::ChatTitleBar", u"", Rect{});
    view.title_text = add(view.title_bar, "TextControl", "", chat->title, Rect{});
    for (std::int64_t i = 0, n = s_.knob_i("popout_filler_nodes"); i < n; ++i)
        view.fillers.push_back(add(view.title_bar, "TextControl", "mmui::XLabel", u"", Rect{}));
    for (const char16_t* name : {u"置顶", u"最小化", u"最大化", u"关闭"})
        view.title_buttons.push_back(add(view.title_bar, "ButtonControl", "mmui::XButton", name, Rect{}, {PatternKind::Invoke}));

    if (s_.knob_b("list_decoy")) view.decoy_list = add(root, "ListControl", "mmui::XListView", u"", Rect{});
    NodeRef holder = root;
    const auto depth = std::clamp<std::int64_t>(s_.knob_i("list_nesting"), 0, kMaxNesting);
    for (std::int64_t i = 0; i < depth; ++i) {
        holder = add(holder, "PaneControl", "mmui::XView", u"", Rect{});
        view.nesting.push_back(holder);
    }
    view.list = add(holder, "ListControl", "mmui::RecyclerListView", u"消息", Rect{}, {}, "", u"chat_message_list");
    if (view.decorations) view.footer = add(view.list, "ListItemControl", "mmui::ChatListFooter", u"", Rect{});
    for (const auto& item : chat->items) show_item(view, item);

    view.input_area = add(root, "PaneControl", "mmui::ChatInputArea", u"", Rect{});
    view.toolbar = add(view.input_area, "ToolBarControl", "", u"", Rect{});
    for (int i = 0; i < 4; ++i)
        view.tool_buttons.push_back(add(view.toolbar, "ButtonControl", "mmui::XImage", u"", Rect{}, {PatternKind::Invoke}));
    view.input = add(view.input_area, "EditControl", "mmui::ChatInputField", u"输入", Rect{}, {PatternKind::Value},
                     "popout_input");
    view.send_button = add(view.input_area, "ButtonControl", "mmui::XButton", u"发送", Rect{}, {PatternKind::Invoke},
                           "popout_send");
    layout_popout(w);
}

PopoutView* Client::popout_view(Handle window) {
    auto it = popout_views_.find(window);
    if (it == popout_views_.end()) return nullptr;
    auto w = s_.window(window);
    if (!w || !w->alive || popout_chat(w) != it->second.chat) return nullptr;
    return &it->second;
}

void Client::layout_popout(const WindowRef& w) {
    PopoutView* view = w ? popout_view(w->handle) : nullptr;
    if (!view) return;
    const int width = w->rect.right - w->rect.left;
    const int height = w->rect.bottom - w->rect.top;
    const double s = w->dpi / 96.0;
    const int list_top = std::min(kTitleBarHeight, height);
    const int list_bottom = std::max(list_top, height - kInputAreaHeight);
    auto place = [&](const NodeRef& n, Rect r) {
        if (!n) return;
        n->rect = r;
        n->offscreen = false;
    };

    place(view->title_bar, Rect{0, 0, width, list_top});
    place(view->title_text, Rect{12, 0, std::max(12, width - 180), list_top});
    for (const auto& f : view->fillers) place(f, Rect{0, 0, 0, 0});
    for (std::size_t i = 0; i < view->title_buttons.size(); ++i) {
        const int x = width - 160 + 40 * static_cast<int>(i);
        place(view->title_buttons[i], Rect{x, 10, x + 40, 50});
    }
    place(view->decoy_list, Rect{0, list_top, width, list_top});
    for (const auto& pane : view->nesting) place(pane, Rect{0, list_top, width, list_bottom});
    place(view->list, Rect{0, list_top, width, list_bottom});
    place(view->input_area, Rect{0, list_bottom, width, height});
    const int toolbar_bottom = std::min(height, list_bottom + kToolbarHeight);
    place(view->toolbar, Rect{0, list_bottom, width, toolbar_bottom});
    for (std::size_t i = 0; i < view->tool_buttons.size(); ++i) {
        const int x = 10 + 40 * static_cast<int>(i);
        place(view->tool_buttons[i], Rect{x, list_bottom + 4, x + 36, list_bottom + 36});
    }
    place(view->input, Rect{0, toolbar_bottom, width, std::max(toolbar_bottom, height - 50)});
    place(view->send_button, Rect{width - 120, height - 45, width - 20, height - 10});

    // Items, oldest first, bottom-anchored: the newest item's bottom at the list's bottom plus the
    // scroll offset. Rectangles are not clipped; IsOffscreen tells whether any part is inside.
    std::vector<std::pair<ItemRef, int>> rows;
    int content = view->footer ? kFooterHeight : 0;
    for (const auto& item : view->chat->items) {
        if (!alive(item->node)) continue;
        const int h = view->tiny_items ? kTinyItemHeight : item_height(*item, s);
        rows.emplace_back(item, h);
        content += h + (item->spacer ? kSpacerHeight : 0);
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
    view->scroll_offset = std::clamp(view->scroll_offset, 0, std::max(0, content - (list_bottom - list_top)));
    int y = list_bottom + view->scroll_offset - content;
    for (const auto& [item, h] : rows) {
        const Rect row{0, y, width, y + h};
        const ItemBox box = item_box(*item, row, s);
        place_part(item->node, row);
        if (item->kind == "custom") place_subtree(item->node, box.bubble);
        if (box.avatar) place_part(item->avatar_node, *box.avatar);
        place_part(item->bubble_node, box.bubble);
        y += h;
        if (item->spacer) {
            place_part(item->spacer, Rect{0, y, width, y + kSpacerHeight});
            y += kSpacerHeight;
        }
    }
    if (view->footer) place_part(view->footer, Rect{0, y, width, y + kFooterHeight});
}

void Client::on_popout_node_replaced(const NodeRef& old, const NodeRef& copy) {
    for (auto& [handle, view] : popout_views_) {
        for (NodeRef* ref : {&view.title_bar, &view.title_text, &view.decoy_list, &view.list, &view.footer,
                             &view.input_area, &view.toolbar, &view.input, &view.send_button})
            if (*ref == old) *ref = copy;
        for (auto* refs : {&view.title_buttons, &view.fillers, &view.nesting, &view.tool_buttons})
            std::replace(refs->begin(), refs->end(), old, copy);
        for (auto& item : view.chat->items)
            for (NodeRef* ref : {&item->node, &item->avatar_node, &item->bubble_node, &item->spacer})
                if (*ref == old) *ref = copy;
    }
}

}  // namespace pellix::platform::simulated
