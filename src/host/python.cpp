#include "host/python.h"

#include <pybind11/detail/exception_translation.h>

#include <optional>

#if defined(__GLIBCXX__) && !defined(_WIN32)
#include <cxxabi.h>
#endif

#include "host/errors.h"
#include "host/gil_gate.h"
#include "host/log.h"
#include "host/pycall.h"
#include "host/settings.h"

namespace pellix::host {

namespace {

// Runs fn, which runs Python code; should the interpreter end this thread inside it, the thread
// parks here: the unwind goes no further.
template <class Fn>
void parking(Fn&& fn) {
#if defined(__GLIBCXX__) && !defined(_WIN32)
    try {
        fn();
    } catch (abi::__forced_unwind&) {
        gil_detail::park();
    }
#else
    fn();
#endif
}

void release_parking(PyObject* o) {
    parking([o] { Py_XDECREF(o); });
}

}  // namespace

PyRef::~PyRef() {
    if (!obj) return;
    if (!Py_IsInitialized()) {
        obj.release();   // the interpreter is gone; leak rather than crash
        return;
    }
    GilHold gil;
    drop_parking(obj);
}

void drop_parking(py::object& o) {
    // None first: the object's own code may reach the holder of `o` while it runs.
    PyObject* old = o.release().ptr();
    o = py::none();
    release_parking(old);
}

PyCallError::PyCallError() {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    if (!type) {
        PyErr_SetString(PyExc_SystemError, "error return without exception set");
        PyErr_Fetch(&type, &value, &trace);
    }
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace && value && PyExceptionInstance_Check(value)) PyException_SetTraceback(value, trace);
    auto own = [](PyObject* o) {
        return std::make_shared<PyRef>(o ? py::reinterpret_steal<py::object>(o) : py::object(py::none()));
    };
    type_name_ = PyExceptionClass_Check(type) ? PyExceptionClass_Name(type) : "error";
    interrupt_ = PyErr_GivenExceptionMatches(type, PyExc_KeyboardInterrupt) ||
                 PyErr_GivenExceptionMatches(type, PyExc_SystemExit);
    type_ = own(type);
    value_ = own(value);
    trace_ = own(trace);
}

const char* PyCallError::what() const noexcept { return type_name_.c_str(); }

void PyCallError::restore() const {
    PyErr_Restore(type_->obj.inc_ref().ptr(), value_->obj.inc_ref().ptr(),
                  trace_->obj.is_none() ? nullptr : trace_->obj.inc_ref().ptr());
}

py::object PyCallError::value() const { return value_->obj; }

void PyCallError::discard_as_unraisable(const char* context) const {
    restore();
    PyErr_WriteUnraisable(py::str(context).ptr());
}

py::object call_parking(py::object fn, py::tuple args, py::object kwargs) {
    PyObject* result = nullptr;
    std::optional<PyCallError> error;
    parking([&] {
        result = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
        if (!result) error.emplace();   // taken before the arguments go
        Py_XDECREF(args.release().ptr());
        Py_XDECREF(kwargs.release().ptr());
        Py_XDECREF(fn.release().ptr());
    });
    if (error) throw std::move(*error);
    return py::reinterpret_steal<py::object>(result);
}

bool call_parking_truthy(py::object fn, py::tuple args) {
    py::object result = call_parking(std::move(fn), std::move(args));
    int truth = -1;
    std::optional<PyCallError> error;
    PyObject* r = result.release().ptr();
    parking([&] {
        truth = PyObject_IsTrue(r);   // __bool__ may be the caller's too
        if (truth < 0) error.emplace();   // taken before the result goes
        Py_DECREF(r);
    });
    if (error) throw std::move(*error);
    return truth != 0;
}

py::object to_py(const Value& v) {
    struct Visitor {
        py::object operator()(std::monostate) const { return py::none(); }
        py::object operator()(bool b) const { return py::bool_(b); }
        py::object operator()(std::int64_t i) const { return py::int_(i); }
        py::object operator()(double d) const { return py::float_(d); }
        py::object operator()(const std::string& s) const { return py::str(s); }
        py::object operator()(const std::u16string& s) const { return to_py_str(s); }
        py::object operator()(const Value::List& l) const {
            py::list out;
            for (const auto& item : l) out.append(to_py(item));
            return std::move(out);
        }
        py::object operator()(const std::shared_ptr<PyRef>& r) const {
            return r ? r->obj : py::none();
        }
    };
    return std::visit(Visitor{}, v.storage());
}

Value from_py(const py::handle& o) {
    return Value(std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(o)));
}

py::object exception_object(std::exception_ptr exc) {
    if (!exc) return py::none();
    try {
        std::rethrow_exception(exc);
    } catch (const PyCallError& e) {
        return e.value();
    } catch (py::error_already_set& e) {
        py::object value = e.value();
        // the traceback that was fetched with the error goes with the object (exc_info, reports)
        if (value && e.trace() && !e.trace().is_none() && PyExceptionInstance_Check(value.ptr()))
            PyException_SetTraceback(value.ptr(), e.trace().ptr());
        return value;
    } catch (...) {
        try {
            py::detail::try_translate_exceptions();
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "unknown error");
        }
        py::error_already_set e;
        return e.value();
    }
}

// ---------------------------------------------------------------- errors

