// Shared by the binding modules: the Element class (owned by pellix._platform), the import every
// deliverable makes of its owner at load, and the conversions every binding needs. The helpers are
// inline so that each module carries its own copy (pybind11's types are hidden per module).
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/gil.h"
#include "host/pytext.h"
#include "platform/types.h"

namespace pellix::bindings {

namespace py = pybind11;

// Imports pellix._platform (owner of Element and the platform errors); call first in every module.
inline void import_platform() { py::module_::import("pellix._platform"); }

// Registers the Element class in `m` (only pellix._platform calls this).
void bind_element(py::module_& m);

// Runs `fn` with the GIL released (core code never holds it); the one safe form, see host/gil.h.
using host::nogil;

// `fn` (a function or member function of the core) as a callable that pybind11 can bind and that
// calls it with the GIL released: the safe form of call_guard<gil_scoped_release>.
template <class R, class... A>
auto released(R (*fn)(A...)) {
    return [fn](A... args) -> R { return nogil([&]() -> R { return fn(std::forward<A>(args)...); }); };
}
template <class R, class C, class... A>
auto released(R (C::*fn)(A...)) {
    return [fn](C& self, A... args) -> R {
        return nogil([&]() -> R { return (self.*fn)(std::forward<A>(args)...); });
    };
}
template <class R, class C, class... A>
auto released(R (C::*fn)(A...) const) {
    return [fn](const C& self, A... args) -> R {
        return nogil([&]() -> R { return (self.*fn)(std::forward<A>(args)...); });
    };
}

using host::text_from_py;
using host::to_py_str;

// Window handles: any int that fits 64 bits, negative ones as their two's complement; None absent.
inline std::optional<platform::Handle> optional_handle(const py::handle& h) {
    if (h.is_none()) return std::nullopt;
    py::int_ i = py::reinterpret_borrow<py::object>(h).cast<py::int_>();
    const unsigned long long v = PyLong_AsUnsignedLongLongMask(i.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<platform::Handle>(v);
}

}  // namespace pellix::bindings
