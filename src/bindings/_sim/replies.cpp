// pellix._sim: own messages typed by the user (chat.user_sends).
#include "bindings/_sim/wrappers.h"

namespace pellix::bindings::simwrap {

void bind_replies(py::module_& m) {
    auto chat = py::reinterpret_borrow<py::class_<ChatObj>>(m.attr("Chat"));
    chat.def("user_sends", [](ChatObj& c, py::object text, py::object file) {
        std::optional<Text> t, f;
        if (!text.is_none()) t = from_py_str(text);
        if (!file.is_none()) f = from_py_str(py::str(file));
        if (!t && !f) throw py::value_error("user_sends needs a text or a file");
        locked<int>([&] { S().client().user_sends(c.c, t, f); return 0; });
    }, py::arg("text") = py::none(), py::arg("file") = py::none(),
             "The user sends a message in this chat by hand (not through the library): it shows as the "
             "user's own item and in sent() with via 'user'.");
}

}  // namespace pellix::bindings::simwrap
