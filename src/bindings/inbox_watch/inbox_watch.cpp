// pellix.infra.uia.inbox_watch: message listeners. Argument conversion and GIL hand-over only; the
// logic is in core/inbox_watch*. This file holds the module constants and the module-level item,
// echo and reply functions; the classes are registered by the parts of parts.h.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "bindings/inbox_watch/parts.h"
#include "bindings/tree_walk.h"
#include "core/inbox_watch/inbox_watch.h"

namespace py = pybind11;
namespace iw = pellix::core::inbox_watch;
using pellix::bindings::as_element;
using pellix::bindings::nogil;
using pellix::bindings::text_from_py;
using pellix::bindings::to_py_str;
using pellix::platform::Element;
using pellix::platform::Handle;
using pellix::platform::Text;

namespace {

using pellix::bindings::inbox_watch::element_arg;
using pellix::bindings::inbox_watch::text_arg;

std::optional<Text> optional_text_arg(const py::handle& o, const char* what) {
    if (o.is_none()) return std::nullopt;
    return text_arg(o, what);
}

Element required_element(const py::handle& o, const char* what) {
    auto e = element_arg(o, what);
    if (!e) throw py::type_error(std::string(what) + " must be an Element");
    return *e;
}

Handle handle_arg(const py::handle& o) { return pellix::bindings::optional_handle(o).value_or(0); }

py::object opt_text(const std::optional<Text>& t) { return t ? py::object(to_py_str(*t)) : py::none(); }
py::object opt_key(const std::optional<std::string>& k) { return k ? py::object(py::str(*k)) : py::none(); }

py::object reply_result(const iw::ReplyOutcome& out) { return py::bool_(out.sent); }

// The module's mapping of cached input boxes (window handle -> element), read through the core
// cache with the GIL released.
struct EditCacheView {};

void bind_functions(py::module_& m) {
    m.def("_hash_text", [](py::object s) { return iw::hash_text(text_arg(s, "s")); }, py::arg("s"));
    m.def(
        "_echo_token_for_send",
        [](py::object mode, py::object content) {
            return to_py_str(iw::echo_token_for_send(text_arg(mode, "mode"), text_arg(content, "content")));
        },
        py::kw_only(), py::arg("mode"), py::arg("content"));
    m.def(
        "_echo_token_for_incoming",
        [](py::object mtype, py::object text, py::object file_name) {
            auto t = pellix::bindings::inbox_watch::message_type(mtype);
            const Text body = text_arg(text, "text");
            const auto name = optional_text_arg(file_name, "file_name");
            // Any type but IMAGE and FILE takes the text's token.
            return to_py_str(iw::echo_token_for_incoming(t.value_or(iw::MessageType::TEXT), body, name));
        },
        py::arg("mtype"), py::kw_only(), py::arg("text"), py::arg("file_name"));
    m.def(
        "_boundary_key",
        [](py::object item) {
            auto e = element_arg(item, "item");
            return opt_key(nogil([&] { return iw::boundary_key(e); }));
        },
        py::arg("item"));
    m.def(
        "_get_full_uia_text",
        [](py::object item) {
            auto e = element_arg(item, "item");
            return to_py_str(nogil([&] { return iw::get_full_uia_text(e); }));
        },
        py::arg("item"));
    m.def(
        "_extract_file_name",
        [](py::object item, py::object raw_text) {
            auto e = element_arg(item, "item");
            auto raw = optional_text_arg(raw_text, "raw_text");
            return opt_text(nogil([&] { return iw::extract_file_name(e, raw); }));
        },
        py::arg("item"), py::arg("raw_text") = py::none());
    // What the item says as a listener reads it (its kind, its whole text or file name), the one
    // rule by which a reader that hands a chat over and the one that takes it find a message
    // again; None when nothing could be read. An item that cannot be read raises. `raw_text`: its
    // text as extract_text_deep read it, when the caller has it already.
    m.def(
        "_message_content",
        [](py::object item, py::object raw_text) -> py::object {
            auto e = required_element(item, "item");
            auto raw = optional_text_arg(raw_text, "raw_text");
            auto c = nogil([&] { return iw::content_of(iw::read_item(e, raw)); });
            return c ? py::object(pellix::bindings::inbox_watch::message_content_py(*c)) : py::none();
        },
        py::arg("item"), py::arg("raw_text") = py::none());
    m.def(
        "_find_chat_edit",
        [](py::object win, py::object hwnd) -> py::object {
            auto w = required_element(win, "win");
            const Handle h = handle_arg(hwnd);
            auto found = nogil([&] { return iw::find_chat_edit(w, h); });
            return found ? py::cast(*found) : py::none();
        },
        py::arg("win"), py::arg("hwnd"));
    m.def(
        "_read_box",
        [](py::object edit) {
            auto e = required_element(edit, "edit");
            return opt_text(nogil([&] { return iw::read_box(e); }));
        },
        py::arg("edit"));
    m.def(
        "_wait_box_cleared",
        [](py::object edit, py::object timeout) -> py::object {
            auto e = required_element(edit, "edit");
            const double t = pellix::bindings::python_float(timeout);
            auto r = nogil([&] { return iw::wait_box_cleared(e, t); });
            return r ? py::object(py::bool_(*r)) : py::none();
        },
        py::arg("edit"), py::arg("timeout"));
    m.def(
        "_post_enter",
        [](py::object edit, py::object hwnd) {
            auto e = required_element(edit, "edit");
            const Handle h = handle_arg(hwnd);
            return nogil([&] { return iw::post_enter(e, h); });
        },
        py::arg("edit"), py::arg("hwnd"));
    m.def(
        "_send_text_fast",
        [](py::object win, py::object edit, py::object hwnd, py::object content, py::object title) {
            auto w = required_element(win, "win");
            auto e = required_element(edit, "edit");
            const Handle h = handle_arg(hwnd);
            const Text c = text_arg(content, "content");
            const std::optional<Text> t = optional_text_arg(title, "title");
            return reply_result(nogil([&] { return iw::send_text_fast(w, e, h, c, t); }));
        },
        py::arg("win"), py::arg("edit"), py::arg("hwnd"), py::arg("content"), py::kw_only(), py::arg("title") = py::none());
    m.def(
        "_reply_enter_only",
        [](py::object win, py::object content, py::object mode) {
            auto w = element_arg(win, "win");
            std::optional<Text> c;
            if (py::isinstance<py::str>(content)) c = text_from_py(content);
            const Text md = text_arg(mode, "mode");
            return reply_result(nogil([&] { return iw::reply_enter_only(w, c, md); }));
        },
        py::arg("win"), py::arg("content"), py::kw_only(), py::arg("mode") = "text");

    py::class_<EditCacheView>(m, "_EditCache", py::module_local())
        .def("__len__", [](EditCacheView&) { return nogil([] { return iw::edit_cache().entries(); }).size(); })
        .def("__contains__",
             [](EditCacheView&, py::object key) {
                 if (!py::isinstance<py::int_>(key)) return false;
                 const Handle h = handle_arg(key);
                 return nogil([&] { return iw::edit_cache().find(h); }).has_value();
             })
        .def("__getitem__",
             [](EditCacheView&, py::object key) {
                 std::optional<Element> e;
                 if (py::isinstance<py::int_>(key)) {
                     const Handle h = handle_arg(key);
                     e = nogil([&] { return iw::edit_cache().find(h); });
                 }
                 if (!e) throw py::key_error(py::repr(key).cast<std::string>());
                 return *e;
             })
        .def("__delitem__",
             [](EditCacheView&, py::object key) {
                 const Handle h = handle_arg(key);
                 nogil([&] { iw::edit_cache().erase(h); });
             })
        .def("keys",
             [](EditCacheView&) {
                 py::list out;
                 for (const auto& [h, e] : nogil([] { return iw::edit_cache().entries(); })) out.append(py::int_(h));
                 return out;
             })
        .def("clear", [](EditCacheView&) { nogil([] { iw::edit_cache().clear(); }); });
    m.attr("_EDIT_CACHE") = py::cast(EditCacheView{});
}

void bind_constants(py::module_& m) {
    m.attr("POLL_SEC") = iw::POLL_SEC;
    m.attr("TARGET_WIN_WIDTH") = iw::TARGET_WIN_WIDTH;
    m.attr("OPEN_STABILIZE_TRY") = iw::OPEN_STABILIZE_TRY;
    m.attr("ECHO_TTL_TEXT_SEC") = iw::ECHO_TTL_TEXT_SEC;
    m.attr("ECHO_TTL_IMAGE_SEC") = iw::ECHO_TTL_IMAGE_SEC;
    m.attr("ECHO_TTL_FILE_SEC") = iw::ECHO_TTL_FILE_SEC;
    m.attr("BACKFILL_AFTER_REPLY_MAX_SCAN") = iw::BACKFILL_AFTER_REPLY_MAX_SCAN;
    m.attr("EMIT_SYSTEM_MESSAGES") = iw::EMIT_SYSTEM_MESSAGES;
    m.attr("BASE_X_RATIO") = iw::BASE_X_RATIO;
    m.attr("STEP_X_RATIO") = iw::STEP_X_RATIO;
    m.attr("IMG_Y_RATIO") = iw::IMG_Y_RATIO;
    m.attr("FILE_Y_RATIO") = iw::FILE_Y_RATIO;
    m.attr("AUTO_SAVE_MAX_TRY") = iw::AUTO_SAVE_MAX_TRY;
    m.attr("AUTO_SAVE_COPY_TIMEOUT") = iw::AUTO_SAVE_COPY_TIMEOUT;
    m.attr("WM_KEYDOWN") = iw::WM_KEYDOWN;
    m.attr("WM_KEYUP") = iw::WM_KEYUP;
    m.attr("VK_RETURN") = iw::VK_RETURN;
}

}  // namespace

PYBIND11_MODULE(inbox_watch, m) {
    using namespace pellix::bindings::inbox_watch;
    pellix::bindings::import_platform();
    m.doc() = "Message listeners: polling threads over chat pop-outs, echo suppression, replies";
    // The deliverables the listeners call, loaded with this module.
    for (const char* used : {"pellix.infra.uia.deskkit", "pellix.infra.uia.copytray", "pellix.infra.uia.driver",
                             "pellix.infra.uia.convo_seek", "pellix.infra.uia.bubble_text",
                             "pellix.infra.uia.popout_kit", "pellix.infra.uia.poster_probe",
                             "pellix.infra.uia.item_chores", "pellix.infra.uia.message"})
        py::module_::import(used);
    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(iw::MODULE_NAME);
    m.attr("MessageType") = py::module_::import("pellix.infra.uia.bubble_text").attr("MessageType");
    bind_constants(m);
    bind_functions(m);
    bind_listener(m);
    bind_chat_handle(m);
    bind_batch_manager(m);
    bind_place(m);
    iw::register_exit_hook();
}
