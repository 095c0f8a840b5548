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
          py::arg("title"), py::arg("rect") = py::none());
    m.def("close_popout", [](py::object title) {
        Text t = from_py_str(title);
        return locked<bool>([&] { return S().client().close_popout(t); });
    });
    m.def("popouts", [] {
        auto ws = locked<std::vector<WindowRef>>([] { return S().client().popouts(); });
        py::list out;
        for (const auto& w : ws) out.append(window_py(w));
        return out;
    });
}

}  // namespace pellix::bindings::simwrap
