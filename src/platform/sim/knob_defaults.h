#pragma once

#include <map>
#include <string>

#include "platform/sim/jval.h"

namespace pellix::platform::simulated {

// Every knob with its default value; names not in this table are refused.
std::map<std::string, JVal> default_knobs();

}  // namespace pellix::platform::simulated
