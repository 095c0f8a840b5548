// Python face of the core's re-entrant locks (SEND_GATE, MEDIA_CLIPBOARD_LOCK): the interface of
// threading.RLock, and acquire_unless for a wait that must give way to a stop. A waiting thread
// never holds the GIL: it tries first, then waits with the GIL released, looking for signals
// between short slices so Ctrl+C still interrupts the main thread. Waiting threads are served in
// arrival order (core/input/send_gate_lock.h), and a wait keeps its place until it ends.
#pragma once

#include <pybind11/pybind11.h>

#include <sstream>
#include <stdexcept>

#include "bindings/common.h"
#include "bindings/lock_args.h"
#include "core/input/send_gate_lock.h"
#include "host/gil.h"
#include "host/python.h"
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

namespace lock_detail {

// Thrown between two slices of a wait whose stop has come: ends the wait, leaving the queue.
struct WaitStopped {};

// bool(event.is_set()); the GIL held.
inline bool event_set(const py::object& event) {
    return host::call_parking_truthy(event.attr("is_set"), py::tuple());
}

}  // namespace lock_detail

// As lock_acquire(lock, true, timeout), unless `event` is set: found set before the lock was
// taken, the wait ends there (false), and the lock goes to whoever waits next. The event is looked
// at with the signals, between the slices of the wait, which keeps its place in the queue. Once
// the interpreter finalises, the wait ends as if the event were set: a thread taking the GIL then
// parks, and must not park in the queue.
inline bool lock_acquire_unless(core::ReentrantLock& lock, const py::object& event, double timeout) {
    if (lock_detail::event_set(event)) return false;
    if (lock.try_acquire()) return true;
    const auto between = [&] {
        host::check_signals();
        bool set = true;
        {
            host::GilHoldUnlessFinalising gil;
            if (gil.held()) set = lock_detail::event_set(event);
        }
        if (set) throw lock_detail::WaitStopped{};
    };
    TakenLevel got = nogil([&] {
        try {
            return TakenLevel(lock.acquire_in_slices(host::SIGNAL_CHECK_SEC, between, timeout) ? &lock : nullptr);
        } catch (const lock_detail::WaitStopped&) {
            return TakenLevel(nullptr);
        }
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
        .def("acquire_unless",
             [](core::ReentrantLock& lock, const py::args& args, const py::kwargs& kwargs) {
                 static const char* names[] = {"event", "timeout", nullptr};
                 PyObject* event = nullptr;
                 PyObject* timeout = nullptr;
                 if (!PyArg_ParseTupleAndKeywords(args.ptr(), kwargs.ptr(), "O|O:acquire_unless",
                                                  const_cast<char**>(names), &event, &timeout))
                     throw py::error_already_set();
                 return lock_acquire_unless(lock, py::reinterpret_borrow<py::object>(event),
                                            blocking_timeout(timeout));
             },
             "acquire_unless(event, timeout=-1)\n\n"
             "Take the lock as acquire(True, timeout) does, unless `event` (a threading.Event) is\n"
             "set first: False then, and the lock goes to whoever waits next. The wait keeps its\n"
             "place among the waiting threads, which are served in arrival order, and looks at\n"
             "the event every few hundredths of a second.")
        .def("release", &lock_release)
        .def("__enter__", [](core::ReentrantLock& lock) { return lock_acquire(lock, true, -1); })
        .def("__exit__", [](core::ReentrantLock& lock, py::args) {
            lock_release(lock);
            return false;
        })
        .def("_is_owned", &core::ReentrantLock::owned_by_caller)
        .def("locked", &core::ReentrantLock::locked)
        .def("_waiting", &core::ReentrantLock::waiting, "The number of threads queued for the lock.")
        .def("__repr__", [](const core::ReentrantLock& lock) {
            std::ostringstream s;
            s << "<pellix ReentrantLock " << (lock.locked() ? "locked" : "unlocked");
            if (auto d = lock.depth_of_caller()) s << " by this thread, depth " << d;
            s << ">";
            return s.str();
        });
}

}  // namespace pellix::bindings
