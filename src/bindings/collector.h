// Cycle-collector support of the binding types whose C++ values hold host objects (the facade, a
// listener's state, the batch manager, a chat handle, the reply function, callback wrappers):
// their tp_traverse lists every Python object held from C++, and their tp_clear lets them go, so
// that a cycle through a caller's callback (an object that keeps the facade and gives it one of its
// methods) is freed once nothing outside holds it.
//
// Soundness rests on two rules the core keeps: a held host object is replaced or dropped only with
// the GIL held, so one collection (which holds the GIL throughout) sees the same references in
// every pass; and copies of one host object share one reference, so each shared reference is
// visited once. A value in use on a thread without the GIL is reachable (the call or the thread
// holds its Python object), so tp_clear never runs under it.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "host/pyobject.h"
#include "host/python.h"

namespace pellix::bindings {

namespace py = pybind11;

// Visits the Python objects that host objects and Python handles hold, each reference once.
class HeldVisitor {
public:
    HeldVisitor(visitproc visit, void* arg) : visit_(visit), arg_(arg) {}

    void operator()(const host::Object& o) {
        const auto& ref = o.ref();
        if (!ref || !ref->obj || result_) return;
        if (std::find(seen_.begin(), seen_.end(), ref.get()) != seen_.end()) return;
        seen_.push_back(ref.get());
        result_ = visit_(ref->obj.ptr(), arg_);
    }
    void operator()(const py::handle& h) {
        if (h && !result_) result_ = visit_(h.ptr(), arg_);
    }
    int result() const { return result_; }

private:
    visitproc visit_;
    void* arg_;
    std::vector<const host::PyRef*> seen_;
    int result_ = 0;
};

// Lets go of Python objects that a value holds in py::object fields, from its tp_clear and from
// its destructor, as host::drop_parking does: the last reference to a caller's object runs the
// caller's code, and a thread ended there must not unwind through a destructor.
template <class... Held>
void drop_held(Held&... held) {
    (host::drop_parking(held), ...);
}

// The C++ value of an instance of a registered type, or null before its __init__ ran. No type
// lookup and no caster: traverse must not make Python objects.
template <class T>
T* instance_value(PyObject* self) {
    auto v_h = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
    return v_h.holder_constructed() ? static_cast<T*>(v_h.value_ptr()) : nullptr;
}

// The collector slots of a type: Traverse(value, visitor) lists what the value holds, Clear(value)
// lets it go. A type with a __dict__ (py::dynamic_attr) keeps pybind11's own handling of it.
template <class T, void (*Traverse)(const T&, HeldVisitor&), void (*Clear)(T&)>
struct CollectorSlots {
    static int traverse_value(PyObject* self, visitproc visit, void* arg) {
        const T* value = instance_value<T>(self);
        if (!value) return 0;
        HeldVisitor visitor(visit, arg);
        Traverse(*value, visitor);
        return visitor.result();
    }
    static void clear_value(PyObject* self) {
        if (T* value = instance_value<T>(self)) Clear(*value);
    }
    static int traverse_with_dict(PyObject* self, visitproc visit, void* arg) {
        if (int r = py::detail::pybind11_traverse(self, visit, arg)) return r;
        return traverse_value(self, visit, arg);
    }
    static int clear_with_dict(PyObject* self) {
        clear_value(self);
        return py::detail::pybind11_clear(self);
    }
    static int traverse_plain(PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));   // an instance of a heap type holds its type
        return traverse_value(self, visit, arg);
    }
    static int clear_plain(PyObject* self) {
        clear_value(self);
        return 0;
    }
};

template <class T, void (*Traverse)(const T&, HeldVisitor&), void (*Clear)(T&)>
py::custom_type_setup collected() {
    return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
        using Slots = CollectorSlots<T, Traverse, Clear>;
        PyTypeObject* type = &heap_type->ht_type;
        if (type->tp_flags & Py_TPFLAGS_HAVE_GC) {   // pybind11's __dict__ support came first
            type->tp_traverse = &Slots::traverse_with_dict;
            type->tp_clear = &Slots::clear_with_dict;
        } else {
            type->tp_flags |= Py_TPFLAGS_HAVE_GC;
            type->tp_traverse = &Slots::traverse_plain;
            type->tp_clear = &Slots::clear_plain;
        }
    });
}

// For a core type that lists its host objects (visit_held) and lets them go (clear_held).
template <class T>
void traverse_held(const T& value, HeldVisitor& visitor) {
    value.visit_held([&](const host::Object& o) { visitor(o); });
}
template <class T>
void clear_held(T& value) {
    value.clear_held();
}
template <class T>
py::custom_type_setup collected() {
    return collected<T, &traverse_held<T>, &clear_held<T>>();
}

}  // namespace pellix::bindings
