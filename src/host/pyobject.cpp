#include "host/pyobject.h"

#include "host/pyobject_py.h"

namespace pellix::host {

Object Object::text(const std::u16string& s) {
    GilHold gil;
    return wrap(to_py_str(s));
}

Object Object::number(double d) {
    GilHold gil;
    return wrap(py::float_(d));
}

Object Object::list(const std::vector<Object>& items) {
    GilHold gil;
    py::list out;
    for (const auto& it : items) out.append(unwrap(it));
    return wrap(out);
}

Object Object::dict(const std::vector<std::pair<Object, Object>>& items) {
    GilHold gil;
    py::dict out;
    for (const auto& kv : items) out[unwrap(kv.first)] = unwrap(kv.second);
    return wrap(out);
}

Object Object::new_reference() const {
    if (!ref_) return Object();
    GilHold gil;
    return wrap(ref_->obj);
}

bool Object::is_none() const { return !ref_; }

bool Object::is(const Object& other) const {
    if (!ref_ || !other.ref_) return !ref_ && !other.ref_;
    return ref_->obj.ptr() == other.ref_->obj.ptr();
}

bool Object::truthy() const {
    if (!ref_) return false;
    GilHold gil;
    return py::bool_(ref_->obj);   // bool(obj): __bool__ / __len__, errors raise
}

bool Object::is_str() const {
    if (!ref_) return false;
    GilHold gil;
    return py::isinstance<py::str>(ref_->obj);
}

bool Object::is_list() const {
    if (!ref_) return false;
    GilHold gil;
    return py::isinstance<py::list>(ref_->obj);
}

bool Object::is_dict() const {
    if (!ref_) return false;
    GilHold gil;
    return py::isinstance<py::dict>(ref_->obj);
}

std::optional<std::u16string> Object::as_text() const {
    if (!ref_) return std::nullopt;
    GilHold gil;
    if (!py::isinstance<py::str>(ref_->obj)) return std::nullopt;
    return from_py_str(ref_->obj);
}

Object Object::get(const char* key, const Object& default_value) const {
    GilHold gil;
    return wrap(unwrap(*this).attr("get")(py::str(key), unwrap(default_value)));
}

Object Object::get(const Object& key, const Object& default_value) const {
    GilHold gil;
    return wrap(unwrap(*this).attr("get")(unwrap(key), unwrap(default_value)));
}

bool Object::contains(const char* key) const {
    GilHold gil;
    return unwrap(*this).contains(py::str(key));
}

std::vector<std::pair<Object, Object>> Object::items() const {
    GilHold gil;
    std::vector<std::pair<Object, Object>> out;
    for (auto kv : unwrap(*this).attr("items")()) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(kv);
        out.emplace_back(wrap(t[0]), wrap(t[1]));
    }
    return out;
}

std::vector<Object> Object::elements() const {
    GilHold gil;
    std::vector<Object> out;
    for (auto item : unwrap(*this)) out.push_back(wrap(item));
    return out;
}

std::u16string Object::repr() const {
    GilHold gil;
    return from_py_str(py::repr(unwrap(*this)));
}

std::u16string Object::str() const {
    GilHold gil;
    return from_py_str(py::str(unwrap(*this)));
}

double Object::to_float() const {
    GilHold gil;
    py::object f = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type));
    return f(unwrap(*this)).cast<double>();
}

long long Object::to_int() const {
    GilHold gil;
    py::object i = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type));
    return i(unwrap(*this)).cast<long long>();
}

void throw_type_error(const std::string& message) { throw py::type_error(message); }

}  // namespace pellix::host

namespace pellix::host {

Object object_from_py(PyObject* o) { return wrap(py::handle(o)); }

PyObject* object_to_py(const Object& o) { return unwrap(o).release().ptr(); }

std::u16string text_from_py(PyObject* s) { return from_py_str(py::handle(s)); }

PyObject* text_to_py(const std::u16string& s) { return to_py_str(s).release().ptr(); }

}  // namespace pellix::host
