#include "host/text_ops.h"

#include "host/python.h"

namespace pellix::host {

std::u16string py_strip(const std::u16string& text) {
    py::gil_scoped_acquire gil;
    return from_py_str(to_py_str(text).attr("strip")());
}

}  // namespace pellix::host
