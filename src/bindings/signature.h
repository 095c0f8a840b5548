// Real signatures for callables that the package hands to Python code which reads them with
// inspect (a listener counts its callback's parameters; the facade's guarded operations keep the
// signature of what they wrap), and for the methods of the classes callers use (help(),
// inspect.signature).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace pellix::bindings {

namespace py = pybind11;

struct Param {
    Param(const char* n) : name(n) {}   // positional or keyword, no default
    Param(const char* n, py::object d, bool kw_only = false)
        : name(n), default_value(std::move(d)), has_default(true), keyword_only(kw_only) {}
    const char* name;
    py::object default_value;
    bool has_default = false;
    bool keyword_only = false;
};

// A keyword-only parameter with its default.
inline Param kw(const char* name, py::object default_value) { return Param(name, std::move(default_value), true); }

// An inspect.Signature of these parameters, in this order.
inline py::object signature(const std::vector<Param>& params) {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::list out;
    for (const Param& p : params) {
        py::object kind = parameter.attr(p.keyword_only ? "KEYWORD_ONLY" : "POSITIONAL_OR_KEYWORD");
        if (p.has_default)
            out.append(parameter(p.name, kind, py::arg("default") = p.default_value));
        else
            out.append(parameter(p.name, kind));
    }
    return inspect.attr("Signature")(out);
}

// The text signature of a function pybind11 made, "name(self, a, *, b=1.0)", from its named
// arguments (py::arg) and their defaults; empty when an argument has no name, or the function takes
// *args or **kwargs, or has overloads. Private arguments at the end ("_lock=None": a name that
// begins with "_", with a default) are the package's own and stay out of it.
inline std::string text_signature(const py::detail::function_record& rec) {
    if (rec.next != nullptr || rec.has_args || rec.has_kwargs) return {};
    // the host reads the name after the last dot ("DefaultItemChores.__init__")
    const char* dot = std::strrchr(rec.name, '.');
    std::string sig = std::string(dot != nullptr ? dot + 1 : rec.name) + "(";
    std::size_t shown = rec.nargs;
    while (shown > 0 && shown - 1 < rec.args.size() && rec.args[shown - 1].name != nullptr &&
           rec.args[shown - 1].name[0] == '_' && rec.args[shown - 1].value)
        --shown;
    for (std::size_t i = 0; i < shown; ++i) {
        const char* name = i < rec.args.size() ? rec.args[i].name : nullptr;
        if (name == nullptr && i == 0 && rec.is_method) name = "self";
        if (name == nullptr || *name == '\0') return {};
        if (i > 0) sig += ", ";
        if (i == rec.nargs_pos) sig += "*, ";
        sig += name;
        if (i < rec.args.size() && rec.args[i].value) sig += "=" + py::repr(rec.args[i].value).cast<std::string>();
        if (i + 1 == rec.nargs_pos_only) sig += ", /";
    }
    return sig + ")";
}

// Gives each method of `cls` that pybind11 made its text signature: its documentation then starts
// with "name(...)\n--\n\n", the one form from which the host reads a builtin's parameters
// (pybind11's own first line, with types, is not read), so that help() and inspect.signature show
// them as they show a Python function's.
inline void give_text_signatures(const py::handle& cls) {
    for (py::handle item : cls.attr("__dict__").attr("values")()) {
        PyObject* fn = item.ptr();
        if (PyInstanceMethod_Check(fn)) fn = PyInstanceMethod_GET_FUNCTION(fn);
        if (!PyCFunction_Check(fn)) continue;
        const py::detail::function_record* rec = py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(fn));
        if (rec == nullptr) continue;
        const std::string sig = text_signature(*rec);
        if (sig.empty()) continue;
        const std::string doc = sig + "\n--\n\n" + (rec->doc != nullptr ? rec->doc : "");
        auto* func = reinterpret_cast<PyCFunctionObject*>(fn);
        // as pybind11 itself replaces the text when it adds an overload: the record frees it
        char* text = PYBIND11_COMPAT_STRDUP(doc.c_str());
        if (text == nullptr) throw std::bad_alloc();
        std::free(const_cast<char*>(PYBIND11_PYCFUNCTION_GET_DOC(func)));
        PYBIND11_PYCFUNCTION_SET_DOC(func, text);
    }
}

// A class made with type() whose constructor pybind11 made: inspect.signature(cls) reads no
// signature of a constructor built in C++ there (it does on the classes pybind11 makes itself), so
// the class carries its constructor's signature without `self` in `__signature__`. Only the class
// itself: its instances and its subclasses read None there and are looked at as usual.
inline void give_class_signature(py::module_& m, const py::object& cls) {
    struct ClassSignature {
        PyObject* owner;   // borrowed: the class holds this descriptor for its whole life
        py::object signature;
    };
    if (!py::hasattr(m, "_ClassSignature"))
        py::class_<ClassSignature>(m, "_ClassSignature", py::module_local())
            .def(
                "__get__",
                [](ClassSignature& d, py::object obj, py::object owner) -> py::object {
                    if (obj.is_none() && owner.ptr() == d.owner) return d.signature;
                    return py::none();
                },
                py::arg("obj"), py::arg("owner") = py::none());
    py::object with_self = py::module_::import("inspect").attr("signature")(cls.attr("__init__"));
    py::list params(with_self.attr("parameters").attr("values")());
    py::object without_self = with_self.attr("replace")(py::arg("parameters") = params[py::slice(1, static_cast<py::ssize_t>(py::len(params)), 1)]);
    py::setattr(cls, "__signature__", py::cast(ClassSignature{cls.ptr(), without_self}));
}

}  // namespace pellix::bindings
