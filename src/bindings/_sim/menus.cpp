// pellix._sim: the client's context menus and what its copies leave behind (the download folder,
// the picture on the clipboard).
#include "bindings/_sim/wrappers.h"
#include "platform/portable/dib.h"

namespace pellix::bindings::simwrap {

py::object clipboard_picture() {
    auto picture = nogil([]() -> std::optional<platform::Picture> {
        // a picture wins over other formats; CF_DIBV5 before CF_DIB, as a reader would ask
        for (std::uint32_t fmt : {17u, 8u})
            if (auto raw = S().clipboard_raw(fmt)) return platform::decode_dib(raw->data(), raw->size());
        return std::nullopt;
    });
    if (!picture) return py::none();
    return py::make_tuple(picture->width, picture->height,
                          py::bytes(reinterpret_cast<const char*>(picture->bgra.data()), picture->bgra.size()));
}

void bind_menus(py::module_& m) {
    m.def("menus", [] {
        auto nodes = locked<std::vector<NodeRef>>([] { return S().client().open_menus(); });
        py::list out;
        for (const auto& n : nodes) out.append(node_py(n));
        return out;
    }, "The elements of the client's open context menus.");
    m.def("download_dir", [] { return platform::simulated::Client::download_dir(); },
          "The real folder where the client writes received files and cached pictures for copies.");
}

}  // namespace pellix::bindings::simwrap
