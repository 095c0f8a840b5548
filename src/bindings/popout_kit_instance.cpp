// ChatPopoutKit: the operations on the instance's own pop-out window. The instance keeps its
// window in `_win`; get_window reads and writes it, every other operation takes a window given to
// it or else the one get_window finds.
#include <pybind11/pybind11.h>

#include "bindings/common.h"
#include "bindings/popout_kit_args.h"
#include "bindings/popout_kit_parts.h"
#include "core/popout_kit.h"
#include "host/python.h"

namespace pellix::bindings::popout_kit {

namespace {

namespace pk = core::popout_kit;
namespace arg = popout_args;
using platform::Element;
using platform::Text;

// get_window for `kit`, updating its cached window; the window, or None.
py::object kit_window(KitObject& kit) {
    std::optional<Element> cached;
    bool unreadable = false;
    if (py::isinstance<Element>(kit.win)) cached = kit.win.cast<Element>();
    else unreadable = arg::truth(kit.win).get();   // something else was cached: it cannot be read
    std::optional<Text> title;
    if (py::isinstance<py::str>(kit.title)) title = text_from_py(kit.title);
    else if (!arg::truth(kit.title).get()) title = Text();
    const host::Value shown = host::from_py(kit.title);
    const auto timeout = arg::real(kit.timeout_sec);
    const auto found = nogil([&] { return pk::get_window(cached, unreadable, title, shown, timeout); });
    if (found.from_cache) return kit.win;
    if (found.window) kit.win = py::cast(*found.window);
    else if (found.drop_cached) kit.win = py::none();
    return found.window ? kit.win : py::object(py::none());
}

// The window an operation works on: the one given, else the one get_window finds.
std::optional<Element> window_of(KitObject& kit, const py::object& win) {
    if (auto given = arg::element(win)) return given;
    py::object found = kit_window(kit);
    if (found.is_none()) return std::nullopt;
    return found.cast<Element>();
}

py::object element_or_none(const std::optional<Element>& e) { return e ? py::cast(*e) : py::none(); }

}  // namespace

void bind_instance_operations(KitClass& cls) {
    cls.def("get_window", &kit_window, "The pop-out window of the instance's chat title (cached), or None.");
    cls.def(
        "resize_full_height",
        [](KitObject& kit, py::object win) {
            auto w = window_of(kit, win);
            if (!w) return false;
            return nogil([&] { return pk::resize_full_height(*w); });
        },
        py::arg("win") = py::none(), "Move the window to the screen's top and stretch it to the screen's height.");
    cls.def(
        "_find_message_list",
        [](KitObject&, py::object win) {
            auto w = arg::element(win);
            return element_or_none(nogil([&] { return pk::find_message_list(w); }));
        },
        py::arg("win"));
    cls.def(
        "get_last_message_item",
        [](KitObject& kit, py::object win) -> py::object {
            auto w = window_of(kit, win);
            if (!w) return py::none();
            return element_or_none(nogil([&] { return pk::get_last_message_item(*w); }));
        },
        py::arg("win") = py::none(), "The message list's last child, or None.");
    cls.def(
        "scroll_message_list",
        [](KitObject& kit, py::object direction, py::object steps, py::object use_wheel, py::object win) {
            auto w = window_of(kit, win);
            if (!w) return;
            const bool up = py::isinstance<py::str>(direction) && text_from_py(direction) == u"up";
            const host::Value shown = host::from_py(direction);
            auto n = arg::count(steps);
            auto wheel = arg::truth(use_wheel);
            nogil([&] { pk::scroll_message_list(*w, up, shown, n, wheel); });
        },
        py::arg("direction") = "up", py::arg("steps") = 3, py::arg("use_wheel") = true, py::arg("win") = py::none(),
        "Scroll the message list with the real mouse wheel at its centre, or with page keys.");
    cls.def(
        "close_window",
        [](KitObject& kit, py::object win) {
            auto w = window_of(kit, win);
            if (!w) return false;
            return nogil([&] { return pk::close_window(*w); });
        },
        py::arg("win") = py::none(), "Close the window through its Window pattern, else with WM_CLOSE.");
}

void bind_last_message_copy(KitClass& cls) {
    cls.def(
        "copy_last_message_by_ratio",
        [](KitObject& kit, py::object x_ratio, py::object y_ratio, py::object win) {
            auto w = window_of(kit, win);
            if (!w) return false;
            auto xr = arg::real(x_ratio), yr = arg::real(y_ratio);
            return nogil([&] { return pk::copy_last_message_by_ratio(*w, xr, yr); });
        },
        py::arg("x_ratio") = 0.12, py::arg("y_ratio") = 0.18, py::arg("win") = py::none(),
        "Copy the window's last message through its context menu, in one try.");
}

}  // namespace pellix::bindings::popout_kit
