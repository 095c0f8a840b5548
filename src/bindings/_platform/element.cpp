// The Python face of platform::Element: a borrowed handle to one UI element with uncached property
// reads (each one UI Automation round trip). Part of pellix._platform, which registers it once.
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "platform/backend.h"

namespace pellix::bindings {

using platform::Element;

namespace {

py::object text_prop(const std::optional<platform::Text>& t) {
    if (!t) return py::none();
    return to_py_str(*t);
}

}  // namespace

void bind_element(py::module_& m) {
    py::class_<Element>(m, "Element")
        .def_property_readonly("Name", [](const Element& e) {
            return text_prop(nogil([&] { return platform::backend().uia().name(e); }));
        })
        .def_property_readonly("ClassName", [](const Element& e) {
            return text_prop(nogil([&] { return platform::backend().uia().class_name(e); }));
        })
        .def_property_readonly("ControlTypeName", [](const Element& e) {
            return text_prop(nogil([&] { return platform::backend().uia().control_type_name(e); }));
        })
        .def_property_readonly("AutomationId", [](const Element& e) {
            return text_prop(nogil([&] { return platform::backend().uia().automation_id(e); }));
        })
        .def_property_readonly("ProcessId", [](const Element& e) {
            return nogil([&] { return platform::backend().uia().process_id(e); });
        })
        .def_property_readonly("NativeWindowHandle", [](const Element& e) {
            return nogil([&] { return platform::backend().uia().native_window_handle(e); });
        })
        .def_property_readonly("BoundingRectangle", [](const Element& e) -> py::object {
            auto r = nogil([&] { return platform::backend().uia().bounding_rectangle(e); });
            if (!r) return py::none();
            return py::make_tuple(r->left, r->top, r->right, r->bottom);
        })
        .def("Exists", [](const Element& e) {
            return nogil([&] { return platform::backend().uia().exists(e); });
        })
        .def("GetChildren", [](const Element& e) {
            return nogil([&] { return platform::backend().uia().children(e); });
        })
        .def("__eq__", [](const Element& a, const Element& b) {
            return nogil([&] { return platform::backend().uia().same_element(a, b); });
        })
        .def("__hash__", [](const Element& e) { return py::hash(py::int_(0)); })
        .def("__repr__", [](const Element& e) -> std::string {
            try {
                auto ct = nogil([&] { return platform::backend().uia().control_type_name(e); });
                auto cls = nogil([&] { return platform::backend().uia().class_name(e); });
                auto nm = nogil([&] { return platform::backend().uia().name(e); });
                auto s = [](const std::optional<platform::Text>& t) {
                    return t ? py::repr(to_py_str(*t)).cast<std::string>() : std::string("None");
                };
                return "<Element " + (ct ? to_py_str(*ct).cast<std::string>() : "?") +
                       " " + s(cls) + " " + s(nm) + ">";
            } catch (const std::exception&) {
                return "<Element (gone)>";
            }
        });
}

}  // namespace pellix::bindings
