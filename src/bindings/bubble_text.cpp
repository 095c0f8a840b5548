// pellix.infra.uia.bubble_text: message kinds (owner of MessageType), classification and text
// extraction of message items. Argument conversion and GIL hand-over only; the logic is in
// core/message/bubble_text*.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "bindings/tree_walk.h"
#include "core/message/bubble_text.h"

namespace py = pybind11;
namespace bt = pellix::core::bubble_text;
using pellix::bindings::as_element;
using pellix::bindings::nogil;
using pellix::bindings::to_py_str;

PYBIND11_MODULE(bubble_text, m) {
    pellix::bindings::import_platform();
    m.doc() = "Message kinds, classification and text extraction of message items";

    // Loaded with the module, as the callers expect; nothing here calls them.
    py::module_ deskkit = py::module_::import("pellix.infra.uia.deskkit");
    m.attr("iter_bfs") = deskkit.attr("iter_bfs");
    m.attr("get_rect") = deskkit.attr("get_rect");

    // A str enumeration: each member equals, prints and serialises as its value.
    py::list members;
    for (const auto& t : bt::message_types()) members.append(py::make_tuple(t.member, t.value));
    py::object message_type = py::module_::import("enum").attr("StrEnum")(
        "MessageType", members, py::arg("module") = m.attr("__name__"), py::arg("qualname") = "MessageType");
    m.attr("MessageType") = message_type;

    m.def(
        "classify_by_classname",
        [message_type](py::object item) {
            auto e = as_element(item);
            const bt::MessageType kind = nogil([&] { return bt::classify_by_classname(e); });
            for (const auto& t : bt::message_types())
                if (t.type == kind) return message_type.attr(t.member);
            return message_type.attr("TEXT");
        },
        py::arg("item"), "The MessageType of one message item; never fails because of the element.");

    m.def(
        "extract_text_deep",
        [](py::object node) {
            auto e = as_element(node);
            return to_py_str(nogil([&] { return bt::extract_text_deep(e); }));
        },
        py::arg("node"), "The one best text of a message item, or the empty text.");

    m.def(
        "_node_text_candidates",
        [](py::object n) {
            auto e = as_element(n);
            py::list out;
            if (!e) return out;
            for (const auto& t : nogil([&] { return bt::node_text_candidates(*e); })) out.append(to_py_str(t));
            return out;
        },
        py::arg("n"));

    m.def(
        "_own_side",
        [](py::object item) -> py::object {
            auto e = as_element(item);
            if (!e) return py::none();
            const auto own = nogil([&] { return bt::own_side(*e); });
            return own ? py::object(py::bool_(*own)) : py::none();
        },
        py::arg("item"),
        "Whether a message item stands on the caller's side of the list (its avatar, else its bubble, "
        "right of the item's centre); None when nothing in it tells.");
}
