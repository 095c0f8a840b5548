// The arguments of acquire() of the locks handed to Python (SEND_GATE, MEDIA_CLIPBOARD_LOCK, the
// listener's locks), read as threading.RLock.acquire reads them: what it refuses, they refuse
// with the same error type, and what it accepts they accept.
#pragma once

#include <pybind11/pybind11.h>

#include <climits>
#include <cmath>

namespace pellix::bindings {

struct AcquireArgs {
    bool blocking = true;
    double timeout = -1;   // seconds; -1: no limit
};

namespace lock_args_detail {

namespace py = pybind11;

constexpr long long kNsPerSec = 1000000000LL;
constexpr long long kNoTimeoutNs = -kNsPerSec;   // -1 s: the default, "no limit"

// The longest wait the host's own locks accept, in microseconds (its PY_TIMEOUT_MAX, which the
// platform's wait sets: Windows waits whole milliseconds below INFINITE, POSIX nanoseconds).
// threading.TIMEOUT_MAX is this rounded down to whole seconds, so it cannot serve as the bound.
#ifdef _WIN32
constexpr long long kTimeoutMaxUs = 0xFFFFFFFELL * 1000;
#else
constexpr long long kTimeoutMaxUs = LLONG_MAX / 1000;
#endif

[[noreturn]] inline void raise(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw py::error_already_set();
}

// The timeout in nanoseconds as the host's time conversion gives it: a float rounded away from
// zero, an integer (or __index__) exactly; NaN, other types and times beyond 64-bit nanoseconds
// refused.
inline long long timeout_ns(PyObject* o) {
    if (PyFloat_Check(o)) {
        const double s = PyFloat_AsDouble(o);
        if (std::isnan(s)) raise(PyExc_ValueError, "Invalid value NaN (not a number)");
        double ns = s * 1e9;
        ns = ns >= 0 ? std::ceil(ns) : std::floor(ns);
        if (!(ns >= -9223372036854775808.0 && ns < 9223372036854775808.0))
            raise(PyExc_OverflowError, "timestamp too large to convert to C _PyTime_t");
        return static_cast<long long>(ns);
    }
    const long long s = PyLong_AsLongLong(o);
    if (s == -1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError))
            raise(PyExc_OverflowError, "timestamp too large to convert to C _PyTime_t");
        throw py::error_already_set();
    }
    if (s > LLONG_MAX / kNsPerSec || s < LLONG_MIN / kNsPerSec)
        raise(PyExc_OverflowError, "timestamp too large to convert to C _PyTime_t");
    return s * kNsPerSec;
}

// The time of a blocking wait given in nanoseconds: seconds, or -1 for no limit. A negative time
// other than -1 s, and one the host's locks would not wait (counted in microseconds, rounded up as
// the host rounds a timeout), are refused.
inline double blocking_wait_sec(long long ns) {
    if (ns == kNoTimeoutNs) return -1;
    if (ns < 0) raise(PyExc_ValueError, "timeout value must be positive");
    const long long us = ns / 1000 + (ns % 1000 != 0 ? 1 : 0);
    if (us > kTimeoutMaxUs) raise(PyExc_OverflowError, "timeout value is too large");
    return static_cast<double>(ns) / 1e9;
}

}  // namespace lock_args_detail

// acquire(blocking=True, timeout=-1): blocking an integer (as the host's "i" format takes it),
// timeout a number; a time given to a non-blocking call, a negative time other than -1 and a time
// longer than the host's locks wait are refused before anything is taken.
inline AcquireArgs acquire_args(const pybind11::args& args, const pybind11::kwargs& kwargs) {
    namespace d = lock_args_detail;
    static const char* names[] = {"blocking", "timeout", nullptr};
    int blocking = 1;
    PyObject* timeout = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args.ptr(), kwargs.ptr(), "|iO:acquire", const_cast<char**>(names), &blocking,
                                     &timeout))
        throw pybind11::error_already_set();
    const long long ns = timeout ? d::timeout_ns(timeout) : d::kNoTimeoutNs;
    if (!blocking && ns != d::kNoTimeoutNs) d::raise(PyExc_ValueError, "can't specify a timeout for a non-blocking call");
    AcquireArgs out;
    out.blocking = blocking != 0;
    if (out.blocking) out.timeout = d::blocking_wait_sec(ns);
    return out;
}

// The `timeout` argument of a wait that always blocks (nullptr: not given), read and refused as
// acquire() reads it: seconds, or -1 for no limit.
inline double blocking_timeout(PyObject* timeout) {
    namespace d = lock_args_detail;
    return d::blocking_wait_sec(timeout ? d::timeout_ns(timeout) : d::kNoTimeoutNs);
}

}  // namespace pellix::bindings
