// pellix.infra.uia.driver: entering a chat through the search box, the text send with its blind
// road, the file send and shutdown.
#include <pybind11/stl.h>

#include "bindings/driver/bind.h"

namespace pellix::bindings::driver {

using core::driver::SendOptions;
using core::driver::WeChatDriver;

namespace {

// The keywords a send accepts, converted as the host would use them: flags by their truth, waits
// as numbers. Any other keyword is the TypeError of a call with it.
SendOptions send_options(const py::kwargs& kwargs, const char* function, bool text_send) {
    SendOptions o;
    for (auto item : kwargs) {
        const std::string key = py::str(item.first);
        py::handle v = item.second;
        if (key == "case_insensitive") o.case_insensitive = py::bool_(py::reinterpret_borrow<py::object>(v));
        else if (key == "strict") o.strict = py::bool_(py::reinterpret_borrow<py::object>(v));
        else if (key == "wait_child_sec") o.wait_child_sec = v.cast<double>();
        else if (key == "wait_btn_sec" && text_send) continue;   // accepted, no effect: Enter sends
        else throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + key + "'");
    }
    return o;
}

// A file path as the caller gives it: a str or a path-like object.
std::optional<platform::Text> path_text(const py::object& path) {
    if (path.is_none()) return std::nullopt;
    return optional_text(py::module_::import("os").attr("fspath")(path));
}

}  // namespace

void bind_send(DriverClass& cls) {
    cls.def("_enter_chat_via_search",
            [](WeChatDriver& d, py::object chat_name, py::object strict, py::object case_insensitive,
               double search_wait_sec) {
                auto name = optional_text(chat_name);
                const bool s = py::bool_(strict), ci = py::bool_(case_insensitive);
                return nogil([&] { return d.enter_chat_via_search(name, s, ci, search_wait_sec); });
            },
            py::arg("chat_name"), py::arg("strict"), py::arg("case_insensitive") = true, py::kw_only(),
            py::arg("search_wait_sec") = 0.9);
    cls.def("_collect_candidates_names", [](WeChatDriver& d) {
        auto names = nogil([&] { return d.collect_candidates_names(); });
        py::list out;
        for (const auto& n : names) out.append(to_py_str(n));
        return out;
    });
    cls.def("_wait_search_popover_gone",
            [](WeChatDriver& d, double timeout_sec, py::object fast_seen) {
                const bool seen = py::bool_(fast_seen);
                return nogil([&] { return d.wait_search_popover_gone(timeout_sec, seen); });
            },
            py::arg("timeout_sec") = 1.5, py::kw_only(), py::arg("fast_seen") = false);
    cls.def("_diagnose_search_list_missing",
            [](WeChatDriver& d, std::optional<platform::Element> edit, py::object chat_name) {
                auto name = optional_text(chat_name);
                nogil([&] { d.diagnose_search_list_missing(edit, name); });
            },
            py::arg("edit"), py::arg("chat_name"));

    cls.def("send_text_to_chat",
            [](WeChatDriver& d, py::object chat_name, py::object text, py::kwargs kwargs) {
                const SendOptions o = send_options(kwargs, "_send_text_to_chat_impl", true);
                auto name = optional_text(chat_name);
                auto body = optional_text(text);
                return nogil([&] { return d.send_text_to_chat(name, body, o); });
            },
            py::arg("chat_name"), py::arg("text"));
    cls.def("_send_text_to_chat_impl",
            [](WeChatDriver& d, py::object chat_name, py::object text, py::kwargs kwargs) {
                const SendOptions o = send_options(kwargs, "_send_text_to_chat_impl", true);
                auto name = optional_text(chat_name);
                auto body = optional_text(text);
                return nogil([&] { return d.send_text_to_chat_impl(name, body, o); });
            },
            py::arg("chat_name"), py::arg("text"));
    cls.def("_send_text_blind",
            [](WeChatDriver& d, py::object text, py::object chat_name, double t_start) {
                const platform::Text body = text_from_py(text);
                auto name = optional_text(chat_name);
                return nogil([&] { return d.send_text_blind(body, name, t_start); });
            },
            py::arg("text"), py::arg("chat_name"), py::arg("t_start"));
    cls.def("send_file_to_chat",
            [](WeChatDriver& d, py::object chat_name, py::object file_path, py::kwargs kwargs) {
                const SendOptions o = send_options(kwargs, "send_file_to_chat", false);
                auto name = optional_text(chat_name);
                auto path = path_text(file_path);
                return nogil([&] { return d.send_file_to_chat(name, path, o); });
            },
            py::arg("chat_name"), py::arg("file_path"));
    cls.def("shutdown", [](WeChatDriver& d) { d.shutdown(); });
}

}  // namespace pellix::bindings::driver
