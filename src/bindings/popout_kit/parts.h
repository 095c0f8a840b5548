// The groups of ChatPopoutKit's methods, each registered by its own function in the module's
// source order (popout_kit.cpp calls them one after the other).
#pragma once

#include <pybind11/pybind11.h>

namespace pellix::bindings::popout_kit {

namespace py = pybind11;

// One instance: the chat title it is anchored to (stripped), the search time of its window lookup
// as the caller gave it, and its cached pop-out window (`_win`, None until found).
struct KitObject {
    py::object title;
    py::object timeout_sec;
    py::object win;
};

using KitClass = py::class_<KitObject>;

void bind_frame(KitClass& cls);
void bind_virtual_right_click(KitClass& cls);
void bind_menu_lookup(KitClass& cls);
void bind_virtual_left_click(KitClass& cls);
void bind_menu_windows(KitClass& cls);
void bind_copy(KitClass& cls);
void bind_forward(KitClass& cls);
void bind_menu_entries(KitClass& cls);
void bind_menu_probe(KitClass& cls);
void bind_file_items(KitClass& cls);

// Operations on the instance's own pop-out window: get_window, resize_full_height,
// _find_message_list, get_last_message_item, scroll_message_list, close_window.
void bind_instance_operations(KitClass& cls);
// copy_last_message_by_ratio.
void bind_last_message_copy(KitClass& cls);
// The real-cursor clicks and the menu variants that use the cursor or the keyboard:
// _move_cursor_to, debug_hover_copy_near_point, copy_item_via_menu_by_down, _right_click_at_real.
void bind_cursor_variants(KitClass& cls);
// click_row_corner.
void bind_row_corner(KitClass& cls);

}  // namespace pellix::bindings::popout_kit
