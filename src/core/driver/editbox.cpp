// Edit-box checks: what an edit box holds, and whether a read-back holds the text that was
// written (typepost's, which every road that writes into a box shares).
#include "core/driver/driver.h"
#include "core/input/typepost.h"

namespace pellix::core::driver {

std::optional<Text> read_edit_text(const std::optional<Element>& edit) { return typepost::box_value(edit); }

bool box_has_text(const std::optional<Text>& box, const std::optional<Text>& expected) {
    return typepost::box_has_text(box, expected);
}

}  // namespace pellix::core::driver
