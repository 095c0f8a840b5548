// pellix._sim: the scroll position of a pop-out's message list, and the user's mouse.
#include <stdexcept>

#include "bindings/_sim/wrappers.h"

namespace pellix::bindings::simwrap {

void bind_scroll(py::module_& m) {
    auto window = py::reinterpret_borrow<py::class_<PyWindow>>(m.attr("Window"));
    // px the list's content lies below its newest position (0: the newest items show); setting it
    // scrolls as the user would, and the list stops at its ends. ValueError for other windows.
    window.def_property(
        "scroll_offset",
        [](PyWindow& p) {
            return locked<int>([&] {
                auto* view = S().client().popout_view(p.w->handle);
                if (!view) throw std::invalid_argument("not an open pop-out");
                return view->scroll_offset;
            });
        },
        [](PyWindow& p, int offset) {
            locked<int>([&] {
                S().client().set_scroll_offset(p.w, offset);
                return 0;
            });
        },
                        "How far (px) the pop-out's message list lies above its newest position (0: the newest "
                        "items show); setting it scrolls as the user would. ValueError for a window that is no "
                        "open pop-out.");

    // The user moves the mouse (no platform call is made or journaled).
    m.def("move_cursor", [](int x, int y) {
        locked<int>([&] {
            S().cursor_ = platform::Point{x, y};
            return 0;
        });
    },
          "The user moves the mouse (no platform call is made or journaled).");
}

}  // namespace pellix::bindings::simwrap
