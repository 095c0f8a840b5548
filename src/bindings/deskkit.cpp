// pellix.infra.uia.deskkit: window and UI-tree utilities. Argument conversion and GIL hand-over
// only; the logic is in core/deskkit.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

#include "bindings/common.h"
#include "bindings/tree_walk.h"
#include "core/deskkit/deskkit.h"
#include "host/errors.h"
#include "platform/backend.h"

namespace py = pybind11;
namespace dk = pellix::core::deskkit;
using pellix::platform::Element;
using pellix::platform::Handle;

namespace {

using pellix::bindings::as_element;
using pellix::bindings::nogil;
using pellix::bindings::python_float;
using pellix::bindings::released;
using pellix::bindings::walk_budget;

// A window handle from Python: None is 0; negative ints map to their two's complement.
Handle to_handle(const py::handle& o) {
    if (o.is_none()) return 0;
    py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(o.ptr()));
    if (!i) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow == 0) {
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        return static_cast<Handle>(v);
    }
    const unsigned long long u = PyLong_AsUnsignedLongLong(i.ptr());
    if (PyErr_Occurred()) throw py::error_already_set();
    return static_cast<Handle>(u);
}

// The handle for an operation that answers a failure with its own result instead of raising: none
// when the value is no integer a window handle can hold (the platform call could not be made).
std::optional<Handle> handle_or_none(const py::handle& o) {
    try {
        return to_handle(o);
    } catch (...) {
        pellix::host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

// A least size compared as Python compares numbers: ints (clamped to 64 bits) and floats; none
// for anything else, which makes the comparison fail.
std::optional<double> to_least_size(const py::handle& o) {
    try {
        if (PyIndex_Check(o.ptr())) return static_cast<double>(walk_budget(o));
        if (PyNumber_Check(o.ptr())) return python_float(o);
        return std::nullopt;
    } catch (...) {
        pellix::host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

// A target width SetWindowPos can take; none for anything else (no resize is made).
std::optional<int> to_width(const py::handle& o) {
    try {
        if (!PyIndex_Check(o.ptr())) return std::nullopt;
        const std::int64_t v = walk_budget(o);
        if (v < INT_MIN || v > INT_MAX) return std::nullopt;
        return static_cast<int>(v);
    } catch (...) {
        pellix::host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

// float(timeout_sec); none when the value is no number (the operation then reports false).
std::optional<double> to_timeout(const py::object& o) {
    try {
        return python_float(o);
    } catch (...) {
        pellix::host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

}  // namespace

PYBIND11_MODULE(deskkit, m) {
    pellix::bindings::import_platform();
    m.doc() = "Window and UI-tree utilities: walks, element identity, rectangles, front windows";

    m.attr("SW_RESTORE") = dk::SW_RESTORE;
    m.attr("SW_SHOW") = dk::SW_SHOW;
    m.attr("HWND_TOPMOST") = -1;
    m.attr("HWND_NOTOPMOST") = -2;
    m.attr("SWP_NOSIZE") = dk::SWP_NOSIZE;
    m.attr("SWP_NOMOVE") = dk::SWP_NOMOVE;
    m.attr("SWP_SHOWWINDOW") = dk::SWP_SHOWWINDOW;
    m.attr("INPUT_KEYBOARD") = dk::INPUT_KEYBOARD;
    m.attr("KEYEVENTF_KEYUP") = dk::KEYEVENTF_KEYUP;
    m.attr("VK_ESCAPE") = dk::VK_ESCAPE;
    m.attr("WM_KEYDOWN") = dk::WM_KEYDOWN;
    m.attr("WM_KEYUP") = dk::WM_KEYUP;

    py::object control_rect = py::module_::import("collections").attr("namedtuple")(
        "ControlRect", py::make_tuple("left", "top", "right", "bottom", "width", "height"));
    control_rect.attr("__module__") = m.attr("__name__");
    m.attr("ControlRect") = control_rect;

    pellix::bindings::bind_bfs_iterator(m);

    m.def(
        "iter_bfs",
        [](py::object root, py::object max_nodes) { return pellix::bindings::make_bfs_iterator(root, max_nodes); },
        py::arg("root"), py::arg("max_nodes") = dk::DEFAULT_MAX_NODES,
        "Lazy breadth-first walk from root (root first), at most max_nodes elements.");

    m.def(
        "runtime_id_hex",
        [](py::object node) -> std::optional<std::string> {
            auto e = as_element(node);
            if (!e) return std::nullopt;
            return nogil([&] { return dk::runtime_id_hex(*e); });
        },
        py::arg("node"));

    m.def(
        "is_alive",
        [](py::object ctrl) {
            auto e = as_element(ctrl);
            return nogil([&] { return dk::is_alive(e); });
        },
        py::arg("ctrl"));

    m.def(
        "scroll_into_view",
        [](py::object node) {
            auto e = as_element(node);
            if (!e) return;
            nogil([&] { dk::scroll_into_view(*e); });
        },
        py::arg("node"));

    m.def(
        "get_rect",
        [control_rect](const Element& ctrl) {
            const dk::ControlRect r = nogil([&] { return dk::get_rect(ctrl); });
            return control_rect(r.left, r.top, r.right, r.bottom, r.width, r.height);
        },
        py::arg("ctrl"));

    m.def(
        "get_hwnd_from_ctrl",
        [](py::object ctrl) -> Handle {
            auto e = as_element(ctrl);
            if (!e) return 0;
            return nogil([&] { return dk::get_hwnd_from_ctrl(*e); });
        },
        py::arg("ctrl"));

    m.def(
        "is_iconic",
        [](py::object hwnd) {
            const auto h = handle_or_none(hwnd);
            if (!h) return false;
            return nogil([&] { return dk::is_iconic(*h); });
        },
        py::arg("hwnd"));

    m.def("screen_size", [] {
        const std::pair<int, int> size = nogil([] { return dk::screen_size(); });
        return py::make_tuple(size.first, size.second);
    });

    m.def(
        "lock_window_width",
        [](py::object win, py::object target_width) {
            auto e = as_element(win);
            const auto width = to_width(target_width);
            if (!e || !width) return;
            nogil([&] { dk::lock_window_width(*e, *width); });
        },
        py::arg("win"), py::arg("target_width"));

    m.def(
        "window_rect_big_enough",
        [](py::object hwnd, py::object min_w, py::object min_h) {
            const auto h = handle_or_none(hwnd);
            const auto w = to_least_size(min_w);
            const auto ht = to_least_size(min_h);
            if (!h || !w || !ht) return false;
            return nogil([&] { return dk::window_rect_big_enough(*h, *w, *ht); });
        },
        py::arg("hwnd"), py::arg("min_w") = 300, py::arg("min_h") = 200);

    m.def("send_escape_with_sendinput", released(&dk::send_escape_with_sendinput));

    m.def(
        "send_escape_to_hwnd",
        [](py::object hwnd) {
            // A handle the post cannot be made with counts as a post that failed.
            const auto h = handle_or_none(hwnd);
            nogil([&] {
                if (h) {
                    dk::send_escape_to_hwnd(*h);
                } else {
                    dk::send_escape_with_sendinput();
                }
            });
        },
        py::arg("hwnd"));

    m.def(
        "bring_to_front",
        [](py::object hwnd, py::object gentle) {
            const int truth = PyObject_IsTrue(gentle.ptr());
            if (truth < 0) throw py::error_already_set();
            const auto h = handle_or_none(hwnd);
            if (!h) return false;
            return nogil([&] { return dk::bring_to_front(*h, truth != 0); });
        },
        py::arg("hwnd"), py::kw_only(), py::arg("gentle") = true);

    m.def(
        "bring_to_front_force",
        [](py::object hwnd, py::object timeout_sec) {
            const auto h = handle_or_none(hwnd);
            if (!h || *h == 0) return false;
            const auto timeout = to_timeout(timeout_sec);
            return nogil([&] { return dk::bring_to_front_force(*h, timeout); });
        },
        py::arg("hwnd"), py::kw_only(), py::arg("timeout_sec") = 1.2);

    m.def(
        "_core_backend_address",
        [] { return reinterpret_cast<std::uintptr_t>(&pellix::platform::backend()); },
        "Address of the process's platform backend (one shared core library per process).");
}
