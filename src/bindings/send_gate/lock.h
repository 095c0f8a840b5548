// Python face of the core's re-entrant locks (SEND_GATE, MEDIA_CLIPBOARD_LOCK): the interface of
// threading.RLock. A waiting thread never holds the GIL: it tries first, then waits with the GIL
// released, looking for signals between short slices so Ctrl+C still interrupts the main thread.
// Waiting threads are served in arrival order (core/input/send_gate_lock.h).
#pragma once

#include <pybind11/pybind11.h>

#include <sstream>
#include <stdexcept>

#include "bindings/common.h"
#include "bindings/lock_args.h"
#include "core/input/send_gate_lock.h"
#include "host/sleep.h"

namespace pellix::bindings {

namespace py = pybind11;

// One level of a lock taken inside a GIL-released wait. Given back unless kept: a thread that
// parks at interpreter exit instead of taking the GIL back (host/gil.h) must not keep the lock.
class TakenLevel {
public:
    explicit TakenLevel(core::ReentrantLock* lock) : lock_(lock) {}   // nullptr: nothing taken
    TakenLevel(TakenLevel&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    TakenLevel& operator=(TakenLevel&&) = delete;
    ~TakenLevel() {
        if (lock_) lock_->release();
    }
    explicit operator bool() const { return lock_ != nullptr; }
    void keep() { lock_ = nullptr; }

private:
    core::ReentrantLock* lock_;
};

// `timeout`: seconds, or -1 for no limit (acquire_args has checked both).
inline bool lock_acquire(core::ReentrantLock& lock, bool blocking, double timeout) {
    if (lock.try_acquire()) return true;
    if (!blocking) return false;
    // The wait keeps the thread's place in the lock's queue from slice to slice; the GIL is taken
    // only for the signal check between them.
    const double limit = timeout >= 0 ? timeout : -1.0;
    TakenLevel got = nogil([&] {
        return TakenLevel(lock.acquire_in_slices(host::SIGNAL_CHECK_SEC, host::check_signals, limit)
                              ? &lock
                              : nullptr);
    });
    if (!got) return false;
    got.keep();
    return true;
}

inline void lock_release(core::ReentrantLock& lock) {
    try {
        lock.release();
    } catch (const std::logic_error& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
        throw py::error_already_set();
    }
}

inline void bind_reentrant_lock(py::module_& m) {
    py::class_<core::ReentrantLock>(m, "ReentrantLock", py::module_local())
        .def("acquire",
             [](core::ReentrantLock& lock, const py::args& args, const py::kwargs& kwargs) {
                 const AcquireArgs a = acquire_args(args, kwargs);
                 return lock_acquire(lock, a.blocking, a.timeout);
             },
             "acquire(blocking=True, timeout=-1)\n\n"
             "Take the lock; the holder may take it again. Returns True when taken.")
        .def("release", &lock_release)
        .def("__enter__", [](core::ReentrantLock& lock) { return lock_acquire(lock, true, -1); })
        .def("__exit__", [](core::ReentrantLock& lock, py::args) {
            lock_release(lock);
            return false;
        })
        .def("_is_owned", &core::ReentrantLock::owned_by_caller)
        .def("locked", &core::ReentrantLock::locked)
        .def("__repr__", [](const core::ReentrantLock& lock) {
            std::ostringstream s;
            s << "<pellix ReentrantLock " << (lock.locked() ? "locked" : "unlocked");
            if (auto d = lock.depth_of_caller()) s << " by this thread, depth " << d;
            s << ">";
            return s.str();
        });
}

}  // namespace pellix::bindings
