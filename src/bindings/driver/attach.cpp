// pellix.infra.uia.driver: the driver's fields, attach and main-window focus, window discovery.
#include <pybind11/stl.h>

#include "bindings/driver/bind.h"

namespace pellix::bindings::driver {

using core::driver::StepMark;
using core::driver::WeChatDriver;

void bind_fields(DriverClass& cls) {
    cls.def_property_readonly("_resolver", [](WeChatDriver& d) { return &d.resolver(); },
                              py::return_value_policy::reference_internal);
    cls.def_property(
        "_hwnd", [](WeChatDriver& d) { return handle_out(d.hwnd_field()); },
        [](WeChatDriver& d, py::object h) { d.set_hwnd(optional_handle(h)); });
    cls.def_property_readonly("_weixin_name", [](WeChatDriver& d) -> py::object {
        return d.weixin_name() ? py::object(to_py_str(*d.weixin_name())) : py::object(py::none());
    });
    cls.def_property("_search_diag_done", &WeChatDriver::search_diag_done,
                     [](WeChatDriver& d, py::object v) { d.set_search_diag_done(py::bool_(v)); });
    cls.def_property(
        "last_send_fail_stage",
        [](WeChatDriver& d) -> py::object {
            auto s = nogil([&] { return d.last_send_fail_stage(); });
            return s ? py::object(py::str(*s)) : py::object(py::none());
        },
        [](WeChatDriver& d, std::optional<std::string> stage) {
            nogil([&] { d.set_last_send_fail_stage(std::move(stage)); });
        });
    cls.def_property_readonly("_chat_not_listed", &WeChatDriver::chat_not_listed);
    cls.def_property_readonly("last_entered_chat", [](WeChatDriver& d) -> py::object {
        auto t = nogil([&] { return d.last_entered_chat(); });
        return t ? py::object(to_py_str(*t)) : py::object(py::none());
    });
    cls.def_property(
        "_t_marks",
        [](WeChatDriver& d) -> py::object {
            auto marks = nogil([&] { return d.t_marks(); });
            if (!marks) return py::none();
            py::list out;
            for (const StepMark& mk : *marks) out.append(py::make_tuple(to_py_str(mk.label), mk.time));
            return std::move(out);
        },
        [](WeChatDriver& d, py::object marks) {
            if (marks.is_none()) return nogil([&] { d.set_t_marks(std::nullopt); });
            std::vector<StepMark> out;
            for (py::handle mk : marks) {
                py::tuple pair = py::reinterpret_borrow<py::object>(mk).cast<py::tuple>();
                if (pair.size() != 2) throw py::value_error("a step mark is (label, time)");
                out.push_back(StepMark{text_from_py(pair[0]), pair[1].cast<double>()});
            }
            nogil([&] { d.set_t_marks(std::move(out)); });
        });
    cls.def_property_readonly("_child_window_cache", [](WeChatDriver& d) {
        auto entries = nogil([&] { return d.child_window_cache(); });
        py::dict out;
        for (const auto& [title, entry] : entries) {
            py::dict e;
            e["window"] = element_out(entry.window);
            e["hwnd"] = py::int_(static_cast<unsigned long long>(entry.hwnd));
            e["title"] = to_py_str(entry.title);
            out[to_py_str(title)] = e;
        }
        return out;
    });
}

void bind_attach(DriverClass& cls) {
    cls.def("_find_wechat_window", [](WeChatDriver& d) { nogil([&] { d.find_wechat_window(); }); });
    cls.def("_focus_main", [](WeChatDriver& d) { nogil([&] { d.focus_main(); }); });
    cls.def("_enum_windows", [](WeChatDriver& d) {
        auto records = nogil([&] { return d.enum_windows(); });
        py::list out;
        for (const auto& r : records)
            out.append(py::make_tuple(static_cast<unsigned long long>(r.hwnd), to_py_str(r.text), to_py_str(r.class_name)));
        return out;
    });
    cls.def("_get_pid", [](WeChatDriver& d, py::object hwnd) {
        auto h = optional_handle(hwnd).value_or(0);
        return nogil([&] { return d.get_pid(h); });
    }, py::arg("hwnd"));
    cls.def("_get_image", [](WeChatDriver& d, std::uint32_t pid) -> py::object {
        auto image = nogil([&] { return d.get_image(pid); });
        return image ? py::object(to_py_str(*image)) : py::object(py::none());
    }, py::arg("pid"));
    cls.def("_find_wechat_hwnd", [](WeChatDriver& d) { return handle_out(nogil([&] { return d.find_wechat_hwnd(); })); });
    cls.def("_find_wechat_qt_shell_hwnd",
            [](WeChatDriver& d) { return handle_out(nogil([&] { return d.find_wechat_qt_shell_hwnd(); })); });
    cls.def("_find_wechat_hwnd_fast",
            [](WeChatDriver& d) { return handle_out(nogil([&] { return d.find_wechat_hwnd_fast(); })); });
    cls.def("_get_weixin_window_name", [](WeChatDriver& d, py::object hwnd) {
        auto h = optional_handle(hwnd).value_or(0);
        return to_py_str(nogil([&] { return d.get_weixin_window_name(h); }));
    }, py::arg("hwnd"));
}

}  // namespace pellix::bindings::driver
