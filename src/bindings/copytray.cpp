// pellix.infra.uia.copytray: the file-list clipboard and the media clipboard lock.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "bindings/send_gate/lock.h"
#include "core/input/copytray.h"
#include <cstring>

namespace py = pybind11;
namespace ct = pellix::core::copytray;

PYBIND11_MODULE(copytray, m) {
    pellix::bindings::import_platform();
    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(ct::MODULE_NAME);
    pellix::bindings::bind_reentrant_lock(m);

    m.attr("MEDIA_CLIPBOARD_LOCK") =
        py::cast(&ct::MEDIA_CLIPBOARD_LOCK(), py::return_value_policy::reference);
    m.def("clear_clipboard_silent", pellix::bindings::released(&ct::clear_clipboard_silent),
          "Empty the clipboard; reports nothing.");
    m.def(
        "set_clipboard_files",
        [](const py::iterable& paths) {
            std::vector<pellix::platform::Text> texts;
            for (py::handle p : paths) {
                // os.fspath semantics: str and path-like objects
                py::object s = py::module_::import("os").attr("fspath")(p);
                if (!py::isinstance<py::str>(s)) throw py::type_error("paths must be text paths");
                texts.push_back(pellix::bindings::text_from_py(s));
            }
            return pellix::bindings::nogil([&] { return ct::set_clipboard_files(texts); });
        },
        py::arg("paths"), "Put the existing files among `paths` on the clipboard as CF_HDROP.");
}
