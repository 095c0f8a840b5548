// pellix.infra.uia.driver: the step timing of a text send.
#include "bindings/driver/bind.h"
#include "host/python.h"

namespace pellix::bindings::driver {

using core::driver::WeChatDriver;

void bind_timing(DriverClass& cls) {
    cls.def("_t_begin", [](WeChatDriver& d) { nogil([&] { d.t_begin(); }); });
    cls.def("_t_mark", [](WeChatDriver& d, py::object step) {
        auto s = text_from_py(step);
        nogil([&] { d.t_mark(s); });
    }, py::arg("step"));
    cls.def("_t_report", [](WeChatDriver& d, py::object chat_name, py::object ok) {
        host::Value name = host::from_py(chat_name);
        const bool truth = py::bool_(ok);
        nogil([&] { d.t_report(name, truth); });
    }, py::arg("chat_name"), py::arg("ok"));
}

}  // namespace pellix::bindings::driver
