// Real signatures for callables that the package hands to Python code which reads them with
// inspect (a listener counts its callback's parameters; the facade's guarded operations keep the
// signature of what they wrap).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace pellix::bindings {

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

// A keyword-only parameter with its default.
inline Param kw(const char* name, py::object default_value) { return Param(name, std::move(default_value), true); }

// An inspect.Signature of these parameters, in this order.
inline py::object signature(const std::vector<Param>& params) {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::list out;
    for (const Param& p : params) {
        py::object kind = parameter.attr(p.keyword_only ? "KEYWORD_ONLY" : "POSITIONAL_OR_KEYWORD");
        if (p.has_default)
            out.append(parameter(p.name, kind, py::arg("default") = p.default_value));
        else
            out.append(parameter(p.name, kind));
    }
    return inspect.attr("Signature")(out);
}

}  // namespace pellix::bindings
