// Message items of the client stand-in's chats: arrival, deletion, recycling and re-keying, Name
// changes and file transfer states, and their elements in each view of the chat's list.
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

void refresh_name(ChatItem& item) {
    for (const ItemNodes* shown : {&item.in_popout, &item.in_main}) {
        if (alive(shown->node)) shown->node->name = shown_name(item);
        if (item.kind == "text" && alive(shown->bubble_node)) shown->bubble_node->name = item.name;
    }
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
    item->in_popout = item->in_main = ItemNodes{};
    const std::size_t pos = at ? std::min(*at, chat->items.size()) : chat->items.size();
    chat->items.insert(chat->items.begin() + static_cast<std::ptrdiff_t>(pos), item);
    for (ListView* view : views_of(chat)) {
        show_item(*view, item);
        layout_view(*view);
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
    const std::vector<ListView*> views = views_of(chat);
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    for (ItemNodes* shown : {&item->in_popout, &item->in_main}) {
        for (NodeRef* ref : {&shown->spacer, &shown->node})
            if (alive(*ref)) s_.vanish(*ref);
        *shown = ItemNodes{};
    }
    ++item->state_epoch;
    for (ListView* view : views) layout_view(*view);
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
    for (ListView* view : views_of(chat)) {
        ItemNodes& shown = view->nodes(*item);
        if (!alive(shown.node)) continue;
        for (NodeRef* ref : {&shown.spacer, &shown.node})
            if (alive(*ref)) s_.vanish(*ref);
        shown = ItemNodes{};
        show_item(*view, item);
        layout_view(*view);
    }
}

void Client::rebuild_item(const ItemRef& item) {
    // on_node_replaced follows the copy
    for (const NodeRef n : {item->in_popout.node, item->in_main.node})
        if (alive(n)) s_.rebuild(n);
}

void Client::rekey_item(const ItemRef& item) {
    for (const NodeRef& n : {item->in_popout.node, item->in_main.node})
        if (alive(n)) s_.rekey(n);
}

void Client::set_item_name(const ItemRef& item, const Text& name) {
    item->name = name;
    refresh_name(*item);
    for (const auto& chat : chats_) {
        if (std::find(chat->items.begin(), chat->items.end(), item) == chat->items.end()) continue;
        for (ListView* view : views_of(chat)) layout_view(*view);
        break;
    }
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
    if (!alive(item->in_popout.node)) return std::nullopt;
    return runtime_key(s_.default_runtime_id(item->in_popout.node));
}

std::pair<std::shared_ptr<Chat>, ItemRef> Client::item_of(const NodeRef& n) const {
    auto in = [](const ListView& view, const NodeRef& cur, const NodeRef& parent) -> ItemRef {
        if (!parent || parent != view.list || !view.chat) return nullptr;
        for (const auto& item : view.chat->items)
            if (view.nodes(*item).node == cur) return item;
        return nullptr;
    };
    for (NodeRef cur = n; cur; cur = cur->parent.lock()) {
        NodeRef parent = cur->parent.lock();
        for (const auto& [handle, view] : popout_views_)
            if (ItemRef item = in(view, cur, parent)) return {view.chat, item};
        if (ItemRef item = in(main_list_, cur, parent)) return {main_list_.chat, item};
    }
    return {nullptr, nullptr};
}

}  // namespace pellix::platform::simulated
