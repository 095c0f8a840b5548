// pellix._sim: the unread markers of the session list (chat.unread, chat.muted).
#include "bindings/_sim/wrappers.h"

namespace pellix::bindings::simwrap {

void bind_unread(py::module_& m) {
    auto chat = py::reinterpret_borrow<py::class_<ChatObj>>(m.attr("Chat"));
    chat.def_property_readonly("unread", [](ChatObj& c) { return locked<int>([&] { return c.c->unread; }); },
                               "The count the chat's row shows on its unread badge (0: no badge). Messages delivered "
                               "while no pop-out of the chat is open count; opening the chat clears it.")
        .def_property(
            "muted", [](ChatObj& c) { return locked<bool>([&] { return c.c->muted; }); },
            [](ChatObj& c, bool muted) {
                locked<int>([&] {
                    S().client().set_muted(c.c, muted);
                    return 0;
                });
            },
                      "Whether the user muted the chat: its badge is a dot without a count. Settable.");
}

}  // namespace pellix::bindings::simwrap
