// pellix.infra.uia.driver: pop-out lookup and cache, the focus operation on a chat window, and the
// pointer check on the first session row.
#include "bindings/driver/bind.h"
#include "host/python.h"

namespace pellix::bindings::driver {

using core::driver::WeChatDriver;

void bind_child_windows(DriverClass& cls) {
    cls.def("find_chat_subwindow", [](WeChatDriver& d, py::object title, py::object /*timeout_sec: unused*/) {
        std::optional<platform::Text> t;
        if (py::bool_(title)) t = text_from_py(title);
        return element_out(nogil([&] { return d.find_chat_subwindow(t); }));
    }, py::arg("title") = py::none(), py::arg("timeout_sec") = 1.5);
    cls.def("find_wechat_child_hwnd", [](WeChatDriver& d, py::object target_title) {
        std::optional<platform::Text> t;
        if (py::bool_(target_title)) t = text_from_py(target_title);
        return handle_out(nogil([&] { return d.find_wechat_child_hwnd(t); }));
    }, py::arg("target_title") = py::none());
    cls.def("_clear_child_window_cache", [](WeChatDriver& d, py::object hwnd, py::object title) {
        std::optional<platform::Handle> h;
        if (py::isinstance<py::int_>(hwnd)) h = optional_handle(hwnd);
        std::optional<platform::Text> t;
        if (py::isinstance<py::str>(title)) t = text_from_py(title);
        nogil([&] { d.clear_child_window_cache(h, t); });
    }, py::kw_only(), py::arg("hwnd") = py::none(), py::arg("title") = py::none());
    cls.def("switch_to_chat_window", [](WeChatDriver& d, py::object recipient) {
        auto r = text_from_py(recipient);
        return nogil([&] { return d.switch_to_chat_window(r); });
    }, py::arg("recipient"));
    cls.def("debug_move_mouse_to_first_session", [](WeChatDriver& d, py::object offx, py::object offy) {
        host::Value x = host::from_py(offx), y = host::from_py(offy);
        nogil([&] { d.debug_move_mouse_to_first_session(x, y); });
    }, py::arg("offx") = core::driver::FIRST_SESSION_OFFX, py::arg("offy") = core::driver::FIRST_SESSION_OFFY);
}

}  // namespace pellix::bindings::driver
