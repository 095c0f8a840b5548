// pellix.infra.uia.driver: the main window element, the search box, the chat input with its
// poke, the send button, and the activation click.
#include "bindings/driver/bind.h"

namespace pellix::bindings::driver {

using core::driver::WeChatDriver;

void bind_elements(DriverClass& cls) {
    cls.def("_root", [](WeChatDriver& d) { return nogil([&] { return d.root(); }); });
    cls.def("_ensure_search_edit", [](WeChatDriver& d) { return nogil([&] { return d.ensure_search_edit(); }); });
    cls.def("_ensure_chat_input", [](WeChatDriver& d) { return element_out(nogil([&] { return d.ensure_chat_input(); })); });
    cls.def("_poke_chat_input_area", [](WeChatDriver& d) { return nogil([&] { return d.poke_chat_input_area(); }); });
    cls.def("_find_send_button", [](WeChatDriver& d) { return element_out(nogil([&] { return d.find_send_button(); })); });
    cls.def("_activate_by_click", [](WeChatDriver& d, py::object hwnd, py::object offset) {
        const platform::Handle h = optional_handle(hwnd).value_or(0);
        if (h == 0) return false;
        std::optional<long long> off;
        if (!offset.is_none()) off = py::int_(offset).cast<long long>();   // int(offset)
        return nogil([&] { return d.activate_by_click(h, off); });
    }, py::arg("hwnd"), py::kw_only(), py::arg("offset") = py::none());
}

}  // namespace pellix::bindings::driver
