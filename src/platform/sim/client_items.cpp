// Message items of the client stand-in's chats: arrival, deletion, recycling and re-keying, Name
// changes and file transfer states, and their elements in the chat's open pop-out.
#include <algorithm>
#include <cstdio>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/item_geometry.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {

// The message key of a runtime id: upper-case hex numbers joined by ".".
std::string runtime_key(const std::vector<std::int32_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::int64_t v = ids[i];
        char buf[24];
        std::snprintf(buf, sizeof buf, "%s%s%llX", i ? "." : "", v < 0 ? "-" : "",
                      static_cast<unsigned long long>(v < 0 ? -v : v));
        out += buf;
    }
    return out;
}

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

void refresh_name(ChatItem& item) {
    if (alive(item.node)) item.node->name = shown_name(item);
    if (item.kind == "text" && alive(item.bubble_node)) item.bubble_node->name = item.name;
}

}  // namespace

WindowRef Client::popout_of(const std::shared_ptr<Chat>& chat) const {
    for (const auto& p : popouts_) {
        if (p.chat != chat) continue;
        auto w = s_.window(p.handle);
        if (w && w->alive) return w;
    }
    return nullptr;
}

void Client::show_item(PopoutView& view, const ItemRef& item) {
    // Its place: before the element of the next item that is shown, else before the footer.
    auto& items = view.chat->items;
    auto& rows = view.list->children;
    std::size_t at = rows.size();
    auto self = std::find(items.begin(), items.end(), item);
    NodeRef next;
    for (auto it = self == items.end() ? items.end() : self + 1; it != items.end() && !next; ++it)
        if (alive((*it)->node) && (*it)->node->parent.lock() == view.list) next = (*it)->node;
    if (!next) next = view.footer;
    if (next) at = static_cast<std::size_t>(std::find(rows.begin(), rows.end(), next) - rows.begin());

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
    item->node = node;
    item->spacer = view.decorations ? add_node_at(view.list, "PaneControl", "mmui::XDecoration", at + 1) : nullptr;

    item->avatar_node = nullptr;
    if (has_avatar(*item)) {
        item->avatar_node = add(node, "ButtonControl", "mmui::ContactHeadView",
                                item->avatar == "tree" ? item->sender : Text(), Rect{}, {}, "avatar");
        // knob avatar_pid: the avatar element's ProcessId is the client's, another process's or 0
        const std::string pid = s_.knob_s("avatar_pid");
        if (pid == "other") item->avatar_node->pid_override = 5151;
        else if (pid == "zero") item->avatar_node->pid_override = 0;
    }
    const std::string& k = item->kind;
    item->bubble_node = nullptr;
    if (k == "text") item->bubble_node = add(node, "TextControl", "mmui::XTextView", item->name, Rect{}, {}, "bubble");
    else if (k == "image" || k == "video") item->bubble_node = add(node, "ImageControl", "mmui::XImageView", u"", Rect{}, {}, "bubble");
    else if (k == "file") item->bubble_node = add(node, "PaneControl", "mmui::ChatFileItemView", u"", Rect{}, {}, "bubble");
    else if (k == "link") item->bubble_node = add(node, "PaneControl", "mmui::AppMessageItemView", u"", Rect{}, {}, "bubble");
    if (item->bubble_node) hide_bubble(view, item);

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

NodeRef Client::add_node_at(const NodeRef& parent, const char* type, const std::string& cls, std::size_t at) {
    NodeSpec spec;
    spec.control_type = u16(type);
    spec.class_name = u16(cls);
    spec.focusable = false;
    return s_.add_node(parent, spec, at);
}

ItemRef Client::append_item(const std::shared_ptr<Chat>& chat, ChatItem spec, std::optional<std::size_t> at) {
    auto item = std::make_shared<ChatItem>(std::move(spec));
    item->seq = chat->next_item_seq++;
    item->node = item->avatar_node = item->bubble_node = item->spacer = nullptr;
    const std::size_t pos = at ? std::min(*at, chat->items.size()) : chat->items.size();
    chat->items.insert(chat->items.begin() + static_cast<std::ptrdiff_t>(pos), item);
    if (auto w = popout_of(chat)) {
        if (PopoutView* view = popout_view(w->handle)) {
            show_item(*view, item);
            layout_popout(w);
        }
    }
    if (item->kind == "file") {
        schedule_file_state(chat, item);
        on_file_state(item);
    }
    chat->last_message = shown_name(*item);
    count_unread(chat, *item);
    move_row_to_top(chat);
    return item;
}

void Client::remove_item(const std::shared_ptr<Chat>& chat, const ItemRef& item) {
    auto& items = chat->items;
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    for (NodeRef* ref : {&item->spacer, &item->node}) {
        if (alive(*ref)) s_.vanish(*ref);
        *ref = nullptr;
    }
    item->avatar_node = item->bubble_node = nullptr;
    ++item->state_epoch;
    if (auto w = popout_of(chat)) layout_popout(w);
}

void Client::recall_item(const std::shared_ptr<Chat>& chat, const ItemRef& item) {
    if (item->kind == "system") return;
    if (item->own)
        item->name = u"你撤回了一条消息";
    else if (chat->kind == "group")
        item->name = u"\"" + item->sender + u"\" 撤回了一条消息";
    else
        item->name = u"对方撤回了一条消息";
    item->kind = "system";
    item->class_name = u"mmui::ChatItemView";
    item->automation_id = Text();
    item->legacy_name.reset();
    item->menu.reset();
    if (!chat->items.empty() && chat->items.back() == item) {
        chat->last_message = item->name;   // the row shows the recall line
        rebuild_session_list();
    }
    auto w = popout_of(chat);
    PopoutView* view = w ? popout_view(w->handle) : nullptr;
    if (!view || !item->node || !item->node->alive) return;
    for (NodeRef* ref : {&item->spacer, &item->node}) {
        if (*ref && (*ref)->alive) s_.vanish(*ref);
        *ref = nullptr;
    }
    show_item(*view, item);
    layout_popout(w);
}

void Client::rebuild_item(const ItemRef& item) {
    if (alive(item->node)) s_.rebuild(item->node);   // on_node_replaced follows the copy
}

void Client::rekey_item(const ItemRef& item) {
    if (alive(item->node)) s_.rekey(item->node);
}

void Client::set_item_name(const ItemRef& item, const Text& name) {
    item->name = name;
    refresh_name(*item);
    if (auto [chat, found] = item_of(item->node); chat)
        if (auto w = popout_of(chat)) layout_popout(w);
}

void Client::set_item_states(const ItemRef& item, std::vector<FileState> states) {
    item->states = std::move(states);
    item->state_at = 0;
    ++item->state_epoch;
    refresh_name(*item);
    for (const auto& chat : chats_) {
        if (std::find(chat->items.begin(), chat->items.end(), item) != chat->items.end()) {
            schedule_file_state(chat, item);
            break;
        }
    }
}

void Client::schedule_file_state(const std::shared_ptr<Chat>& chat, const ItemRef& item) {
    if (item->state_at + 1 >= item->states.size()) return;
    const double seconds = item->states[item->state_at].seconds;
    if (!(seconds > 0)) return;   // lasts until the states are set again
    const std::uint64_t epoch = item->state_epoch;
    std::weak_ptr<ChatItem> weak = item;
    std::weak_ptr<Chat> weak_chat = chat;
    later(seconds, [this, epoch, weak, weak_chat] {
        auto it = weak.lock();
        auto c = weak_chat.lock();
        if (!it || !c || it->state_epoch != epoch) return;
        ++it->state_at;
        refresh_name(*it);
        s_.event("file_state", {{"chat", JVal(c->title)}, {"state", JVal(file_state(*it))}});
        schedule_file_state(c, it);
        on_file_state(it);
    });
}

std::optional<std::string> Client::item_key(const ItemRef& item) const {
    if (!alive(item->node)) return std::nullopt;
    return runtime_key(s_.default_runtime_id(item->node));
}

std::pair<std::shared_ptr<Chat>, ItemRef> Client::item_of(const NodeRef& n) const {
    for (NodeRef cur = n; cur; cur = cur->parent.lock()) {
        NodeRef parent = cur->parent.lock();
        for (const auto& [handle, view] : popout_views_) {
            if (!parent || parent != view.list) continue;
            for (const auto& item : view.chat->items)
                if (item->node == cur) return {view.chat, item};
        }
    }
    return {nullptr, nullptr};
}

}  // namespace pellix::platform::simulated
