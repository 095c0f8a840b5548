// ChatPopoutKit: the clicks with the real cursor and the menu variants that use the cursor or the
// keyboard. None is offered yet.
#include "bindings/popout_kit_parts.h"

namespace pellix::bindings::popout_kit {

void bind_cursor_variants(KitClass&) {}
void bind_row_corner(KitClass&) {}

}  // namespace pellix::bindings::popout_kit
