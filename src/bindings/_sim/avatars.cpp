// pellix._sim: the client's profile pop-up (avatars and their menus are driven through the
// library's own clicks).
#include "bindings/_sim/wrappers.h"

namespace pellix::bindings::simwrap {

void bind_avatars(py::module_& m) {
    m.def(
        "show_profile",
        [](py::object contact, py::object near) {
            const Text name = from_py_str(contact);
            std::optional<platform::Point> at;
            if (!near.is_none()) {
                auto p = near.cast<std::vector<int>>();
                if (p.size() != 2) throw py::value_error("near is (x, y)");
                at = platform::Point{p[0], p[1]};
            }
            return window_py(locked<WindowRef>([&] { return S().client().show_profile(name, at); }));
        },
        py::arg("contact"), py::arg("near") = py::none(),
        "The contact's profile pop-up opens (shaped by the profile knobs); its window.");
    m.def(
        "profile",
        [] { return window_py(locked<WindowRef>([] { return S().client().profile_window(); })); },
        "The open profile pop-up's window, or None.");
}

}  // namespace pellix::bindings::simwrap
