// The strict reading of a chat window's message list, for the readers that must tell a failed
// read from an empty or a shorter list (a listener's pass, the session-list watcher's visit): only
// the chat's own message list is taken, and every read that fails raises. A guarded read that
// answers "nothing" would make the items the client shows again afterwards look new, and the
// whole-window fallback may take another element (the input box) for the newest message.
#include <stdexcept>

#include "core/message/convo_seek.h"
#include "core/message/pane_glide.h"
#include "host/errors.h"

namespace pellix::core::convo_seek {

using platform::backend;

bool is_chat_message_list(const Element& n) {
    return host::guarded(
        [&] {
            auto& uia = backend().uia();
            if (uia.control_type_name(n).value_or(Text()) != u"ListControl") return false;
            if (uia.class_name(n).value_or(Text()) == pane_glide::MESSAGE_LIST_CLASS) return true;
            if (uia.automation_id(n).value_or(Text()).find(pane_glide::MESSAGE_LIST_AID) != Text::npos) return true;
            return uia.name(n).value_or(Text()).find(u"消息") != Text::npos;
        },
        false);
}

std::optional<Element> find_chat_message_list(const Element& win) {
    auto walk = iter_bfs(win, LIST_SEARCH_NODES);
    while (auto n = walk.next())
        if (is_chat_message_list(*n)) return n;
    return std::nullopt;
}

std::vector<Element> read_message_items(const Element& list) {
    // The newest item is the list's last list item or pane of at least 10 x 10 px.
    std::vector<Element> items = backend().uia().children(list);
    while (!items.empty() && !is_visual_message_node_or_throw(items.back())) items.pop_back();
    return items;
}

std::vector<Element> read_window_message_items(const Element& win) {
    const auto list = find_chat_message_list(win);
    if (!list) throw std::runtime_error("the chat's message list is not found");
    return read_message_items(*list);
}

std::optional<Element> read_last_message_item(const Element& win) {
    const std::vector<Element> items = read_window_message_items(win);
    if (items.empty()) return std::nullopt;
    return items.back();
}

}  // namespace pellix::core::convo_seek
