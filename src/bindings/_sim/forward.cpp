// pellix._sim: the client's forward dialog, and pictures or file lists put on the clipboard by
// another program (what the saves read).
#include "bindings/_sim/wrappers.h"

namespace pellix::bindings::simwrap {

void bind_forward(py::module_& m) {
    m.def("forward_dialog", [] { return node_py(locked<NodeRef>([] { return S().client().forward_dialog(); })); },
          "The element of the client's open forward dialog, or None.");
    m.def(
        "clipboard_put",
        [](const py::dict& formats) {
            std::map<std::uint32_t, std::vector<std::uint8_t>> blocks;
            for (auto [fmt, data] : formats) {
                const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(data));
                blocks[fmt.cast<std::uint32_t>()] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
            }
            nogil([&] { S().clipboard_replace("script", 0, blocks, true); });
        },
        py::arg("formats"), "Another program replaces the clipboard's content: {format: bytes}.");
}

}  // namespace pellix::bindings::simwrap
