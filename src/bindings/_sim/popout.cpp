// pellix._sim: pop-out chat windows opened and closed by the user.
#include "bindings/_sim/wrappers.h"

namespace pellix::bindings::simwrap {

void bind_popouts(py::module_& m) {
    m.def("open_popout", [](py::object title, py::object rect) {
              Text t = from_py_str(title);
              std::optional<Rect> r;
              if (!rect.is_none()) r = rect_from(rect);
              // a title without a chat raises ValueError
              return window_py(locked<WindowRef>([&] { return S().client().open_popout(t, r); }));
          },
          py::arg("title"), py::arg("rect") = py::none(),
          "The user opens the chat in a pop-out window of its own (as a double click on its row "
          "would), at rect (left, top, right, bottom) or the default place; an open one comes to "
          "the front. ValueError for a title without a chat.");
    m.def("close_popout", [](py::object title) {
        Text t = from_py_str(title);
        return locked<bool>([&] { return S().client().close_popout(t); });
    },
          "The user closes the chat's pop-out (no library call is involved); False when none is "
          "open.");
    m.def("popouts", [] {
        auto ws = locked<std::vector<WindowRef>>([] { return S().client().popouts(); });
        py::list out;
        for (const auto& w : ws) out.append(window_py(w));
        return out;
    },
          "The open pop-out windows, in the order they were opened.");
}

}  // namespace pellix::bindings::simwrap
