// Conversions between host::Object and pybind11 objects, for host sources and bindings only.
#pragma once

#include <pybind11/pybind11.h>

#include "host/pyobject.h"
#include "host/python.h"

namespace pellix::host {

// Requires the GIL.
inline Object wrap(const py::handle& o) {
    if (!o || o.is_none()) return Object();
    return Object(std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(o)));
}

// Requires the GIL.
inline py::object unwrap(const Object& o) {
    if (!o.ref()) return py::none();
    return o.ref()->obj;
}

}  // namespace pellix::host
