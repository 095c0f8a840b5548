// The inner tree of a pop-out chat window: title bar, message list with its items, input area.
#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

void Client::build_popout_tree(const WindowRef& w, const std::shared_ptr<Chat>& chat) {}

}  // namespace pellix::platform::simulated
