// The argument check of the locks handed to Python (SEND_GATE, MEDIA_CLIPBOARD_LOCK, the
// listener's locks): what threading.Lock.acquire refuses, they refuse alike.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>

namespace pellix::bindings {

// Refuses the arguments of acquire(blocking, timeout) as the host does: a NaN or an unbounded
// time never reaches the wait.
inline void check_acquire_args(bool blocking, double timeout) {
    namespace py = pybind11;
    if (std::isnan(timeout)) throw py::value_error("Invalid value NaN (not a number)");
    if (!blocking && timeout != -1) throw py::value_error("can't specify a timeout for a non-blocking call");
    if (timeout < 0 && timeout != -1) throw py::value_error("timeout value must be positive");
    if (timeout > py::module_::import("_thread").attr("TIMEOUT_MAX").cast<double>()) {
        PyErr_SetString(PyExc_OverflowError, "timeout value is too large");
        throw py::error_already_set();
    }
}

}  // namespace pellix::bindings
