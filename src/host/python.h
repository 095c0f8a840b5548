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

// fn(*args, **kwargs) (kwargs: a dict, or null for none) for Python code that may block (a
// caller's callback, a predicate): the one way core and bindings run such code. Requires the GIL;
// a Python error passes as error_already_set. Should the interpreter end this thread inside that
// code (it took the GIL back after finalisation began), the thread parks right here, as if ended:
// unwinding the C++ frames above would drop Python objects without the GIL.
__attribute__((visibility("default"))) py::object call_parking(const py::handle& fn, const py::tuple& args,
                                                               const py::handle& kwargs = py::handle());

// The Python exception object for `exc` (C++ errors through the registered translators).
// Requires the GIL.
__attribute__((visibility("default"))) py::object exception_object(std::exception_ptr exc);

}  // namespace pellix::host
