// Numbers from Python as the host converts them (int(), float()), settled for C++ arithmetic:
// integers clamped to a range where sums and products of a few of them cannot overflow, floats
// required to be finite before they reach a cast or a sleep.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>

#include "bindings/tree_walk.h"

namespace pellix::bindings {

// Beyond any screen coordinate, notch count or pixel sum the system computes with.
inline constexpr std::int64_t INT_CLAMP = std::int64_t{1} << 53;

// Python's own int(value), clamped to [-INT_CLAMP, INT_CLAMP]; its errors pass (a NaN is a
// ValueError, an infinity an OverflowError, a text that is no number a ValueError).
inline std::int64_t python_int(const py::handle& o) {
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Long(o.ptr()));
    if (!i) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow > 0) return INT_CLAMP;
    if (overflow < 0) return -INT_CLAMP;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v > INT_CLAMP ? INT_CLAMP : v < -INT_CLAMP ? -INT_CLAMP : v;
}

// Python's own int(value) as a 64-bit integer: a count the platform cannot hold is refused with
// the host's OverflowError rather than clamped into a loop that never ends.
inline std::int64_t python_int64(const py::handle& o) {
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Long(o.ptr()));
    if (!i) throw py::error_already_set();
    const long long v = PyLong_AsLongLong(i.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Python's own float(value); ValueError for a NaN or an infinity.
inline double finite_float(const py::handle& o, const char* what) {
    const double d = python_float(o);
    if (!std::isfinite(d)) throw py::value_error(std::string(what) + " must be a finite number");
    return d;
}

}  // namespace pellix::bindings
