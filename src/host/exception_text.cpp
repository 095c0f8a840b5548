#include "host/exception_text.h"

#include "host/python.h"

namespace pellix::host {

std::u16string exception_repr(std::exception_ptr exc) {
    GilHold gil;
    // Reading the error must not disturb a Python error pending in the caller.
    py::error_scope keep_error;
    return from_py_str(py::repr(exception_object(exc)));
}

std::u16string exception_str(std::exception_ptr exc) {
    GilHold gil;
    py::error_scope keep_error;
    return from_py_str(py::str(exception_object(exc)));
}

void print_exception_report(std::exception_ptr exc) {
    GilHold gil;
    py::error_scope keep_error;
    try {
        py::module_::import("traceback").attr("print_exception")(exception_object(exc));
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("pellix error report");
    }
}

}  // namespace pellix::host
