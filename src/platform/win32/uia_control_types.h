// UI Automation control type ids and their "XxxControl" names.
#pragma once

#include <optional>

#include "platform/types.h"

namespace pellix::platform::win32 {

std::optional<Text> control_type_name_of(long id);
std::optional<long> control_type_id_of(const Text& name);

}  // namespace pellix::platform::win32
