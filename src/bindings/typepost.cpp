// pellix.infra.uia.typepost: keyboard chords, clipboard text, edit-box writing, clicks sent as
// window messages and the accessibility switches.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>

#include "bindings/common.h"
#include "core/input/typepost.h"

namespace py = pybind11;
namespace tp = pellix::core::typepost;
using pellix::platform::Element;
using pellix::platform::Handle;
using pellix::platform::InputRecord;
using pellix::platform::Text;

namespace {

using pellix::bindings::nogil;
using pellix::bindings::optional_handle;
using pellix::bindings::released;

Text strict_text(const py::handle& text) {
    if (text.is_none()) return Text();
    return pellix::bindings::text_from_py(text, "strict");
}

std::optional<Text> optional_text(const py::handle& text) {
    if (text.is_none()) return std::nullopt;
    return pellix::bindings::text_from_py(text);
}

py::str py_text(const Text& t) { return pellix::bindings::to_py_str(t); }

py::bytes record_bytes(const InputRecord& r) {
    return py::bytes(reinterpret_cast<const char*>(r.data()), r.size());
}

InputRecord record_from(const py::handle& o) {
    const std::string raw = py::bytes(py::reinterpret_borrow<py::object>(o));
    InputRecord r;
    if (raw.size() != r.size()) throw py::value_error("an INPUT record is 40 bytes");
    std::memcpy(r.data(), raw.data(), r.size());
    return r;
}

}  // namespace

PYBIND11_MODULE(typepost, m) {
    pellix::bindings::import_platform();
    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(tp::MODULE_NAME);

    m.attr("INPUT_KEYBOARD") = tp::INPUT_KEYBOARD;
    m.attr("KEYEVENTF_KEYUP") = tp::KEYEVENTF_KEYUP;
    m.attr("VK_BACK") = tp::VK_BACK;
    m.attr("VK_RETURN") = tp::VK_RETURN;
    m.attr("VK_CONTROL") = tp::VK_CONTROL;
    m.attr("VK_ESCAPE") = tp::VK_ESCAPE;
    m.attr("VK_A") = tp::VK_A;
    m.attr("VK_V") = tp::VK_V;
    m.attr("WM_LBUTTONDOWN") = tp::WM_LBUTTONDOWN;
    m.attr("WM_LBUTTONUP") = tp::WM_LBUTTONUP;
    m.attr("MK_LBUTTON") = tp::MK_LBUTTON;

    // ---------------------------------------------------------------- chords
    m.def(
        "_key_input",
        [](long long vk, bool down) {
            return record_bytes(tp::_key_input(static_cast<std::uint16_t>(vk), down));
        },
        py::arg("vk"), py::arg("down"), "One 40-byte INPUT record: a press, or a release.");
    m.def(
        "_send_inputs",
        [](const py::iterable& inputs) {
            std::vector<InputRecord> records;
            for (py::handle r : inputs) records.push_back(record_from(r));
            nogil([&] { tp::_send_inputs(records); });
        },
        py::arg("inputs"), "Send the records, in order, in one SendInput call.");
    m.def(
        "send_vk", [](long long vk) { nogil([&] { tp::send_vk(static_cast<std::uint16_t>(vk)); }); },
        py::arg("vk"));
    m.def("send_enter", released(&tp::send_enter));
    m.def("send_escape", released(&tp::send_escape));
    m.def("send_ctrl_v", released(&tp::send_ctrl_v));
    m.def("paste_via_ctrl_v", released(&tp::paste_via_ctrl_v));
    m.def("send_ctrl_enter", released(&tp::send_ctrl_enter));
    m.def("send_ctrl_a_then_backspace", released(&tp::send_ctrl_a_then_backspace));

    // ---------------------------------------------------------------- clipboard text
    m.def(
        "_open_clipboard_retry",
        [](const py::object& hwnd, int retries, double delay_sec) {
            const Handle h = optional_handle(hwnd).value_or(0);
            return nogil([&] { return tp::_open_clipboard_retry(h, retries, delay_sec); });
        },
        py::arg("hwnd") = 0, py::arg("retries") = 8, py::arg("delay_sec") = 0.01);
    m.def(
        "set_clipboard_text",
        [](const py::object& text) {
            Text t = strict_text(text);
            return nogil([&] { return tp::set_clipboard_text(t); });
        },
        py::arg("text"), "Replace the clipboard's content with the text (CF_UNICODETEXT).");
    m.def(
        "get_clipboard_text",
        []() -> py::object {
            auto t = nogil([] { return tp::get_clipboard_text(); });
            if (!t) return py::none();
            return py_text(*t);
        },
        "The clipboard's text, or None.");

    // ---------------------------------------------------------------- edit boxes
    m.def("focus_control", released(&tp::focus_control), py::arg("ctrl"));
    m.def(
        "safe_set_edit_text",
        [](std::optional<Element> edit, const py::object& text) {
            auto t = optional_text(text);
            return nogil([&] { return tp::safe_set_edit_text(edit, t); });
        },
        py::arg("edit"), py::arg("text"),
        "Replace the edit box's content with the trimmed text; typed literally when the clipboard "
        "cannot be filled.");

    // ---------------------------------------------------------------- mouse
    m.def(
        "_mouse_double_click_center",
        [](std::optional<Element> ctrl, const py::object& hwnd, double interval_ms,
           double settle_ms) {
            auto h = optional_handle(hwnd);
            return nogil([&] {
                return tp::_mouse_double_click_center(ctrl, h, interval_ms, settle_ms);
            });
        },
        py::arg("ctrl"), py::arg("hwnd"), py::kw_only(), py::arg("interval_ms") = 80,
        py::arg("settle_ms") = 120);
    m.def("_mouse_left_click_at", released(&tp::_mouse_left_click_at), py::arg("x"), py::arg("y"));

    // ---------------------------------------------------------------- accessibility switches
    m.def("broadcast_environment_change", released(&tp::broadcast_environment_change),
          py::arg("timeout_ms") = 5000);
    m.def("enable_screen_reader_flag", released(&tp::enable_screen_reader_flag),
          py::arg("enable") = true);
}
