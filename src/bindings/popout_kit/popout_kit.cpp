// pellix.infra.uia.popout_kit: the class ChatPopoutKit. Argument conversion and GIL hand-over
// only; the logic is in core/popout_kit. The class-level operations run without the GIL: the menu
// probes and retries wait for seconds.
//
// Methods are registered in the class's source order. The instance operations on one pop-out
// window (get_window, resize_full_height, _find_message_list, get_last_message_item,
// scroll_message_list, close_window, copy_last_message_by_ratio) and the real-cursor, diagnostic
// and keyboard variants live in the other files of this folder, each registered by a function
// of parts.h called at its place below.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "bindings/popout_kit/args.h"
#include "bindings/popout_kit/parts.h"
#include "core/popout_kit/popout_kit.h"
#include "host/pystr.h"

namespace py = pybind11;
namespace pk = pellix::core::popout_kit;
namespace arg = pellix::bindings::popout_args;
using pellix::bindings::nogil;
using pellix::platform::Element;

namespace pellix::bindings::popout_kit {

void bind_frame(KitClass& cls) {
    cls.def(py::init([](py::object title, py::object timeout_sec) {
                auto kit = std::make_unique<KitObject>();
                // a non-empty text, stripped; anything else is the empty title
                const bool text = py::isinstance<py::str>(title) && py::len(title) > 0;
                kit->title = text ? py::str(title.attr("strip")()) : py::str("");
                kit->timeout_sec = std::move(timeout_sec);   // kept as given
                kit->win = py::none();
                return kit;
            }),
            py::arg("title"), py::kw_only(), py::arg("timeout_sec") = 1.5)
        .def_readwrite("title", &KitObject::title)
        .def_readwrite("timeout_sec", &KitObject::timeout_sec)
        .def_readwrite("_win", &KitObject::win);
}

void bind_virtual_right_click(KitClass& cls) {
    cls.def_static(
        "_right_click_at",
        [](py::object x, py::object y, py::object hwnd) {
            auto ax = arg::point_field(x), ay = arg::point_field(y);
            const pellix::platform::Handle aim = pellix::bindings::optional_handle(hwnd).value_or(0);
            return nogil([&] { return pk::right_click_at(ax, ay, aim); });
        },
        py::arg("x"), py::arg("y"), py::kw_only(), py::arg("hwnd") = py::none(),
        "Post a right click to the window under the screen point; with `hwnd`, only when that window "
        "is `hwnd` or lies inside it (raised once when it is not in front).");
}

void bind_menu_lookup(KitClass& cls) {
    cls.def_static(
        "_find_menu_root_and_items",
        [](py::object item) {
            auto e = arg::element(item);
            auto found = nogil([&] { return pk::find_menu_root_and_items(e); });
            return py::make_tuple(found.first ? py::cast(*found.first) : py::none(), arg::element_list(found.second));
        },
        py::arg("item"));
    cls.def_static(
        "_click_copy_near_point",
        [](py::object base_x, py::object base_y, py::object candidate_names, py::object timeout_sec, py::object click) {
            auto bx = arg::number(base_x), by = arg::number(base_y);
            auto names = arg::words(candidate_names);
            auto timeout = arg::real(timeout_sec);
            auto do_click = arg::truth(click);
            return nogil([&] { return pk::click_copy_near_point(bx, by, names, timeout, do_click); });
        },
        py::arg("base_x"), py::arg("base_y"), py::arg("candidate_names") = py::none(), py::arg("timeout_sec") = 1.5,
        py::kw_only(), py::arg("click") = true,
        "Find the menu open near the point again and click its first entry holding one of the words.");
}

void bind_virtual_left_click(KitClass& cls) {
    cls.def_static(
        "_left_click_at_virtual",
        [](py::object hwnd, py::object screen_x, py::object screen_y, py::object pre_move, py::object down_up_gap) {
            auto h = arg::window_handle(hwnd);
            auto sx = arg::truncated_field(screen_x), sy = arg::truncated_field(screen_y);
            auto move = arg::truth(pre_move);
            auto gap = arg::real(down_up_gap);
            return nogil([&] { return pk::left_click_at_virtual(h, sx, sy, move, gap); });
        },
        py::arg("hwnd"), py::arg("screen_x"), py::arg("screen_y"), py::kw_only(), py::arg("pre_move") = true,
        py::arg("down_up_gap") = 0.02, "Send a left click to the window at the screen point (bounded sends).");
}

void bind_menu_windows(KitClass& cls) {
    cls.def_static(
        "_find_xmenu_root_from_point",
        [](py::object base_x, py::object base_y, py::object max_up) -> py::object {
            auto bx = arg::number(base_x), by = arg::number(base_y);
            auto up = arg::integer(max_up);
            auto root = nogil([&] { return pk::find_xmenu_root_from_point(bx, by, up); });
            return root ? py::cast(*root) : py::none();
        },
        py::arg("base_x"), py::arg("base_y"), py::kw_only(), py::arg("max_up") = 8);
    cls.def_static(
        "_collect_menu_items_from_xmenu",
        [](py::object menu_root, py::object max_nodes) {
            auto root = arg::element(menu_root);
            auto cap = arg::limit(max_nodes);
            return arg::element_list(nogil([&] { return pk::collect_menu_items_from_xmenu(root, cap); }));
        },
        py::arg("menu_root"), py::kw_only(), py::arg("max_nodes") = 2000);
}

// copy_item_via_menu and forward_item_via_menu take the same arguments.
using MenuAction = bool (*)(const std::optional<Element>&, const pk::Arg<double>&, const pk::Arg<double>&,
                            const pk::Arg<double>&, const pk::Arg<long long>&, const pk::Arg<double>&);

void bind_menu_action(KitClass& cls, const char* name, MenuAction action, const char* doc) {
    cls.def_static(
        name,
        [action](py::object item, py::object x_ratio, py::object y_ratio, py::object timeout_sec, py::object max_tries,
                 py::object retry_interval) {
            auto e = arg::element(item);
            auto xr = arg::real(x_ratio), yr = arg::real(y_ratio), timeout = arg::real(timeout_sec);
            auto tries = arg::integer(max_tries);
            auto interval = arg::real(retry_interval);
            return nogil([&] { return action(e, xr, yr, timeout, tries, interval); });
        },
        py::arg("item"), py::arg("x_ratio") = 0.17, py::arg("y_ratio") = 0.18, py::arg("timeout_sec") = 2.0,
        py::kw_only(), py::arg("max_tries") = 3, py::arg("retry_interval") = 0.4, doc);
}

void bind_copy(KitClass& cls) {
    bind_menu_action(cls, "copy_item_via_menu", &pk::copy_item_via_menu,
                     "Copy the message item to the clipboard through its context menu; true when the copy entry "
                     "was clicked.");
}

void bind_forward(KitClass& cls) {
    // An item that is None or no element comes back unchanged, as the search would return it.
    cls.def_static(
        "_find_bubble_content",
        [](py::object item) -> py::object {
            if (!py::isinstance<Element>(item)) return item;
            Element e = item.cast<Element>();
            auto bubble = nogil([&] { return pk::find_bubble_content(e); });
            return bubble.is_item ? item : py::cast(bubble.element);
        },
        py::arg("item"));
    cls.def_static(
        "_scan_and_find_bubble",
        [](py::object item) -> py::object {
            if (!py::isinstance<Element>(item)) return item;
            Element e = item.cast<Element>();
            auto bubble = nogil([&] { return pk::scan_and_find_bubble(e); });
            return bubble.is_item ? item : py::cast(bubble.element);
        },
        py::arg("item"));
    bind_menu_action(cls, "forward_item_via_menu", &pk::forward_item_via_menu,
                     "Click the forward entry of the message item's context menu; the client opens its forward "
                     "dialog.");
}

void bind_menu_entries(KitClass& cls) {
    cls.def_static(
        "_find_copy_item_in_menu",
        [](py::object menu_items, py::object names) -> py::object {
            auto items = arg::elements(menu_items);
            auto ws = arg::words(names);
            auto found = nogil([&] { return pk::find_copy_item_in_menu(items, ws); });
            return found ? py::cast(*found) : py::none();
        },
        py::arg("menu_items"), py::arg("names") = py::none());
    cls.def_static(
        "_dismiss_menu_guarded",
        [](py::object menu_items) {
            auto items = arg::elements(menu_items);
            nogil([&] { pk::dismiss_menu_guarded(items); });
        },
        py::arg("menu_items"), "Close the open menu with an Escape posted to its own window.");
}

void bind_menu_probe(KitClass& cls) {
    cls.def_static(
        "_get_menu_items_near_point",
        [](py::object base_x, py::object base_y, py::object timeout_sec, py::object expected_pid) {
            auto bx = arg::number(base_x), by = arg::number(base_y);
            auto timeout = arg::real(timeout_sec);
            const long long pid = arg::process_id(expected_pid);
            return arg::element_list(nogil([&] { return pk::get_menu_items_near_point(bx, by, timeout, pid); }));
        },
        py::arg("base_x"), py::arg("base_y"), py::kw_only(), py::arg("timeout_sec") = 0.6,
        py::arg("expected_pid") = 0, "The entries of the context menu open near the point; empty when none.");
    cls.def_static(
        "_describe_point",
        [](py::object x, py::object y, py::object expected_pid) {
            auto ax = arg::number(x), ay = arg::number(y);
            const long long pid = arg::process_id(expected_pid);
            return to_py_str(nogil([&] { return pk::describe_point(ax, ay, pid); }));
        },
        py::arg("x"), py::arg("y"), py::arg("expected_pid") = 0);
    cls.def_static(
        "_find_xmenu_windows_global",
        [](py::object expected_pid) {
            const long long pid = arg::process_id(expected_pid);
            return arg::element_list(nogil([&] { return pk::find_xmenu_windows_global(pid); }));
        },
        py::kw_only(), py::arg("expected_pid") = 0);
    cls.def_static(
        "_first_menu_item_name",
        [](py::object menu_items) {
            auto items = arg::elements(menu_items);
            return to_py_str(nogil([&] { return pk::first_menu_item_name(items); }));
        },
        py::arg("menu_items"));
}

void bind_file_items(KitClass& cls) {
    py::tuple markers(pk::file_pending_markers().size());
    for (std::size_t i = 0; i < pk::file_pending_markers().size(); ++i)
        markers[i] = to_py_str(pk::file_pending_markers()[i]);
    cls.attr("FILE_PENDING_MARKERS") = markers;
    cls.def_static(
        "wait_file_transfer_done",
        [](py::object item, py::object max_tries, py::object interval) {
            auto e = arg::element(item);
            auto tries = arg::integer(max_tries);
            auto wait = arg::real(interval);
            return nogil([&] { return pk::wait_file_transfer_done(e, tries, wait); });
        },
        py::arg("item"), py::kw_only(), py::arg("max_tries") = 5, py::arg("interval") = 1.0,
        "Wait until the file item's Name shows no transfer in progress; false when it still does.");
    cls.def_static(
        "copy_file_item_via_menu_with_download_guard",
        [](py::object item, py::object x_ratio, py::object y_ratio, py::object timeout_sec, py::object max_rounds,
           py::object download_wait) {
            auto e = arg::element(item);
            auto xr = arg::real(x_ratio), yr = arg::real(y_ratio), timeout = arg::real(timeout_sec);
            auto rounds = arg::integer(max_rounds);
            auto wait = arg::real(download_wait);
            return nogil([&] {
                return pk::copy_file_item_via_menu_with_download_guard(e, xr, yr, timeout, rounds, wait);
            });
        },
        py::arg("item"), py::kw_only(), py::arg("x_ratio") = 0.17, py::arg("y_ratio") = 0.36,
        py::arg("timeout_sec") = 1.2, py::arg("max_rounds") = 2, py::arg("download_wait") = 0.35,
        "Copy a file item through its menu, closing a menu that offers a download instead.");
}

}  // namespace pellix::bindings::popout_kit

