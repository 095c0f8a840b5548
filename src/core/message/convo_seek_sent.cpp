// What a send left in a chat's message list: the newest item marked before its Enter, and the
// caller's own item it should have added, looked for among the items after the mark. The look is
// made only where the input box could not tell whether the send left, so its reads are few on the
// way (the mark) and bounded afterwards.
#include "core/input/typepost.h"
#include "core/message/bubble_text.h"
#include "core/message/convo_seek.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::convo_seek {

namespace {

using platform::backend;

// The items after the mark looked at, at most: more came than a send's seconds bring.
constexpr std::size_t kLookedBack = 30;

// The extensions of the files the client sends as pictures.
bool names_picture(const Text& path) {
    const Text lower = host::str_lower(path);
    for (const char16_t* ext : {u".png", u".jpg", u".jpeg", u".gif", u".bmp", u".webp"}) {
        const Text e(ext);
        if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

// An item of the caller's own that is what was sent. A failing read passes.
bool is_sent_item(const Element& item, const Text& text, const std::optional<Text>& attachment) {
    if (bubble_text::own_side(item) != std::optional<bool>(true)) return false;
    const bubble_text::MessageType kind = bubble_text::classify_by_classname(item);
    if (attachment) {
        if (kind == bubble_text::MessageType::IMAGE) return names_picture(*attachment);
        if (kind != bubble_text::MessageType::FILE) return false;
        // a file's item names it on a line of its own
        const Text name = typepost::path_base_name(*attachment);
        for (const Text& line : host::str_splitlines(bubble_text::extract_text_deep(item)))
            if (host::str_strip(line) == name) return true;
        return false;
    }
    return kind == bubble_text::MessageType::TEXT &&
           typepost::as_shown(bubble_text::extract_text_deep(item)) == typepost::as_shown(text);
}

}  // namespace

std::optional<ListMark> mark_list(const Element& win) {
    try {
        const auto list = get_timeline_list(win);
        if (!list) return std::nullopt;
        ListMark mark{*list, std::nullopt};
        const std::vector<Element> items = read_message_items(*list);
        if (!items.empty()) {
            mark.newest = runtime_id_str(items.back());
            if (!mark.newest) return std::nullopt;
        }
        return mark;
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

std::optional<bool> sent_item_after(const ListMark& mark, const Text& text, const std::optional<Text>& attachment) {
    try {
        // another list of the window (the first list the lookup met) tells nothing of the chat
        if (!is_chat_message_list(mark.list)) return std::nullopt;
        const std::vector<Element> items = backend().uia().children(mark.list);
        std::size_t looked = 0;
        for (std::size_t i = items.size(); i-- > 0;) {
            if (mark.newest && runtime_id_str(items[i]) == mark.newest) return false;
            if (++looked > kLookedBack) return std::nullopt;
            if (is_visual_message_node_or_throw(items[i]) && is_sent_item(items[i], text, attachment)) return true;
        }
        // back at the top: with an item marked, it is no longer in the list
        if (mark.newest) return std::nullopt;
        return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

}  // namespace pellix::core::convo_seek
