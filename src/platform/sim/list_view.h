// One view of a chat's message list in a client window: the chat's pop-out, or the main window's
// chat area while it shows the chat. The items are the chat's own (one model, its transcript); each
// view holds their elements in its own slot of the item, the shape its list was built in and how
// far the list is scrolled. Guarded by the desktop lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "platform/sim/chat.h"
#include "platform/sim/model.h"

namespace pellix::platform::simulated {

struct ListView {
    Handle window = 0;
    std::shared_ptr<Chat> chat;
    bool in_main = false;               // the main window's chat area, else a pop-out

    NodeRef decoy_list;                 // knob list_decoy: a list before the message list
    std::vector<NodeRef> nesting;       // knob list_nesting: panes around the message list, outermost first
    NodeRef list;                       // the message list; its item children are oldest first
    NodeRef footer;                     // knob list_decorations: a last row that is not a message

    // Variants fixed when the list was built.
    bool tiny_items = false;            // knob list_tiny_items: every item 9 px high
    bool decorations = false;           // knob list_decorations

    // px the content lies below its newest position: 0 shows the newest items, the last item's
    // bottom at the list's bottom.
    int scroll_offset = 0;

    // The wheel's last notch: when it was applied and how far it moved (knob wheel_accel).
    double last_notch_at = -1;
    int last_notch_px = 0;
    // Items that went far out of view and are rebuilt when they come back (knob recycling), by seq.
    std::set<std::uint64_t> recycled;
    // Items whose bubble element is built but not yet in the tree (knob lazy_bubbles), by seq.
    std::set<std::uint64_t> hidden_bubbles;

    // The item's elements in this view.
    ItemNodes& nodes(ChatItem& item) const { return in_main ? item.in_main : item.in_popout; }
};

}  // namespace pellix::platform::simulated
