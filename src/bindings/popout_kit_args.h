// The arguments of pellix.infra.uia.popout_kit as the operations take them: each Python value is
// converted as the host converts it (float(), int(), truthiness), and a conversion that fails is
// kept in the argument and raised where the operation first uses it. Interruptions are never kept.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/common.h"
#include "bindings/numbers.h"
#include "bindings/tree_walk.h"
#include "core/popout_kit.h"
#include "host/python.h"

namespace pellix::bindings::popout_args {

namespace pk = core::popout_kit;
using platform::Element;
using platform::Handle;
using platform::Text;

// Runs `convert`; a Python error other than an interruption becomes a failed argument.
template <class T, class Convert>
pk::Arg<T> kept(const py::handle& o, Convert convert) {
    host::Value shown = host::from_py(o);
    try {
        return pk::Arg<T>(convert(), shown);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
        return pk::Arg<T>::failed(std::current_exception(), shown);
    }
}

[[noreturn]] inline void type_error(const std::string& text) {
    PyErr_SetString(PyExc_TypeError, text.c_str());
    throw py::error_already_set();
}

inline std::string type_name(const py::handle& o) { return Py_TYPE(o.ptr())->tp_name; }

// An int clamped to 64 bits.
inline long long clamped(const py::handle& i) { return static_cast<long long>(walk_budget(i)); }

// The low 32 bits of an integer, as a 32-bit field of a structure takes it.
inline std::int32_t low32(const py::handle& i) {
    const unsigned long long v = PyLong_AsUnsignedLongLongMask(i.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFFull));
}

// float(o).
inline pk::Arg<double> real(const py::handle& o) {
    return kept<double>(o, [&] { return python_float(o); });
}

// int(o), clamped to 64 bits.
inline pk::Arg<long long> integer(const py::handle& o) {
    return kept<long long>(o, [&] {
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Long(o.ptr()));
        if (!i) throw py::error_already_set();
        return clamped(i);
    });
}

// int(o) as a 64-bit count; OverflowError beyond.
inline pk::Arg<long long> count(const py::handle& o) {
    return kept<long long>(o, [&] { return static_cast<long long>(python_int64(o)); });
}

// A number used in arithmetic with integers (a point's coordinate before int()).
inline pk::Arg<double> number(const py::handle& o) {
    return kept<double>(o, [&] {
        if (!PyNumber_Check(o.ptr()) || PyUnicode_Check(o.ptr()))
            type_error("unsupported operand type(s) for +: '" + type_name(o) + "' and 'int'");
        return python_float(o);
    });
}

// A count compared with `count < limit`: ints and floats as the host compares them.
inline pk::Arg<long long> limit(const py::handle& o) {
    return kept<long long>(o, [&] {
        if (!PyIndex_Check(o.ptr()) && !PyFloat_Check(o.ptr()))
            type_error("'<' not supported between instances of 'int' and '" + type_name(o) + "'");
        return static_cast<long long>(walk_budget(o));
    });
}

// A field of a POINT: an int, its low 32 bits.
inline pk::Arg<std::int32_t> point_field(const py::handle& o) {
    return kept<std::int32_t>(o, [&] {
        if (!PyLong_Check(o.ptr())) type_error("int expected instead of " + type_name(o));
        return low32(o);
    });
}

// int(o) as a POINT field takes it.
inline pk::Arg<std::int32_t> truncated_field(const py::handle& o) {
    return kept<std::int32_t>(o, [&] {
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Long(o.ptr()));
        if (!i) throw py::error_already_set();
        return low32(i);
    });
}

inline pk::Arg<bool> truth(const py::handle& o) {
    return kept<bool>(o, [&] {
        const int t = PyObject_IsTrue(o.ptr());
        if (t < 0) throw py::error_already_set();
        return t != 0;
    });
}

// A window handle: a false value is 0; an int as a pointer-wide value; anything else fails where
// the handle is used.
inline pk::Arg<Handle> window_handle(const py::handle& o) {
    if (!truth(o).get()) return pk::Arg<Handle>(0, host::from_py(o));
    return kept<Handle>(o, [&] {
        if (!PyLong_Check(o.ptr())) type_error("wrong type for a window handle: " + type_name(o));
        return *optional_handle(o);
    });
}

// A message item or menu element: none for a false value (None), the element, or a TypeError.
inline std::optional<Element> element(const py::handle& o) {
    if (py::isinstance<Element>(o)) return o.cast<Element>();
    if (!truth(o).get()) return std::nullopt;
    type_error("expected an Element, not " + type_name(o));
}

inline std::vector<Element> elements(const py::handle& o) {
    std::vector<Element> out;
    if (o.is_none()) return out;
    // an entry that is no element is kept as an empty one, which reads as unreadable
    for (py::handle e : py::iter(o)) out.push_back(py::isinstance<Element>(e) ? e.cast<Element>() : Element());
    return out;
}

inline pk::Words words(const py::handle& o) {
    if (o.is_none()) return std::nullopt;
    std::vector<Text> out;
    for (py::handle w : py::iter(o)) {
        if (!py::isinstance<py::str>(w)) type_error("'in <string>' requires string as left operand, not " + type_name(w));
        out.push_back(text_from_py(w));
    }
    return out;
}

// A process id: an int, compared as a number; 0 stands for any process.
inline long long process_id(const py::handle& o) {
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(o.ptr()));
    if (!i) throw py::error_already_set();
    return clamped(i);
}

inline py::list element_list(const std::vector<Element>& items) {
    py::list out;
    for (const auto& e : items) out.append(py::cast(e));
    return out;
}

}  // namespace pellix::bindings::popout_args
