// The inner tree of a pop-out chat window: title bar, its view of the chat's message list, input
// area, and its layout for the window's size, display scale and scroll offset.
#include <algorithm>

#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {
constexpr int kTitleBarHeight = 60;
constexpr int kInputAreaHeight = 200;
constexpr int kToolbarHeight = 40;
}  // namespace

void Client::build_popout_tree(const WindowRef& w, const std::shared_ptr<Chat>& chat) {
    PopoutView& view = popout_views_[w->handle];
    view = PopoutView{};
    view.window = w->handle;
    view.chat = chat;
    NodeRef root = w->root;

    view.title_bar = add(root, "PaneControl", "mmui::ChatTitleBar", u"", Rect{});
    view.title_text = add(view.title_bar, "TextControl", "", chat->title, Rect{});
    for (std::int64_t i = 0, n = s_.knob_i("popout_filler_nodes"); i < n; ++i)
        view.fillers.push_back(add(view.title_bar, "TextControl", "mmui::XLabel", u"", Rect{}));
    for (const char16_t* name : {u"置顶", u"最小化", u"最大化", u"关闭"})
        view.title_buttons.push_back(add(view.title_bar, "ButtonControl", "mmui::XButton", name, Rect{}, {PatternKind::Invoke}));

    build_list(view, root);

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
    place(view->input_area, Rect{0, list_bottom, width, height});
    const int toolbar_bottom = std::min(height, list_bottom + kToolbarHeight);
    place(view->toolbar, Rect{0, list_bottom, width, toolbar_bottom});
    for (std::size_t i = 0; i < view->tool_buttons.size(); ++i) {
        const int x = 10 + 40 * static_cast<int>(i);
        place(view->tool_buttons[i], Rect{x, list_bottom + 4, x + 36, list_bottom + 36});
    }
    place(view->input, Rect{0, toolbar_bottom, width, std::max(toolbar_bottom, height - 50)});
    place(view->send_button, Rect{width - 120, height - 45, width - 20, height - 10});
    layout_list(*view, Rect{0, list_top, width, list_bottom}, s);
}

void Client::on_popout_node_replaced(const NodeRef& old, const NodeRef& copy) {
    auto follow = [&](ListView& view) {
        for (NodeRef* ref : {&view.decoy_list, &view.list, &view.footer})
            if (*ref == old) *ref = copy;
        std::replace(view.nesting.begin(), view.nesting.end(), old, copy);
        if (!view.chat) return;
        for (auto& item : view.chat->items) {
            ItemNodes& shown = view.nodes(*item);
            for (NodeRef* ref : {&shown.node, &shown.avatar_node, &shown.bubble_node, &shown.spacer})
                if (*ref == old) *ref = copy;
        }
    };
    for (auto& [handle, view] : popout_views_) {
        for (NodeRef* ref : {&view.title_bar, &view.title_text, &view.input_area, &view.toolbar, &view.input,
                             &view.send_button})
            if (*ref == old) *ref = copy;
        for (auto* refs : {&view.title_buttons, &view.fillers, &view.tool_buttons})
            std::replace(refs->begin(), refs->end(), old, copy);
        follow(view);
    }
    follow(main_list_);
}

}  // namespace pellix::platform::simulated
