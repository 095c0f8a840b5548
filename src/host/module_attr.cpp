#include "host/module_attr.h"

#include "host/python.h"

namespace pellix::host {

Value module_attribute(const std::string& module, const char* name, const Value& fallback) {
    if (!Py_IsInitialized()) return fallback;
    GilHold gil;
    py::dict modules = py::module_::import("sys").attr("modules");
    py::str key(module);
    if (!modules.contains(key)) return fallback;
    py::object m = modules[key];
    if (!py::hasattr(m, name)) return fallback;
    return from_py(m.attr(name));
}

}  // namespace pellix::host
