// pellix.infra.uia.driver: the session list and its rows, opening and closing pop-out chat
// windows, and the revival of a main window hidden in the tray.
#include <pybind11/stl.h>

#include "bindings/driver/bind.h"
#include "host/pystr.h"
#include "host/python.h"

namespace pellix::bindings::driver {

using core::driver::WeChatDriver;

namespace {

// float(v), with the host's errors for what is no number.
double seconds_arg(const py::handle& v) { return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>(); }

}  // namespace

void bind_popout(DriverClass& cls) {
    cls.def("close_chat_window", [](WeChatDriver& d, py::object title) {
        auto t = optional_text(title);   // none counts as empty
        return nogil([&] { return d.close_chat_window(t); });
    }, py::arg("title"));
    cls.def("_close_window_raw", [](WeChatDriver& d, std::optional<platform::Element> win, py::object hwnd) {
        auto h = optional_handle(hwnd);
        return nogil([&] { return d.close_window_raw(win, h); });
    }, py::arg("win"), py::arg("hwnd"));

    cls.def("_chat_windows_named", [](WeChatDriver& d, py::object title, bool strict) {
        auto t = text_from_py(title);
        auto found = nogil([&] { return d.chat_windows_named(t, strict); });
        py::list out;
        for (const auto& [h, e] : found) out.append(py::make_tuple(static_cast<unsigned long long>(h), e));
        return out;
    }, py::arg("title"), py::kw_only(), py::arg("strict") = false);
    // The handles of the top-level windows now, by one listing (no UI Automation).
    cls.def("_window_handles", [](WeChatDriver&) {
        auto found = nogil([] { return platform::backend().windows().enum_windows(); });
        py::list out;
        for (platform::Handle h : found) out.append(static_cast<unsigned long long>(h));
        return out;
    });
    // The pop-out whose trimmed Name equals `title` and whose handle is none of `open_before`,
    // waited for up to `wait_sec`: (handle, root element), or None (WeChatDriver::chat_popout_come).
    cls.def("_popout_come", [](WeChatDriver& d, py::object title, py::iterable open_before,
                               double wait_sec) -> py::object {
        const platform::Text t = text_from_py(title);
        std::vector<platform::Handle> before;
        for (py::handle h : open_before) before.push_back(optional_handle(h).value_or(0));
        auto found = nogil([&] { return d.chat_popout_come(t, before, wait_sec); });
        if (!found) return py::none();
        return py::make_tuple(static_cast<unsigned long long>(found->hwnd), found->window);
    }, py::arg("title"), py::arg("open_before"), py::arg("wait_sec"));
    // Every pop-out of the client: (handle, trimmed Name, root element); raises where a window of the
    // client could not be read.
    cls.def("_chat_windows", [](WeChatDriver& d) {
        auto found = nogil([&] { return d.chat_windows(nullptr, true); });
        py::list out;
        for (const auto& w : found)
            out.append(py::make_tuple(static_cast<unsigned long long>(w.hwnd), to_py_str(w.name), w.window));
        return out;
    });
    cls.def("get_session_list", [](WeChatDriver& d) { return element_out(nogil([&] { return d.get_session_list(); })); });
    cls.def("find_session_item", [](WeChatDriver& d, py::object title, py::object fuzzy, py::object timeout_sec,
                                    py::object max_scan) -> py::object {
        if (!py::bool_(title)) return py::none();
        const platform::Text t = text_from_py(title);
        const bool f = py::bool_(fuzzy);
        const double wait = seconds_arg(timeout_sec);
        const double scan = seconds_arg(max_scan);   // compared with the row index as a number
        return element_out(nogil([&] { return d.find_session_item(t, f, wait, scan); }));
    }, py::arg("title"), py::kw_only(), py::arg("fuzzy") = false, py::arg("timeout_sec") = 0.3,
       py::arg("max_scan") = 40);
    cls.def("activate_session_item", [](WeChatDriver& d, py::object item, py::object hwnd, py::object /*prefer_invoke*/) {
        if (!py::bool_(item)) return false;
        auto e = item.cast<platform::Element>();
        auto h = optional_handle(hwnd);
        return nogil([&] { return d.activate_session_item(e, h); });
    }, py::arg("item"), py::arg("hwnd"), py::arg("prefer_invoke") = true);
    cls.def("_session_row", [](WeChatDriver& d, py::object title, std::size_t ordinal) {
        const platform::Text t = text_from_py(title);
        return element_out(nogil([&] { return d.session_row(t, ordinal); }));
    }, py::arg("title"), py::arg("ordinal") = 0);
    cls.def("_double_click_session_row", [](WeChatDriver& d, py::object title, std::size_t ordinal) {
        const platform::Text t = text_from_py(title);
        return nogil([&] { return d.double_click_session_row(t, ordinal); });
    }, py::arg("title"), py::arg("ordinal") = 0);
    cls.def("_double_click_first_session_by_offset",
            [](WeChatDriver& d) { return nogil([&] { return d.double_click_first_session_by_offset(); }); });

    // The last four parameters are accepted and never read: the waits are fixed.
    cls.def("ensure_chat_window_open_fast", [](WeChatDriver& d, py::object name, py::object fuzzy, py::object,
                                               py::object, py::object, py::object) {
        std::optional<platform::Text> n;
        if (py::bool_(name)) n = text_from_py(name);
        const bool f = py::bool_(fuzzy);
        return nogil([&] { return d.ensure_chat_window_open_fast(n, f); });
    }, py::arg("name"), py::arg("fuzzy") = false, py::arg("main_focus_timeout") = 0.0,
       py::arg("search_enter_settle_ms") = 120, py::arg("list_scan_ms") = 500, py::arg("after_open_wait_ms") = 500);

    // A session-list watcher runs with this driver (WeChatDriver::watcher_runs).
    cls.def("_watcher_runs", [](WeChatDriver& d) { d.watcher_runs(); });
    cls.def("_take_badge_gained", [](WeChatDriver& d, py::object title) {
        const platform::Text t = text_from_py(title);
        return nogil([&] { return d.take_badge_gained(t); });
    }, py::arg("title"));

    cls.def("_take_cleared_chats", [](WeChatDriver& d) {
        const auto titles = nogil([&] { return d.take_cleared_chats(); });
        py::list out;
        for (const auto& t : titles) out.append(to_py_str(t));
        return out;
    });

    cls.def("revive_main_window", [](WeChatDriver& d, py::object timeout_sec) {
        const double wait = seconds_arg(timeout_sec);
        host::Value shown = host::from_py(timeout_sec);
        return nogil([&] { return d.revive_main_window(wait, shown); });
    }, py::kw_only(), py::arg("timeout_sec") = 8.0);
}

}  // namespace pellix::bindings::driver
