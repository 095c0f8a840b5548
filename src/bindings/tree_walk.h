// What the bindings of the tree walks share: an optional element argument, the walk's budget as
// Python compares it, and the lazy Python iterator over one core walk. Inline, so that each module
// carries its own copy; the iterator class is registered module-local by each module that hands
// one out.
#pragma once

#include <pybind11/pybind11.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "bindings/common.h"
#include "core/deskkit/deskkit.h"
#include "platform/types.h"

namespace pellix::bindings {

// An element argument that may be None (or anything else that is no element): none then.
inline std::optional<platform::Element> as_element(const py::handle& o) {
    if (o.is_none() || !py::isinstance<platform::Element>(o)) return std::nullopt;
    return o.cast<platform::Element>();
}

// Python's own float(value); its errors pass as Python exceptions.
inline double python_float(const py::handle& o) {
    py::object f = py::reinterpret_steal<py::object>(PyNumber_Float(o.ptr()));
    if (!f) throw py::error_already_set();
    return PyFloat_AsDouble(f.ptr());
}

// A walk's budget: any int (clamped to 64 bits), or a number compared as Python compares it. NaN
// and infinities are settled before any conversion to an integer.
inline std::int64_t walk_budget(const py::handle& o) {
    if (PyIndex_Check(o.ptr())) {
        py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(o.ptr()));
        if (!i) throw py::error_already_set();
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
        if (overflow > 0) return LLONG_MAX;
        if (overflow < 0) return LLONG_MIN;
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        return v;
    }
    const double d = python_float(o);
    if (std::isnan(d)) return 0;   // count < nan never holds
    if (d >= 9.0e18) return LLONG_MAX;
    if (d <= -9.0e18) return LLONG_MIN;
    return static_cast<std::int64_t>(std::ceil(d));   // count < d holds up to ceil(d)
}

// A lazy iterator over one walk. Like a generator, it refuses to be advanced from two threads at
// once; the GIL is released while it lists children.
class BfsIterator {
public:
    explicit BfsIterator(core::deskkit::BfsWalk walk) : walk_(std::move(walk)) {}

    platform::Element next() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) throw py::value_error("generator already executing");
        auto e = nogil([&] { return walk_.next(); });
        if (!e) throw py::stop_iteration();
        return std::move(*e);
    }

private:
    core::deskkit::BfsWalk walk_;
    std::mutex mutex_;
};

inline void bind_bfs_iterator(py::module_& m) {
    py::class_<BfsIterator>(m, "_BfsIterator", py::module_local())
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &BfsIterator::next);
}

// The walk of iter_bfs(root, max_nodes) for Python: root an Element or None.
inline std::unique_ptr<BfsIterator> make_bfs_iterator(const py::object& root, const py::object& max_nodes) {
    auto start = as_element(root);
    if (!root.is_none() && !start) throw py::type_error("iter_bfs: root must be an Element or None");
    return std::make_unique<BfsIterator>(core::deskkit::iter_bfs(std::move(start), walk_budget(max_nodes)));
}

}  // namespace pellix::bindings