bool is_interrupt(const std::exception_ptr& exc) {
    if (!exc) return false;
    try {
        std::rethrow_exception(exc);
    } catch (const PyCallError& e) {
        return e.is_interrupt();
    } catch (py::error_already_set& e) {
        GilHold gil;
        return e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit);
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------- logging

namespace {

// A Ctrl+C whose handler ran inside the logging call (the logger's code is Python, where the
// pending signal lands) is the caller's, not a broken logger's: it is made pending again, so the
// operation's next check (a sleep's slice, a lock's wait, the return to Python) raises it. Raising
// it from the log call itself would throw out of the destructors and handlers that log. True when
// kept; with the GIL held.
bool keep_interrupt_pending(const py::handle& error) {
    if (!PyErr_GivenExceptionMatches(error.ptr(), PyExc_KeyboardInterrupt) || !gil_gate::on_main_thread())
        return false;
    PyErr_SetInterrupt();
    return true;
}

}  // namespace

void Logger::log(const char* level, const char* tmpl, std::vector<Value> args,
                 std::exception_ptr exc) const {
    if (!Py_IsInitialized()) return;
    GilHold gil;
    // The record must not lose a pending Python error of the caller.
    py::error_scope keep_error;
    try {
        // Each module took its logger once at import and keeps it as its `logger` attribute;
        // every line goes through that object, so a replaced attribute receives the lines. Only
        // a module that is not loaded (or still loading) asks the factory.
        py::object logger;
        py::dict modules = py::module_::import("sys").attr("modules");
        py::str name(module_);
        if (modules.contains(name) && py::hasattr(modules[name], "logger")) {
            logger = modules[name].attr("logger");
        } else {
            logger = py::module_::import("pellix.logger").attr("get_logger")(module_);
        }
        py::tuple pargs(args.size() + 1);
        pargs[0] = py::str(tmpl);
        for (std::size_t i = 0; i < args.size(); ++i) pargs[i + 1] = to_py(args[i]);
        py::dict kwargs;
        if (exc) kwargs["exc_info"] = exception_object(exc);
        // the handlers may be the caller's
        py::object result = call_parking(logger.attr(level), std::move(pargs), std::move(kwargs));
        drop_parking(result);
    } catch (const PyCallError& e) {
        // A broken logger must not break the operation that logs.
        if (!keep_interrupt_pending(e.value())) e.discard_as_unraisable("pellix logging");
    } catch (py::error_already_set& e) {
        if (!keep_interrupt_pending(e.value())) e.discard_as_unraisable("pellix logging");
    }
}

void Logger::debug(const char* tmpl, std::vector<Value> args) const { log("debug", tmpl, std::move(args)); }
void Logger::info(const char* tmpl, std::vector<Value> args) const { log("info", tmpl, std::move(args)); }
void Logger::warning(const char* tmpl, std::vector<Value> args) const { log("warning", tmpl, std::move(args)); }
void Logger::error(const char* tmpl, std::vector<Value> args) const { log("error", tmpl, std::move(args)); }
void Logger::exception(const char* tmpl, std::vector<Value> args, std::exception_ptr exc) const {
    log("error", tmpl, std::move(args), exc);
}

Value exception_value(std::exception_ptr exc) {
    GilHold gil;
    return from_py(exception_object(exc));
}

// ---------------------------------------------------------------- settings

Value setting(const std::string& name, const Value& default_value) {
    GilHold gil;
    // Imported by name, as `from pellix.config import settings` would: a missing object is an
    // ImportError, not an AttributeError.
    py::object config = py::module_::import("pellix.config");
    if (!py::hasattr(config, "settings")) {
        PyErr_SetString(PyExc_ImportError, "cannot import name 'settings' from 'pellix.config'");
        throw py::error_already_set();
    }
    py::object settings = config.attr("settings");
    return from_py(py::getattr(settings, name.c_str(), to_py(default_value)));
}

Value setting_number(const std::string& name, bool whole) {
    const Value raw = setting(name, Value(0));
    GilHold gil;
    py::object v = to_py(raw);
    const int truth = PyObject_IsTrue(v.ptr());
    if (truth < 0) throw PyCallError();
    if (truth == 0) return from_py(py::int_(0));
    if (PyObject* converted = whole ? PyNumber_Long(v.ptr()) : PyNumber_Float(v.ptr()))
        return from_py(py::reinterpret_steal<py::object>(converted));
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (PyErr_GivenExceptionMatches(type, PyExc_KeyboardInterrupt) ||
        PyErr_GivenExceptionMatches(type, PyExc_SystemExit)) {
        PyErr_Restore(type, value, trace);
        throw PyCallError();
    }
    PyErr_Format(type, "settings.%s: %S", name.c_str(), value ? value : Py_None);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    throw PyCallError();
}

double py_float(const Value& value) {
    GilHold gil;
    py::object f = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type));
    return f(to_py(value)).cast<double>();
}

long long py_int(const Value& value) {
    GilHold gil;
    py::object i = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type));
    return i(to_py(value)).cast<long long>();
}

bool py_truthy(const Value& value) {
    GilHold gil;
    return py::bool_(to_py(value)).cast<bool>();
}

std::pair<Value, Value> resolve_file_ready(const Value& tries, const Value& interval) {
    GilHold gil;
    py::object r = py::module_::import("pellix.config").attr("resolve_file_ready")(to_py(tries),
                                                                                 to_py(interval));
    py::tuple t = py::tuple(r);
    check_unpack_count(t.size(), 2);
    return {from_py(t[0]), from_py(t[1])};
}

}  // namespace pellix::host
