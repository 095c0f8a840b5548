// Message timeline lookup: a chat window's message list, its newest message item and the item above
// a given one. Read-only; no log. The only state is the per-window cache of message lists, whose
// own small lock is held for one map access at a time and never across a platform call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/deskkit/deskkit.h"
#include "core/deskkit/window_cache.h"
#include "platform/backend.h"

namespace pellix::core::convo_seek {

using platform::Element;
using platform::Handle;
using platform::Text;

inline constexpr char16_t TARGET_CLASS_CHAT[] = u"mmui::ChatSingleWindow";

inline constexpr std::int64_t DEFAULT_MAX_NODES = 20000;   // the walk's own default
inline constexpr std::int64_t LIST_SEARCH_NODES = 8000;    // finding the message list
inline constexpr std::int64_t FALLBACK_NODES = 15000;      // whole-window fallback
inline constexpr int MIN_VISUAL_SIZE = 10;                 // px, both sides, inclusive

// The message lists found so far, by window handle. Entries are borrowed elements that may have
// vanished; they are tested on every use and overwritten by the next successful search. Only
// windows that exist keep one (deskkit's WindowCache: a store drops the entries of windows gone
// since, and the driver drops a pop-out's entry when it closes it).
using TimelineCache = deskkit::WindowCache;

TimelineCache& timeline_cache();

// The same lazy bounded walk as deskkit's, with this module's default budget.
inline deskkit::BfsWalk iter_bfs(std::optional<Element> root, std::int64_t max_nodes = DEFAULT_MAX_NODES) {
    return deskkit::iter_bfs(std::move(root), max_nodes);
}

// The element's children; empty when there are none or they cannot be listed. Never fails.
std::vector<Element> children(const std::optional<Element>& ctrl);
// A list item or pane at least 10 x 10 px. A failing control-type read passes to the caller; a
// failing rectangle read is false.
bool is_visual_message_node(const Element& n);
// The same test with every failing read passed to the caller (one that reads the list strictly).
bool is_visual_message_node_or_throw(const Element& n);
// The window's message list (cached by window handle), or none. Only the window's own existence
// test may raise.
std::optional<Element> get_timeline_list(const std::optional<Element>& win);

// The newest message item of a chat window, or none. Only the window's existence test may raise.
std::optional<Element> get_last_message_item(const std::optional<Element>& win);
// The item directly above `item`, or none at the top of the list. Never fails.
std::optional<Element> get_prev_message_item(const std::optional<Element>& item);

// Strict reads (convo_seek_strict.cpp): a read that fails raises, nothing outside the chat's own
// message list is taken. The chat's message list: a list whose class is the client's message-list
// class, whose AutomationId names it, or whose Name holds "消息" (not another list of the window).
bool is_chat_message_list(const Element& n);
std::optional<Element> find_chat_message_list(const Element& win);   // none: not found
// The list's children up to its newest message item, oldest first; empty when it shows none.
std::vector<Element> read_message_items(const Element& list);
// The window's message list up to its newest message item, oldest first. Raises when the list is
// not found or a read fails.
std::vector<Element> read_window_message_items(const Element& win);
// The newest message item of the window's message list; none when the list shows none. Raises
// when the list is not found or a read fails.
std::optional<Element> read_last_message_item(const Element& win);

std::optional<std::string> runtime_id_str(const Element& node);

// What a send left in a chat's message list (convo_seek_sent.cpp): the list's newest item marked
// right before the send's Enter, and afterwards whether an item that only this send explains came
// after it. A witness of a send whose input box cannot tell.
//
// The chat's message list of each window a send looked at, kept by window handle (a store drops
// the entries of windows gone since; the driver drops a pop-out's when it closes it). An element
// kept is taken as it stands: a read of one that is gone fails, and the list is looked up again.
using ChatListCache = deskkit::WindowCache;
ChatListCache& chat_lists();

struct ListMark {
    Element list;
    Handle window = 0;
    std::optional<std::string> newest;   // its newest message item's key; none when it showed none
};
// The mark of the chat's message list of `win` (whose handle is `hwnd`), read right before an
// Enter; none when the window shows no such list or a read failed.
std::optional<ListMark> mark_list(const Element& win, Handle hwnd);

// What the item of a send shows, as sends of the same content compare: the text sent (`text`, as
// the box showed it), or the file `attachment` (its path) by its name, or any picture.
Text sent_item_key(const Text& text, const std::optional<Text>& attachment);

// An earlier send of the same content into the chat, whose item may show after a later mark.
struct EarlierSend {
    bool in_this_list = false;           // its mark was taken in this window's list
    std::optional<std::string> mark;     // that list's newest item's key then; none: it showed none
};
enum class SentSeen {
    Shown,      // an item of the caller's own that is what was sent came after the mark, and no
                // earlier send explains it
    NotShown,   // none did
    MarkLost,   // the marked item's key is no longer among the list's newest (renewed, or the item
                // deleted, or more came than are looked at): the list tells nothing
    Unread,     // the list could not be read
};
struct SentLook {
    SentSeen seen = SentSeen::Unread;
    std::vector<std::size_t> earlier_found;   // the earlier sends (indices) whose item was found
};
// Looks at the items after the mark (and back to the earlier sends' marks) for the item of this
// send: one of the caller's own that is `text` (as the box showed it) or the file `attachment` (its
// path), after the mark (so not in the list at the mark: what stood after its item then was no
// message item), and that no earlier send of the same content (`earlier`, oldest first) explains.
// Each earlier send takes the first such item after its own mark; one whose mark is not in this
// list may have shown after this send's.
SentLook look_for_sent_item(const ListMark& mark, const std::vector<EarlierSend>& earlier, const Text& text,
                            const std::optional<Text>& attachment);
// A pop-out chat window, by AutomationId when given, else by trimmed Name when a title is given,
// else by class alone. Any failure is false.
bool match_chat_window(const std::optional<Element>& n, const std::optional<Text>& title,
                       const std::optional<Text>& autoid);

}  // namespace pellix::core::convo_seek
