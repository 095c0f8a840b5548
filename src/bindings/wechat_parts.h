// Shared by the source files of pellix.wechat: real signatures for Python's inspect, and the
// parts of the module that each file registers (wechat_guard.cpp: the method guard;
// wechat_class.cpp: the class Wechat).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace pellix::bindings::wechat {

namespace py = pybind11;

struct Param {
    Param(const char* n) : name(n) {}   // positional or keyword, no default
    Param(const char* n, py::object d, bool kw_only = false)
        : name(n), default_value(std::move(d)), has_default(true), keyword_only(kw_only) {}
    const char* name;
    py::object default_value;
    bool has_default = false;
    bool keyword_only = false;
};

inline Param kw(const char* name, py::object default_value) { return Param(name, std::move(default_value), true); }

// An inspect.Signature of these parameters, in this order.
py::object signature(const std::vector<Param>& params);

// _require_driver(return_on_fail=False) and the guarded operation it makes.
void bind_guard(py::module_& m);
// Replaces the class attribute `name` of `cls` by the guarded form of it.
void guard_method(py::module_& m, py::object cls, const char* name, py::object return_on_fail,
                  const std::vector<Param>& params);

void bind_facade(py::module_& m);

}  // namespace pellix::bindings::wechat
