// Shared by the source files of pellix.wechat: the parts of the module that each file registers
// (guard.cpp: the method guard; class.cpp: the class Wechat).
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "bindings/signature.h"

namespace pellix::bindings::wechat {

namespace py = pybind11;

// _require_driver(return_on_fail=False) and the guarded operation it makes.
void bind_guard(py::module_& m);
// Replaces the class attribute `name` of `cls` by the guarded form of it.
void guard_method(py::module_& m, py::object cls, const char* name, py::object return_on_fail);

void bind_facade(py::module_& m);

}  // namespace pellix::bindings::wechat
