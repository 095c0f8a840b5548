// Shared by the source files of pellix._sim: the Python wrappers of the stand-in's objects and the
// conversions between Python values and the desktop's values. Each topic of the scripting API
// lives in its own <topic>.cpp with a bind_<topic>(m) that the module calls at import.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "host/python.h"
#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::bindings::simwrap {

namespace py = pybind11;
using platform::Handle;
using platform::Rect;
using platform::Text;
using platform::simulated::Chat;
using platform::simulated::JVal;
using platform::simulated::NodeRef;
using platform::simulated::Sim;
using platform::simulated::WindowRef;

inline Sim& S() { return platform::sim(); }

inline Text from_py_str(const py::handle& o) { return text_from_py(o); }

// Python values to and from the desktop's values (knobs, events, journal records).
py::object to_py(const JVal& v);
JVal from_py(const py::handle& o);

// A Python object owned by C++ state; dropped under the GIL (or leaked after finalisation).
using PyHold = host::PyRef;

struct PyNode {
    NodeRef n;
};
struct PyWindow {
    WindowRef w;
};
struct ChatObj {
    std::shared_ptr<Chat> c;
};

inline py::object node_py(const NodeRef& n) {
    if (!n) return py::none();
    return py::cast(PyNode{n});
}

inline py::object window_py(const WindowRef& w) {
    if (!w) return py::none();
    return py::cast(PyWindow{w});
}

inline py::tuple rect_py(const Rect& r) { return py::make_tuple(r.left, r.top, r.right, r.bottom); }

inline Rect rect_from(const py::handle& o) {
    auto t = o.cast<std::vector<int>>();
    if (t.size() != 4) throw py::value_error("a rectangle is (left, top, right, bottom)");
    return Rect{t[0], t[1], t[2], t[3]};
}

inline std::optional<Text> opt_text(const py::object& o) {
    if (o.is_none()) return std::nullopt;
    return from_py_str(o);
}

inline py::object opt_text_py(const std::optional<Text>& t) {
    return t ? py::object(to_py_str(*t)) : py::none();
}

// Runs `fn` under the desktop lock with the GIL released.
template <class T>
T locked(const std::function<T()>& fn) {
    return nogil([&] {
        auto lk = S().lock();
        return fn();
    });
}

// ---------------------------------------------------------------- topics of the module
void bind_popouts(py::module_& m);
void bind_items(py::module_& m);   // after the Chat class
void bind_scroll(py::module_& m);  // after the Window class
void bind_menus(py::module_& m);
void bind_forward(py::module_& m);
void bind_replies(py::module_& m);  // after the Chat class
void bind_avatars(py::module_& m);
void bind_unread(py::module_& m);   // after the Chat class
// sim.clipboard.picture(): (width, height, BGRA rows top-down) of the DIB on the clipboard, or None.
py::object clipboard_picture();

}  // namespace pellix::bindings::simwrap
