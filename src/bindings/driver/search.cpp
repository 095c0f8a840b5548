// pellix.infra.uia.driver: the search pop-over and its candidate list, the pop-over dismissals and
// the foreground guard of the keystrokes.
#include <pybind11/stl.h>

#include "bindings/driver/bind.h"

namespace pellix::bindings::driver {

using core::driver::SearchTriple;
using core::driver::WeChatDriver;

void bind_search(DriverClass& cls) {
    cls.def("_get_search_list", [](WeChatDriver& d, py::object deep) {
        const bool dp = py::bool_(deep);
        SearchTriple t = nogil([&] { return d.get_search_list(dp); });
        return py::make_tuple(element_out(t.popover), element_out(t.view), element_out(t.list));
    }, py::kw_only(), py::arg("deep") = true);
    cls.def("_find_search_popover_toplevel", [](WeChatDriver& d, platform::Element main_win) {
        return element_out(nogil([&] { return d.find_search_popover_toplevel(main_win); }));
    }, py::arg("main_win"));
    cls.def("_find_search_list_tolerant", [](WeChatDriver& d, std::optional<platform::Element> root) {
        return element_out(nogil([&] { return d.find_search_list_tolerant(root); }));
    }, py::arg("root"));
    cls.def("_poke_search_list_area", [](WeChatDriver& d, platform::Element edit) {
        return nogil([&] { return d.poke_search_list_area(edit); });
    }, py::arg("edit"));
    cls.def("_wait_search_list_ready", [](WeChatDriver& d, double timeout_sec) {
        return nogil([&] { return d.wait_search_list_ready(timeout_sec); });
    }, py::arg("timeout_sec") = 0.8);

    cls.def("_dismiss_search_popover", [](WeChatDriver& d, py::object tries) {
        const long long n = py::int_(tries).cast<long long>();
        nogil([&] { d.dismiss_search_popover(n); });
    }, py::arg("tries") = 2);
    cls.def("_ensure_foreground_for_keys", [](WeChatDriver& d, py::object why) {
        const platform::Text w = text_from_py(py::str(why));
        nogil([&] { d.ensure_foreground_for_keys(w); });
    }, py::arg("why"));
    cls.def("_dismiss_search_popover_by_click", [](WeChatDriver& d) { nogil([&] { d.dismiss_search_popover_by_click(); }); });
}

}  // namespace pellix::bindings::driver
