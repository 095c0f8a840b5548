// ChatPopoutKit: the clicks with the real cursor, the menu variants that use the cursor or the
// keyboard, and the row-corner click. Class-level operations; the GIL is released while they wait.
#include <pybind11/pybind11.h>

#include "bindings/common.h"
#include "bindings/popout_kit/args.h"
#include "bindings/popout_kit/parts.h"
#include "core/popout_kit/popout_kit.h"

namespace pellix::bindings::popout_kit {

namespace {
namespace pk = core::popout_kit;
namespace arg = popout_args;
}  // namespace

void bind_cursor_variants(KitClass& cls) {
    cls.def_static(
        "_move_cursor_to",
        [](py::object x, py::object y) {
            auto ax = arg::truncated_field(x), ay = arg::truncated_field(y);
            return nogil([&] { return pk::move_cursor_to(ax, ay); });
        },
        py::arg("x"), py::arg("y"), "Move the real cursor to the screen point; false when that failed.");
    cls.def_static(
        "debug_hover_copy_near_point",
        [](py::object base_x, py::object base_y, py::object candidate_names, py::object timeout_sec,
           py::object hold_sec, py::object click, py::object click_text_area, py::object pre_click_delay,
           py::object down_hold_sec, py::object post_click_delay) {
            auto bx = arg::number(base_x), by = arg::number(base_y);
            auto names = arg::words(candidate_names);
            auto timeout = arg::real(timeout_sec), hold = arg::real(hold_sec);
            auto do_click = arg::truth(click), text_area = arg::truth(click_text_area);
            auto pre = arg::real(pre_click_delay), down = arg::real(down_hold_sec), post = arg::real(post_click_delay);
            return nogil([&] {
                return pk::debug_hover_copy_near_point(bx, by, names, timeout, hold, do_click, text_area, pre, down,
                                                       post);
            });
        },
        py::arg("base_x"), py::arg("base_y"), py::kw_only(), py::arg("candidate_names") = py::none(),
        py::arg("timeout_sec") = 1.2, py::arg("hold_sec") = 1.5, py::arg("click") = true,
        py::arg("click_text_area") = true, py::arg("pre_click_delay") = 0.35, py::arg("down_hold_sec") = 0.18,
        py::arg("post_click_delay") = 0.35,
        "Diagnostic: rest the real cursor on the open menu's copy entry, then press the real left button slowly.");
    cls.def_static(
        "copy_item_via_menu_by_down",
        [](py::object item, py::object x_ratio, py::object y_ratio, py::object timeout_sec) {
            auto e = arg::element(item);
            auto xr = arg::real(x_ratio), yr = arg::real(y_ratio), timeout = arg::real(timeout_sec);
            return nogil([&] { return pk::copy_item_via_menu_by_down(e, xr, yr, timeout); });
        },
        py::arg("item"), py::arg("x_ratio") = 0.17, py::arg("y_ratio") = 0.18, py::kw_only(),
        py::arg("timeout_sec") = 0.5,
        "Copy the item with the keyboard: right click, Down, and Enter once the first entry is the copy entry.");
    cls.def_static(
        "_right_click_at_real",
        [](py::object x, py::object y, py::object restore_cursor, py::object pre_delay, py::object down_up_gap,
           py::object post_delay) {
            auto ax = arg::truncated_field(x), ay = arg::truncated_field(y);
            auto restore = arg::truth(restore_cursor);
            auto pre = arg::real(pre_delay), gap = arg::real(down_up_gap), post = arg::real(post_delay);
            return nogil([&] { return pk::right_click_at_real(ax, ay, restore, pre, gap, post); });
        },
        py::arg("x"), py::arg("y"), py::kw_only(), py::arg("restore_cursor") = true, py::arg("pre_delay") = 0.02,
        py::arg("down_up_gap") = 0.03, py::arg("post_delay") = 0.02,
        "A real right click at the screen point; the cursor goes back where it was when that could be read.");
}

void bind_row_corner(KitClass& cls) {
    cls.def_static(
        "click_row_corner",
        [](py::object item, py::object dx, py::object dy) {
            auto e = arg::element(item);
            auto ax = arg::integer(dx), ay = arg::integer(dy);
            return nogil([&] { return pk::click_row_corner(e, ax, ay); });
        },
        py::arg("item"), py::kw_only(), py::arg("dx") = 1, py::arg("dy") = 1,
        "A virtual left click just inside the row's top-left corner, away from its bubble.");
}

}  // namespace pellix::bindings::popout_kit
