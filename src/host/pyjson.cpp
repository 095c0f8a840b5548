#include "host/pyjson.h"

#include "host/pyobject_py.h"

namespace pellix::host {

Object json_load_path(const Object& path) {
    GilHold gil;
    py::object json = py::module_::import("json");
    py::object f = py::module_::import("builtins").attr("open")(unwrap(path), py::arg("encoding") = "utf-8");
    py::object doc;
    try {
        doc = json.attr("load")(f);
    } catch (...) {
        f.attr("close")();
        throw;
    }
    f.attr("close")();
    return wrap(doc);
}

Object json_load_resource(const std::string& package, const std::string& resource,
                          const std::string& message) {
    GilHold gil;
    try {
        py::object files = py::module_::import("importlib.resources").attr("files")(package);
        py::object text = files.attr("joinpath")(resource).attr("read_text")(py::arg("encoding") = "utf-8");
        return wrap(py::module_::import("json").attr("loads")(text));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit)) throw;
        e.restore();
        py::raise_from(PyExc_FileNotFoundError, message.c_str());
        throw py::error_already_set();
    }
}

}  // namespace pellix::host
