// Shared by the binding modules: the Element class (owned by pellix._platform), the import every
// deliverable makes of its owner at load, and the conversions every binding needs. The helpers are
// inline so that each module carries its own copy (pybind11's types are hidden per module).
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/types.h"

namespace pellix::bindings {

namespace py = pybind11;

// Imports pellix._platform (owner of Element and the platform errors); call first in every module.
inline void import_platform() { py::module_::import("pellix._platform"); }

// Registers the Element class in `m` (only pellix._platform calls this).
void bind_element(py::module_& m);

// Runs `fn` with the GIL released (core code never holds it).
template <class Fn>
auto nogil(Fn&& fn) {
    py::gil_scoped_release release;
    return fn();
}

// UTF-16 units -> str; lone surrogates survive ("surrogatepass").
inline py::str to_py_str(const platform::Text& text) {
    PyObject* s = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                        static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass",
                                        nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// str -> UTF-16 units. "strict" makes an unpaired surrogate raise UnicodeEncodeError;
// "surrogatepass" carries it through unchanged. Anything but a str is a TypeError.
inline platform::Text text_from_py(const py::handle& text, const char* errors = "surrogatepass") {
    if (!py::isinstance<py::str>(text)) throw py::type_error("expected a str");
    PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", errors);
    if (!b) throw py::error_already_set();
    py::bytes owned = py::reinterpret_steal<py::bytes>(b);
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(owned.ptr(), &data, &size);
    platform::Text out(static_cast<std::size_t>(size) / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                       (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    }
    return out;
}

// Window handles: any int that fits 64 bits, negative ones as their two's complement; None absent.
inline std::optional<platform::Handle> optional_handle(const py::handle& h) {
    if (h.is_none()) return std::nullopt;
    py::int_ i = py::reinterpret_borrow<py::object>(h).cast<py::int_>();
    const unsigned long long v = PyLong_AsUnsignedLongLongMask(i.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<platform::Handle>(v);
}

}  // namespace pellix::bindings