PYBIND11_MODULE(popout_kit, m) {
    using namespace pellix::bindings::popout_kit;
    pellix::bindings::import_platform();
    m.doc() = "Pop-out window operations: context menus of message items, copy and forward, file transfers";

    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(pk::MODULE_NAME);
    m.attr("iter_bfs") = py::module_::import("pellix.infra.uia.deskkit").attr("iter_bfs");

    py::class_<KitObject> cls(m, "ChatPopoutKit", py::dynamic_attr(),
                              "Operations on a chat pop-out window and on the message items inside it.");
    bind_frame(cls);                  // __init__
    bind_instance_operations(cls);    // get_window ... get_last_message_item, scroll_message_list, close_window
    bind_virtual_right_click(cls);    // _right_click_at
    bind_menu_lookup(cls);            // _find_menu_root_and_items, _click_copy_near_point
    bind_cursor_variants(cls);        // _move_cursor_to, debug_hover_copy_near_point, ..., _right_click_at_real
    bind_virtual_left_click(cls);     // _left_click_at_virtual
    bind_menu_windows(cls);           // _find_xmenu_root_from_point, _collect_menu_items_from_xmenu
    bind_copy(cls);                   // copy_item_via_menu
    bind_row_corner(cls);             // click_row_corner
    bind_forward(cls);                // _find_bubble_content, _scan_and_find_bubble, forward_item_via_menu
    bind_menu_entries(cls);           // _find_copy_item_in_menu, _dismiss_menu_guarded
    bind_menu_probe(cls);             // _get_menu_items_near_point ... _first_menu_item_name
    bind_file_items(cls);             // FILE_PENDING_MARKERS, the transfer wait, the guarded copy
    bind_last_message_copy(cls);      // copy_last_message_by_ratio
}
