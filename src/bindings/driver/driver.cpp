// pellix.infra.uia.driver: the main-window driver. Thin: argument conversion, the GIL hand-over,
// and the class constants that the core reads through the driver object. Each group of the
// driver's operations is bound in its own driver_<topic>.cpp through a bind_<topic>(cls) call.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "bindings/driver/bind.h"
#include "core/driver/driver.h"
#include "host/pyobject_bind.h"
#include "host/python.h"

namespace py = pybind11;
namespace drv = pellix::core::driver;
namespace host = pellix::host;

namespace pellix::bindings::driver {

using pellix::platform::Text;

py::object element_out(const std::optional<platform::Element>& e) { return e ? py::cast(*e) : py::none(); }

py::object handle_out(const std::optional<platform::Handle>& h) {
    return h ? py::object(py::int_(static_cast<unsigned long long>(*h))) : py::object(py::none());
}

std::optional<Text> optional_text(const py::handle& o) {
    if (o.is_none()) return std::nullopt;
    return text_from_py(o);
}

namespace {

// The class constants as the host reads them: through the instance once it exists (an attribute
// set on it wins), through the class while it is being built.
class PyAttributes : public drv::ClassAttributes {
public:
    PyAttributes(py::object target, bool weak) : ref_(std::make_shared<host::PyRef>(std::move(target))), weak_(weak) {}
    host::Object get(const char* name) const override {
        pellix::host::GilHold gil;
        py::object target = weak_ ? ref_->obj() : ref_->obj;
        if (target.is_none()) return host::Object();
        return host::object_from_py(py::getattr(target, name).ptr());
    }

private:
    std::shared_ptr<host::PyRef> ref_;
    bool weak_;
};

py::tuple pair_tuple(double a, double b) { return py::make_tuple(a, b); }

}  // namespace

}  // namespace pellix::bindings::driver

using namespace pellix::bindings::driver;
using pellix::bindings::nogil;

PYBIND11_MODULE(driver, m) {
    pellix::bindings::import_platform();
    // The deliverables the driver calls, loaded with it.
    for (const char* used : {"pellix.infra.uia.selectors.resolver", "pellix.infra.uia.typepost",
                             "pellix.infra.uia.copytray", "pellix.infra.uia.deskkit",
                             "pellix.infra.uia.focus_pulse"})
        py::module_::import(used);
    m.doc() = "main-window driver: attach to the client's main window and drive it";

    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(drv::MODULE_NAME);
    m.attr("_WS_RE") = py::module_::import("re").attr("compile")(R"(\s+)");
    m.attr("FIRST_SESSION_OFFX") = drv::FIRST_SESSION_OFFX;
    m.attr("FIRST_SESSION_OFFY") = drv::FIRST_SESSION_OFFY;
    m.attr("ENTER_SETTLE_SEC") = drv::ENTER_SETTLE_SEC;
    m.attr("SEND_VERIFY_TRIES") = drv::SEND_VERIFY_TRIES;
    m.attr("SEND_VERIFY_INTERVAL") = drv::SEND_VERIFY_INTERVAL;

    m.def("_box_has_text", [](py::object box, py::object expected) {
        auto b = optional_text(box);
        auto e = optional_text(expected);
        return nogil([&] { return drv::box_has_text(b, e); });
    }, py::arg("box"), py::arg("expected"));
    m.def("_read_edit_text", [](std::optional<pellix::platform::Element> edit) -> py::object {
        auto t = nogil([&] { return drv::read_edit_text(edit); });
        return t ? py::object(pellix::bindings::to_py_str(*t)) : py::object(py::none());
    }, py::arg("edit"));
    // The sends whose items the chats' lists may not show yet are the process's: a fresh desktop's
    // chats show none of them.

    DriverClass cls(m, "WeChatDriver", py::dynamic_attr());

    // Class constants, read through the object at the moment of use.
    py::set allowed;
    allowed.add(pellix::bindings::to_py_str(drv::ALLOWED_EXE));
    cls.attr("ALLOWED_EXE") = allowed;
    cls.attr("ACTIVATE_CLICK_OFFSET") = drv::ACTIVATE_CLICK_OFFSET;
    cls.attr("SEND_SLOW_SEC") = drv::SEND_SLOW_SEC;
    py::list ratios;
    for (const auto& [x, y] : drv::CHAT_INPUT_POKE_RATIOS) ratios.append(pair_tuple(x, y));
    cls.attr("CHAT_INPUT_POKE_RATIOS") = py::tuple(ratios);
    py::list offsets;
    for (int o : drv::SEARCH_POKE_OFFSETS) offsets.append(o);
    cls.attr("SEARCH_POKE_OFFSETS") = py::tuple(offsets);

    py::handle cls_handle = cls;   // the class lives as long as the process
    cls.def(py::init([cls_handle](py::object weixin_name) {
                std::optional<Text> name;
                if (py::isinstance<py::str>(weixin_name)) name = pellix::bindings::text_from_py(weixin_name);
                auto attrs = std::make_shared<PyAttributes>(py::reinterpret_borrow<py::object>(cls_handle), false);
                return nogil([&] { return std::make_shared<drv::WeChatDriver>(name, attrs); });
            }),
            py::arg("weixin_name") = py::none());
    // Once the object exists, the constants are read through it.
    py::object build = cls.attr("__init__");
    cls.attr("__init__") = py::cpp_function(
        [build](py::object self, py::object weixin_name) {
            build(self, weixin_name);
            auto attrs = std::make_shared<PyAttributes>(py::weakref(self), true);
            auto& d = self.cast<drv::WeChatDriver&>();
            nogil([&] { d.set_attributes(std::move(attrs)); });
        },
        py::is_method(cls), py::arg("weixin_name") = py::none());

    bind_fields(cls);
    bind_attach(cls);
    bind_elements(cls);
    bind_timing(cls);
    bind_child_windows(cls);
    bind_search(cls);
    bind_send(cls);
    bind_popout(cls);
}
