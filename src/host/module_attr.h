// A module's attribute read at the moment of use, so that a value set on the loaded module (as a
// caller tuning a module constant does) takes effect.
#pragma once

#include <string>

#include "host/value.h"

namespace pellix::host {

// getattr(sys.modules[module], name) when the module is loaded and has the attribute, else
// `fallback` (also without a running interpreter).
Value module_attribute(const std::string& module, const char* name, const Value& fallback);

}  // namespace pellix::host
