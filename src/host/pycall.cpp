#include "host/pycall.h"

#include <stdexcept>
#include <string>

#include "host/pyobject_py.h"

namespace pellix::host {

namespace {

py::object to_obj(const Value& v) { return to_py(v); }

py::dict kwargs_of(const Kwargs& kwargs) {
    py::dict kw;
    for (const auto& [name, value] : kwargs) kw[py::str(name)] = to_obj(value);
    return kw;
}

py::tuple args_of(const std::vector<Value>& args) {
    py::tuple t(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) t[i] = to_obj(args[i]);
    return t;
}

// f(*args, **kwargs) through call_parking: f may be a caller's callback. The result goes to a
// PyRef, which drops it as call_parking would.
Object call_with(py::object f, const std::vector<Value>& args, const Kwargs& kwargs) {
    py::object kw = kwargs.empty() ? py::object() : py::object(kwargs_of(kwargs));
    py::object result = call_parking(std::move(f), args_of(args), std::move(kw));
    if (result.is_none()) return Object();
    return Object(std::make_shared<PyRef>(std::move(result)));
}

}  // namespace

Object import_attr(const char* module, const char* name) {
    GilHold gil;
    return wrap(py::module_::import(module).attr(name));
}

Object import_from(const char* module, const char* name) {
    GilHold gil;
    py::module_ m = py::module_::import(module);
    if (PyObject* v = PyObject_GetAttrString(m.ptr(), name)) return wrap(py::reinterpret_steal<py::object>(v));
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
    throw py::error_already_set();
}

Object call(const Object& fn, const std::vector<Value>& args, const Kwargs& kwargs) {
    GilHold gil;
    return call_with(unwrap(fn), args, kwargs);
}

Object call_method(const Object& obj, const char* name, const std::vector<Value>& args, const Kwargs& kwargs) {
    GilHold gil;
    return call_with(unwrap(obj).attr(name), args, kwargs);
}

void set_attr(const Object& obj, const char* name, const Value& value) {
    GilHold gil;
    py::setattr(unwrap(obj), name, to_obj(value));
}

void check_unpack_count(std::size_t got, std::size_t expected) {
    if (got > expected) throw std::invalid_argument("too many values to unpack (expected " + std::to_string(expected) + ")");
    if (got < expected)
        throw std::invalid_argument("not enough values to unpack (expected " + std::to_string(expected) + ", got " +
                                    std::to_string(got) + ")");
}

bool is_true(const Object& obj) {
    if (obj.is_none()) return false;
    GilHold gil;
    return unwrap(obj).ptr() == Py_True;
}

bool is_callable(const Object& obj) {
    if (obj.is_none()) return false;
    GilHold gil;
    return PyCallable_Check(unwrap(obj).ptr()) != 0;
}

bool is_real_number(const Object& obj) {
    if (obj.is_none()) return false;
    GilHold gil;
    const double d = PyFloat_AsDouble(unwrap(obj).ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

bool is_path_like(const Object& obj) {
    if (obj.is_none() || obj.is_str()) return true;
    GilHold gil;
    return py::isinstance(unwrap(obj), py::module_::import("os").attr("PathLike"));
}

namespace {

// inspect.signature(fn), or none when the host cannot report one (an interrupt passes).
std::optional<py::object> signature_of(const Object& fn) {
    if (fn.is_none()) return std::nullopt;
    try {
        return py::module_::import("inspect").attr("signature")(unwrap(fn));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
        return std::nullopt;
    }
}

}  // namespace

std::optional<long long> parameter_count(const Object& fn) {
    GilHold gil;
    const auto sig = signature_of(fn);
    if (!sig) return std::nullopt;
    return static_cast<long long>(py::len(sig->attr("parameters")));
}

bool accepts_positional(const Object& fn, long long n) {
    GilHold gil;
    const auto sig = signature_of(fn);
    if (!sig) return false;
    py::object kinds = py::module_::import("inspect").attr("Parameter");
    long long positional = 0;
    for (auto param : sig->attr("parameters").attr("values")()) {
        py::object kind = param.attr("kind");
        if (kind.is(kinds.attr("VAR_POSITIONAL"))) return true;
        if (kind.is(kinds.attr("POSITIONAL_ONLY")) || kind.is(kinds.attr("POSITIONAL_OR_KEYWORD"))) ++positional;
    }
    return positional >= n;
}

bool takes_call_of(const Object& fn, long long n) {
    GilHold gil;
    const auto sig = signature_of(fn);
    if (!sig) return true;
    py::tuple args(static_cast<std::size_t>(n > 0 ? n : 0));
    for (std::size_t i = 0; i < args.size(); ++i) args[i] = py::none();
    try {
        sig->attr("bind")(*args);
        return true;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
        return !e.matches(PyExc_TypeError);   // a signature that cannot tell: accepted
    }
}

Value element_value(const platform::Element& e) {
    GilHold gil;
    return from_py(py::cast(e));
}

Object object_of(const Value& v) {
    GilHold gil;
    return wrap(to_py(v));
}

std::optional<platform::Element> element_of(const Object& obj) {
    if (obj.is_none()) return std::nullopt;
    GilHold gil;
    py::object o = unwrap(obj);
    try {
        return o.cast<platform::Element>();
    } catch (py::cast_error&) {
        throw py::type_error("expected an Element, not " + py::str(py::type::of(o).attr("__name__")).cast<std::string>());
    }
}

std::string md5_hex_utf8(const std::u16string& text) {
    GilHold gil;
    py::bytes data = to_py_str(text).attr("encode")("utf-8", "ignore");
    return py::module_::import("hashlib").attr("md5")(data).attr("hexdigest")().cast<std::string>();
}

void throw_runtime_error(const std::u16string& message) {
    GilHold gil;
    PyErr_SetObject(PyExc_RuntimeError, to_py_str(message).ptr());
    throw py::error_already_set();
}

double wall_time() {
    GilHold gil;
    return py::module_::import("time").attr("time")().cast<double>();
}

}  // namespace pellix::host
