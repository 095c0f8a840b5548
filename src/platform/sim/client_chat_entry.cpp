// Entering a chat: Enter in the search box opens the highlighted candidate in the main window, and
// a click on a candidate's cell opens that candidate; the chat area then shows the chat's header
// (one that stays, its title changing), message area with the chat's message list (a view of the
// chat's items, as its pop-out shows them) and input area (built lazily on request).
#include <algorithm>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

void Client::search_enter() {
    if (candidates_.empty()) {
        s_.event("search_enter", {{"result", JVal()}});
        return;
    }
    if (take_count("ignore_search_enters", search_enters_ignored_)) {
        s_.event("search_enter_ignored", {});
        return;
    }
    // The highlighted result is the first cell shown: contacts come before group chats.
    auto first = std::find_if(candidates_.begin(), candidates_.end(),
                              [](const std::shared_ptr<Chat>& c) { return c->kind != "group"; });
    std::shared_ptr<Chat> picked = first != candidates_.end() ? *first : candidates_.front();
    s_.event("search_enter", {{"result", JVal(picked->title)}});
    open_candidate(picked);
}

void Client::search_cell_clicked(const Text& title) {
    auto it = std::find_if(candidates_.begin(), candidates_.end(),
                           [&](const std::shared_ptr<Chat>& c) { return c->title == title; });
    s_.event("candidate_clicked", {{"title", JVal(title)}});
    if (it != candidates_.end()) open_candidate(*it);
}

void Client::open_candidate(const std::shared_ptr<Chat>& picked) {
    std::weak_ptr<Chat> weak = picked;
    later(s_.knob_d("enter_close_delay"), [this, weak] {
        if (popover_timer_) {
            s_.clock().cancel(popover_timer_);
            popover_timer_ = 0;
        }
        if (search_edit_) {
            s_.set_value(search_edit_, u"");
            compute_candidates(u"");
        }
        hide_popover();
        if (auto c = weak.lock()) enter_chat(c);
    });
}

void Client::enter_chat(const std::shared_ptr<Chat>& c) {
    if (!c || !main()) return;
    // a contact without a chat gets one, with its session row
    c->contact_only = false;
    c->session_row = true;
    move_row_to_top(c);
    open_chat(c);
    if (chat_input_) s_.focus_node(chat_input_, false);
}

void Client::open_chat(const Text& title) {
    if (auto c = chat(title)) return open_chat(c);
    current_chat_ = title;
    current_chat_ref_.reset();
    show_chat_area(title);
}

void Client::open_chat(const std::shared_ptr<Chat>& c) {
    current_chat_ = c->title;
    current_chat_ref_ = c;
    clear_unread(c);
    std::optional<Text> header, members;
    // the member count counts the user too
    if (c->kind == "group" && s_.knob_b("header_member_count")) {
        members = u16(std::to_string(c->members.size() + 1));
        header = c->title + u" (" + *members + u")";
    }
    show_chat_area(c->title, header, members);
}

void Client::show_chat_area(const Text& title, const std::optional<Text>& header_text,
                            const std::optional<Text>& member_count) {
    if (!chat_view_) return;
    // keep decoys and the header (a label whose text changes), rebuild the chat's own panes
    for (auto& n : detached_input_) s_.drop_window_nodes(n);
    detached_input_.clear();
    NodeRef header;
    for (auto& c : std::vector<NodeRef>(chat_view_->children)) {
        if (c->class_name == Text(u"mmui::ChatHeader") && c->alive && !header) header = c;
        else if (c->class_name == Text(u"mmui::ChatHeader") || c->class_name == Text(u"mmui::ChatMessageArea") ||
                 c->class_name == Text(u"mmui::ChatInputArea"))
            s_.vanish(c);
    }
    if (header) {
        for (auto& g : std::vector<NodeRef>(header->children)) {
            if (g->class_name == Text(u"mmui::ChatMemberCount")) s_.vanish(g);
            else if (g->control_type == Text(u"TextControl")) g->name = header_text.value_or(title);
        }
    } else {
        header = add(chat_view_, "PaneControl", "mmui::ChatHeader", u"", Rect{});
        // headers go first
        auto& ch = chat_view_->children;
        ch.erase(std::remove(ch.begin(), ch.end(), header), ch.end());
        ch.insert(ch.begin(), header);
        add(header, "TextControl", "", header_text.value_or(title), Rect{});
        auto tools = add(header, "ToolBarControl", "", u"", Rect{});
        add(tools, "ButtonControl", "mmui::XImage", u"", Rect{}, {PatternKind::Invoke}, "voice_icon");
    }
    // a group's member count, also in a label of its own right after the title
    if (member_count) {
        auto label = add(header, "TextControl", "mmui::ChatMemberCount", *member_count, Rect{});
        auto& hc = header->children;
        hc.erase(std::remove(hc.begin(), hc.end(), label), hc.end());
        hc.insert(hc.begin() + 1, label);
    }
    drop_list(main_list_);
    const NodeRef area = add(chat_view_, "PaneControl", "mmui::ChatMessageArea", u"", Rect{});
    if (auto w = main()) {
        main_list_.window = w->handle;
        main_list_.chat = current_chat_ref_.lock();
        build_list(main_list_, area);
    }
    chat_input_area_ = add(chat_view_, "PaneControl", "mmui::ChatInputArea", u"", Rect{});
    build_chat_input_children(chat_input_area_);
    layout();
    s_.event("chat_opened", {{"title", JVal(title)}});
}

void Client::build_chat_input_children(const NodeRef& input_area) {
    NodeSpec in;
    in.control_type = u"EditControl";
    in.class_name = u"mmui::ChatInputField";
    in.name = u"输入";
    in.value = u"";
    in.role = "chat_input";
    chat_input_ = s_.add_node(input_area, in);
    auto send = add(input_area, "ButtonControl", "mmui::XButton", u"发送", Rect{}, {PatternKind::Invoke}, "send_button");
    if (!s_.knob_b("lazy_chat_input") && !s_.knob_b("chat_input_absent")) return;
    // Built, holding the keyboard when focused, but not in the tree until a point query asks.
    input_area->children.clear();
    detached_input_ = {chat_input_, send};
}

void Client::attach_lazy_chat_input() {
    if (detached_input_.empty() || !chat_input_area_ || s_.knob_b("chat_input_absent")) return;
    for (auto& n : detached_input_) chat_input_area_->children.push_back(n);
    detached_input_.clear();
    layout();
    auto w = main_window();
    s_.event("chat_input_built", {{"window", jh(w ? w->handle : 0)}});
}

}  // namespace pellix::platform::simulated
