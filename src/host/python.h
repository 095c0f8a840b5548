// host/ internals shared by the host sources and the bindings: conversions between host Values,
// UTF-16 texts and Python objects. Include only from code that may touch Python.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "host/gil.h"
#include "host/pytext.h"
#include "host/value.h"

namespace pellix::host {

namespace py = pybind11;

// Exported explicitly: signatures that hold pybind11 types are hidden by default, and the binding
// modules call these from outside the core library.
struct __attribute__((visibility("default"))) PyRef {
    explicit PyRef(py::object o) : obj(std::move(o)) {}
    ~PyRef();   // drops the reference under the GIL
    py::object obj;
};

// Requires the GIL.
__attribute__((visibility("default"))) py::object to_py(const Value& v);
__attribute__((visibility("default"))) Value from_py(const py::handle& o);   // keeps the object itself

// The Python exception object for `exc` (C++ errors through the registered translators).
// Requires the GIL.
__attribute__((visibility("default"))) py::object exception_object(std::exception_ptr exc);

}  // namespace pellix::host
