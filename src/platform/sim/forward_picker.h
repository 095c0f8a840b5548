// What the client stand-in keeps of its open forward dialog ("微信发送给"). Guarded by the desktop
// lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/chat.h"
#include "platform/sim/model.h"

namespace pellix::platform::simulated {

struct ForwardPicker {
    Handle window = 0;            // its own window; 0 when it lies below the main window's element
    NodeRef root;                 // the dialog element
    NodeRef search;               // the search box
    NodeRef result_list;          // present while the search text has matches
    NodeRef message;              // the message box; null with leave_message_box "absent"
    ItemRef item;                 // what is being forwarded
    std::optional<std::string> item_key;
    std::vector<Text> ticked;     // names of the ticked entries, in ticking order
    std::uint64_t search_timer = 0;
    bool sending = false;         // sent; closes a moment later
};

}  // namespace pellix::platform::simulated
