// Python str <-> UTF-16 texts, inline so that the host layer and every binding module carry their
// own copy (pybind11's types are hidden per shared object). Lone surrogates survive.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace pellix::host {

namespace py = pybind11;

// UTF-16 units -> str; lone surrogates survive ("surrogatepass"). The units are in the machine's
// order, and every one of them is a character: a leading U+FEFF or U+FFFE is not taken for a byte
// order mark (which would drop it, or read the rest byte-swapped).
inline py::str to_py_str(const std::u16string& text) {
    const char16_t probe = 1;
    int byteorder = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? -1 : 1;
    PyObject* s = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                        static_cast<Py_ssize_t>(text.size() * 2), "surrogatepass",
                                        &byteorder);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// str -> UTF-16 units. "strict" makes an unpaired surrogate raise UnicodeEncodeError;
// "surrogatepass" carries it through unchanged. Anything but a str is a TypeError.
inline std::u16string text_from_py(const py::handle& text, const char* errors = "surrogatepass") {
    if (!py::isinstance<py::str>(text)) throw py::type_error("expected a str");
    PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", errors);
    if (!b) throw py::error_already_set();
    py::bytes owned = py::reinterpret_steal<py::bytes>(b);
    char* data = nullptr;
    Py_ssize_t size = 0;
    PyBytes_AsStringAndSize(owned.ptr(), &data, &size);
    std::u16string out(static_cast<std::size_t>(size) / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                       (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    }
    return out;
}

inline std::u16string from_py_str(const py::handle& s) { return text_from_py(s); }

}  // namespace pellix::host
