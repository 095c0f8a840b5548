// ChatPopoutKit: the operations on the instance's own pop-out window. None is offered yet; the
// class already carries the instance's state (title, timeout_sec, _win).
#include "bindings/popout_kit_parts.h"

namespace pellix::bindings::popout_kit {

void bind_instance_operations(KitClass&) {}
void bind_last_message_copy(KitClass&) {}

}  // namespace pellix::bindings::popout_kit
