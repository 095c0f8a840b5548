// What the client stand-in keeps of its open context menu and of right clicks in progress.
// Guarded by the desktop lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/chat.h"
#include "platform/sim/model.h"

namespace pellix::platform::simulated {

// One entry of a context menu: the text it shows and what activating it does.
struct MenuEntry {
    Text name;
    std::string action;   // "copy", "forward", "download", "pause", "recall", "delete", "" (recorded only)
    NodeRef node;
};

struct ContextMenu {
    std::uint64_t id = 0;
    Handle window = 0;        // the menu's own window; 0 when the menu lies inside the pop-out's tree
    Handle owner = 0;         // the pop-out it opened in
    NodeRef root;             // the menu element
    Rect rect;                // on the screen
    std::vector<MenuEntry> entries;
    std::weak_ptr<Chat> chat;
    std::weak_ptr<ChatItem> item;
    int highlighted = -1;     // "{Down}" and WM_MOUSEMOVE highlight an entry
    NodeRef pressed;          // the entry under the last button-down
    bool closing = false;     // an Escape was accepted; the menu goes after menu_close_delay
};

}  // namespace pellix::platform::simulated
