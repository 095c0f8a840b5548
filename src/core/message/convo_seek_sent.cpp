// What a send left in a chat's message list: the newest item marked before its Enter, and the
// caller's own item it should have added, looked for among the items after the mark. An item of the
// caller's own with the same content may be another's: an earlier send's whose item showed late, or
// the user's from another device. The first is told by the earlier send's own mark; the second
// cannot be told, and the driver's rule decides what such an item is worth. The mark is taken on
// the way (few reads: the list kept by window, its last child); the look afterwards is bounded.
#include <algorithm>

#include "core/input/typepost.h"
#include "core/message/bubble_text.h"
#include "core/message/convo_seek.h"
#include "core/message/pane_glide.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::convo_seek {

namespace {

using platform::backend;

// The items looked at back from the newest, at most: more came than a send's seconds bring.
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
    if (!is_visual_message_node_or_throw(item)) return false;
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

// The chat's message list of the window: by its class in one lookup, else by the strict walk.
std::optional<Element> find_chat_list(const Element& win) {
    platform::Condition c;
    c.control_type = Text(u"ListControl");
    c.class_name = Text(pane_glide::MESSAGE_LIST_CLASS);
    if (auto list = backend().uia().find_first(win, c, std::nullopt)) return list;
    return find_chat_message_list(win);
}

}  // namespace

ChatListCache& chat_lists() {
    static ChatListCache cache;
    return cache;
}

std::optional<ListMark> mark_list(const Element& win, Handle hwnd) {
    try {
        std::optional<Element> list = hwnd != 0 ? chat_lists().find(hwnd) : std::nullopt;
        std::vector<Element> children;
        bool listed = false;
        if (list) {
            try {
                children = backend().uia().children(*list);
                listed = true;
            } catch (...) {
                host::rethrow_if_interrupt();   // gone since: looked up again
                chat_lists().erase(hwnd);
            }
        }
        if (!listed) {
            list = find_chat_list(win);
            if (!list) return std::nullopt;
            if (hwnd != 0) chat_lists().store(hwnd, *list);
            children = backend().uia().children(*list);
        }
        ListMark mark{*list, hwnd, std::nullopt};
        // The newest message item is the last child of at least 10 x 10 px (a footer may follow).
        while (!children.empty() && !is_visual_message_node_or_throw(children.back())) children.pop_back();
        if (!children.empty()) {
            mark.newest = runtime_id_str(children.back());
            if (!mark.newest) return std::nullopt;
        }
        return mark;
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

Text sent_item_key(const Text& text, const std::optional<Text>& attachment) {
    if (!attachment) return u"text\n" + typepost::as_shown(text);
    if (names_picture(*attachment)) return u"picture";
    return u"file\n" + typepost::path_base_name(*attachment);
}

SentLook look_for_sent_item(const ListMark& mark, const std::vector<EarlierSend>& earlier, const Text& text,
                            const std::optional<Text>& attachment) {
    SentLook out;
    try {
        const std::vector<Element> items = backend().uia().children(mark.list);
        // Where each mark stands (an index into items; -1: before the first item), found walking
        // back from the newest item; an earlier send's mark is looked for only in its own list. A
        // list that showed no item at a mark is walked to its top.
        constexpr long kTop = -1;
        bool to_top = !mark.newest;
        for (const EarlierSend& e : earlier) to_top = to_top || (e.in_this_list && !e.mark);
        std::optional<long> ours;
        std::vector<std::optional<long>> theirs(earlier.size());
        auto pending = [&] {
            if (to_top || !ours) return true;
            for (std::size_t e = 0; e < earlier.size(); ++e)
                if (earlier[e].in_this_list && earlier[e].mark && !theirs[e]) return true;
            return false;
        };
        std::vector<long> qualifying;   // newest first
        bool at_top = false;
        std::size_t i = items.size();
        for (std::size_t looked = 0; pending(); ++looked) {
            if (i == 0) {
                at_top = true;
                break;
            }
            if (looked >= kLookedBack) break;
            const Element& child = items[--i];
            const std::optional<std::string> key = runtime_id_str(child);
            if (mark.newest && !ours && key == mark.newest) ours = static_cast<long>(i);
            for (std::size_t e = 0; e < earlier.size(); ++e)
                if (earlier[e].in_this_list && earlier[e].mark && !theirs[e] && key == earlier[e].mark)
                    theirs[e] = static_cast<long>(i);
            if (is_sent_item(child, text, attachment)) qualifying.push_back(static_cast<long>(i));
        }
        if (at_top) {
            if (!mark.newest) ours = kTop;
            for (std::size_t e = 0; e < earlier.size(); ++e)
                if (earlier[e].in_this_list && !earlier[e].mark) theirs[e] = kTop;
        }
        if (!ours) {
            out.seen = SentSeen::MarkLost;
            return out;
        }
        // Each earlier send, oldest first, takes the first item after its own mark that none took;
        // one whose mark is not in this list may have shown after this send's.
        std::vector<long> free(qualifying.rbegin(), qualifying.rend());   // oldest first
        auto take_after = [&](long from) {
            auto it = std::find_if(free.begin(), free.end(), [&](long q) { return q > from; });
            if (it == free.end()) return false;
            free.erase(it);
            return true;
        };
        for (std::size_t e = 0; e < earlier.size(); ++e)
            if (take_after(theirs[e].value_or(*ours)) && theirs[e]) out.earlier_found.push_back(e);
        out.seen = take_after(*ours) ? SentSeen::Shown : SentSeen::NotShown;
        return out;
    } catch (...) {
        host::rethrow_if_interrupt();
        out.seen = SentSeen::Unread;
        out.earlier_found.clear();
        return out;
    }
}

}  // namespace pellix::core::convo_seek
