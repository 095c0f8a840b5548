// Shared by the binding modules: the Element class (owned by pellix._platform) and the import every
// deliverable makes of its owner at load.
#pragma once

#include <pybind11/pybind11.h>

#include "platform/types.h"

namespace pellix::bindings {

namespace py = pybind11;

// Imports pellix._platform (owner of Element and the platform errors); call first in every module.
inline void import_platform() { py::module_::import("pellix._platform"); }

// Registers the Element class in `m` (only pellix._platform calls this).
__attribute__((visibility("default"))) void bind_element(py::module_& m);

}  // namespace pellix::bindings
