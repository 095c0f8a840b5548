// pellix.infra.uia.inbox_watch is registered in parts, one per file: inbox_watch.cpp (constants,
// item, echo and reply functions), listener.cpp (ChatWindowListener and the reply
// function class), chatwnd.cpp (ChatWnd), batch.cpp (the batch manager) and place.cpp (a
// reader's place in a chat). Each part's function is called once, in this order, by the module's init.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common.h"
#include "bindings/signature.h"
#include "bindings/tree_walk.h"
#include "core/inbox_watch/inbox_watch.h"
#include "core/inbox_watch/place.h"
#include "core/message/bubble_text.h"

namespace pellix::bindings::inbox_watch {

namespace py = pybind11;

// A text argument: None is the empty text; anything else must be a str.
inline platform::Text text_arg(const py::handle& o, const char* what) {
    if (o.is_none()) return platform::Text();
    if (!py::isinstance<py::str>(o)) throw py::type_error(std::string(what) + " must be a str or None");
    return text_from_py(o);
}

// An element argument: None is none; anything else must be an Element.
inline std::optional<platform::Element> element_arg(const py::handle& o, const char* what) {
    auto e = as_element(o);
    if (!o.is_none() && !e) throw py::type_error(std::string(what) + " must be an Element or None");
    return e;
}

void bind_listener(py::module_& m);        // ChatWindowListener, OnMessage, the reply function
void bind_chat_handle(py::module_& m);     // ChatWnd
void bind_batch_manager(py::module_& m);   // the batch manager
void bind_place(py::module_& m);           // _ChatPlace, _PlaceWalk

// An inspect.Signature of positional-or-keyword parameters (a null default: none), for callables
// handed to Python code that counts parameters with inspect.signature.
inline py::object python_signature(const std::vector<std::pair<const char*, py::object>>& params) {
    std::vector<Param> ps;
    for (const auto& [name, dflt] : params) ps.push_back(dflt ? Param(name, dflt) : Param(name));
    return signature(ps);
}

// A MessageType member or a text equal to a member's value; none for anything else.
inline std::optional<core::bubble_text::MessageType> message_type(const py::handle& o) {
    if (!py::isinstance<py::str>(o)) return std::nullopt;
    const std::string v = py::str(o).cast<std::string>();
    for (const auto& info : core::bubble_text::message_types())
        if (v == info.value) return info.type;
    return std::nullopt;
}

// What a message says, as the host sees it: (MessageType member, text).
inline py::tuple message_content_py(const core::inbox_watch::MessageContent& c) {
    const char* value = "";
    for (const auto& info : core::bubble_text::message_types())
        if (info.type == c.type) value = info.value;
    py::object kinds = py::module_::import("pellix.infra.uia.bubble_text").attr("MessageType");
    return py::make_tuple(kinds(py::str(value)), to_py_str(c.body));
}

// The inverse: a pair (MessageType or its text, str); none for anything else.
inline std::optional<core::inbox_watch::MessageContent> message_content_arg(const py::handle& o) {
    if (!py::isinstance<py::tuple>(o) && !py::isinstance<py::list>(o)) return std::nullopt;
    py::sequence pair = py::reinterpret_borrow<py::sequence>(o);
    if (pair.size() != 2 || !py::isinstance<py::str>(pair[1])) return std::nullopt;
    const auto type = message_type(pair[0]);
    if (!type) return std::nullopt;
    return core::inbox_watch::MessageContent{*type, text_from_py(pair[1])};
}

// A place in a chat: a _ChatPlace, or a run of (MessageType, text) pairs oldest first (None: none).
core::inbox_watch::Place place_arg(const py::handle& o);

}  // namespace pellix::bindings::inbox_watch
