// What the client stand-in keeps of one open pop-out chat window: the nodes of its fixed parts and
// its view of the chat's message list. Guarded by the desktop lock.
#pragma once

#include <vector>

#include "platform/sim/list_view.h"

namespace pellix::platform::simulated {

struct PopoutView : ListView {
    NodeRef title_bar;
    NodeRef title_text;
    std::vector<NodeRef> title_buttons;
    std::vector<NodeRef> fillers;       // knob popout_filler_nodes
    NodeRef input_area;
    NodeRef toolbar;
    std::vector<NodeRef> tool_buttons;
    NodeRef input;
    NodeRef send_button;
};

}  // namespace pellix::platform::simulated
