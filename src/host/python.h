// host/ internals shared by the host sources and the bindings: conversions between host Values,
// UTF-16 texts and Python objects. Include only from code that may touch Python.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <string>

#include "host/gil.h"
#include "host/pytext.h"
#include "host/value.h"

namespace pellix::host {

namespace py = pybind11;

// Exported explicitly: signatures that hold pybind11 types are hidden by default, and the binding
// modules call these from outside the core library.
struct __attribute__((visibility("default"))) PyRef {
    explicit PyRef(py::object o) : obj(std::move(o)) {}
    ~PyRef();   // drops the reference under the GIL
    py::object obj;
};

// Requires the GIL.
__attribute__((visibility("default"))) py::object to_py(const Value& v);
__attribute__((visibility("default"))) Value from_py(const py::handle& o);   // keeps the object itself

// The Python error that code run by call_parking raised. It holds the error in PyRefs, so that
// the last copy, wherever it goes (at the end of a handler that logged it, often without the
// GIL), drops the error as drop_parking does: its traceback holds the frames of the caller's
// code, and so the caller's objects. (pybind11's error_already_set would drop them in its
// destructor, with a plain GIL acquisition.) Bindings translate it back into the Python error.
class __attribute__((visibility("default"))) PyCallError : public std::exception {
public:
    // Takes the pending Python error (GIL held).
    PyCallError();
    const char* what() const noexcept override;   // the error's type name

    // Requires the GIL.
    void restore() const;                      // makes it the pending Python error again
    py::object value() const;                  // the exception, its traceback attached
    void discard_as_unraisable(const char* context) const;
    // A KeyboardInterrupt or SystemExit (no GIL needed).
    bool is_interrupt() const { return interrupt_; }

private:
    std::shared_ptr<PyRef> type_, value_, trace_;
    std::string type_name_;
    bool interrupt_ = false;
};

// fn(*args, **kwargs) (kwargs: a dict, or null for none) for Python code that may block (a
// caller's callback, a predicate): the one way core and bindings run such code. Requires the GIL;
// a Python error passes as PyCallError. Should the interpreter end this thread inside that
// code (it took the GIL back after finalisation began), the thread parks right here, as if ended:
// unwinding the C++ frames above would drop Python objects without the GIL. The references to
// fn, args and kwargs that the call is given go with it (drop_parking): the arguments may be
// objects the caller's code decorated. The result is the caller's: drop it with drop_parking, or
// hand it to a PyRef.
__attribute__((visibility("default"))) py::object call_parking(py::object fn, py::tuple args,
                                                               py::object kwargs = py::object());
// bool(fn(*args)) through call_parking; the result is dropped as drop_parking drops it.
__attribute__((visibility("default"))) bool call_parking_truthy(py::object fn, py::tuple args);

// Sets `o` to None and drops the reference it held. Its last reference runs a caller's object's
// own code (__del__, a weakref.finalize callback), which may block; should the interpreter end
// the thread there, it parks here, as in call_parking. Dropped by a destructor instead (a
// py::object going out of scope), the thread's unwind would meet a frame that cannot pass it and
// abort the process. Requires the GIL.
__attribute__((visibility("default"))) void drop_parking(py::object& o);

// The Python exception object for `exc` (C++ errors through the registered translators).
// Requires the GIL.
__attribute__((visibility("default"))) py::object exception_object(std::exception_ptr exc);

}  // namespace pellix::host
