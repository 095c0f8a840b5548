// pellix.infra.uia.item_chores: saving the clipboard into the media folder and the item actions
// object DefaultItemChores. Argument conversion and GIL hand-over only; the logic is in
// core/item_chores. DefaultItemChores is a plain class deriving from the outside module's
// MessageAction (its constructor is not called); its fields are ordinary attributes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/item_chores/args.h"
#include "bindings/signature.h"

namespace py = pybind11;
namespace ic = pellix::core::item_chores;
namespace arg = pellix::bindings::popout_args;
namespace ica = pellix::bindings::item_chores_args;
using pellix::bindings::give_text_signatures;
using pellix::bindings::nogil;
using pellix::bindings::to_py_str;
using pellix::platform::Element;
using pellix::platform::Text;

namespace {

py::list str_list(const std::vector<Text>& texts) {
    py::list out;
    for (const auto& t : texts) out.append(to_py_str(t));
    return out;
}

// `fn` as a method of a plain class: bound to the instance like a function defined in the class.
void set_method(py::object& cls, const char* name, const py::cpp_function& fn) {
    py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
    if (!method) throw py::error_already_set();
    cls.attr(name) = method;
}

py::object element_or_none(const std::optional<Element>& e) { return e ? py::cast(*e) : py::none(); }

void bind_functions(py::module_& m) {
    m.def(
        "save_from_clipboard_to_weixin_file",
        [](py::object base_dir, py::object prefix, py::object max_retry, py::object retry_delay) {
            auto base = ica::folder(base_dir);
            const int named = PyObject_IsTrue(prefix.ptr());   // `prefix or "img"`
            if (named < 0) throw py::error_already_set();
            const Text pre = named ? pellix::bindings::text_from_py(py::str(prefix)) : Text();
            auto reads = arg::integer(max_retry);
            auto delay = arg::real(retry_delay);
            return str_list(nogil([&] { return ic::save_from_clipboard_to_weixin_file(base, pre, reads, delay); }));
        },
        py::kw_only(), py::arg("base_dir") = py::none(), py::arg("prefix") = "", py::arg("max_retry") = 10,
        py::arg("retry_delay") = 0.1,
        "Save the picture or the files on the clipboard into <base_dir>/weixin_file; the saved paths.");
    m.def(
        "_ensure_weixin_file_dir",
        [](py::object base_dir) {
            auto base = ica::folder(base_dir);
            return to_py_str(nogil([&] { return ic::ensure_weixin_file_dir(base); }));
        },
        py::arg("base_dir") = py::none());
    m.def(
        "_find_same_node_in_window_by_runtime_id",
        [](py::object win, py::object target_node, py::object max_nodes) {
            auto w = pellix::bindings::as_element(win);
            auto target = pellix::bindings::as_element(target_node);
            const long long cap = static_cast<long long>(pellix::bindings::walk_budget(max_nodes));
            return element_or_none(nogil([&] { return ic::find_same_node_in_window_by_runtime_id(w, target, cap); }));
        },
        py::arg("win"), py::arg("target_node"), py::arg("max_nodes") = 4000);
    m.def(
        "_has_wechat_xmenu_open",
        [](py::object max_nodes) {
            const long long cap = static_cast<long long>(pellix::bindings::walk_budget(max_nodes));
            return nogil([&] { return ic::has_wechat_xmenu_open(cap); });
        },
        py::arg("max_nodes") = 3000);
}

// The arguments after the record of save_image and save_file.
ic::SaveArgs save_args(py::object self, py::object item, py::object base_dir, py::object max_try, py::object retry_delay,
                       py::object x_ratio, py::object y_ratio) {
    ic::SaveArgs a;
    a.item = ica::candidate(item);
    a.base_dir = ica::folder(base_dir);
    a.own_base_dir = ica::folder(self.attr("_base_dir"));
    a.max_try = arg::integer(max_try);
    a.retry_delay = arg::real(retry_delay);
    a.x_ratio = arg::real(x_ratio);
    a.y_ratio = arg::real(y_ratio);
    return a;
}

using SaveFn = std::optional<Text> (*)(ic::PopoutLookup&, ic::Record&, const ic::SaveArgs&);

void bind_save(py::object& cls, const char* name, SaveFn save, double x_ratio, const char* doc) {
    set_method(cls, name, py::cpp_function(
        [save](py::object self, py::object msg, py::object item, py::object base_dir, py::object max_try,
               py::object retry_delay, py::object x_ratio, py::object y_ratio) {
            ic::SaveArgs a = save_args(self, item, base_dir, max_try, retry_delay, x_ratio, y_ratio);
            ica::PyPopoutLookup popout(self);
            ica::PyRecord record(msg);
            return ica::optional_str(nogil([&] { return save(popout, record, a); }));
        },
        py::name(name), py::arg("self"), py::arg("msg"), py::arg("item") = py::none(),
        py::arg("base_dir") = py::none(), py::kw_only(), py::arg("max_try") = 3, py::arg("retry_delay") = 0.15,
        py::arg("x_ratio") = x_ratio, py::arg("y_ratio") = 0.18, py::doc(doc)));
}

void bind_forward(py::object& cls) {
    set_method(cls, "forward", py::cpp_function(
        [](py::object self, py::object msg, py::object to_contact, py::object additional_message, py::object item,
           py::object max_try, py::object retry_delay, py::object x_ratio, py::object y_ratio) {
            ic::ForwardArgs a;
            a.to_contact = ica::typed_text(to_contact);
            const int has_message = PyObject_IsTrue(additional_message.ptr());
            if (has_message < 0) throw py::error_already_set();
            a.has_message = has_message != 0;
            if (a.has_message) a.additional_message = ica::typed_text(additional_message);
            a.item = ica::candidate(item);
            a.max_try = arg::integer(max_try);
            a.retry_delay = arg::real(retry_delay);
            a.x_ratio = arg::real(x_ratio);
            a.y_ratio = arg::real(y_ratio);
            ica::PyPopoutLookup popout(self);
            ica::PyRecord record(msg);
            return nogil([&] { return ic::forward(popout, &record, a); });
        },
        py::name("forward"), py::arg("self"), py::arg("msg"), py::arg("to_contact"),
        py::arg("additional_message") = "", py::arg("item") = py::none(), py::kw_only(), py::arg("max_try") = 2,
        py::arg("retry_delay") = 0.06, py::arg("x_ratio") = 0.5, py::arg("y_ratio") = 0.5,
        py::doc("Forward the message to the chat named to_contact through the client's forward dialog, with an "
                "optional added message; true when the send was issued.")));
    set_method(cls, "_safe_esc", py::cpp_function(
        [](py::object, py::object tag, py::object dialog) {
            const Text t = tag.is_none() ? Text() : pellix::bindings::text_from_py(py::str(tag));
            auto d = pellix::bindings::as_element(dialog);
            nogil([&] { ic::safe_esc(t, d); });
        },
        py::name("_safe_esc"), py::arg("self"), py::arg("tag") = "", py::arg("dialog") = py::none()));
    set_method(cls, "_is_checkbox_selected", py::cpp_function(
        [](py::object, const Element& ctrl) -> py::object {
            auto state = nogil([&] { return ic::is_checkbox_selected(ctrl); });
            return state ? py::bool_(*state) : py::object(py::none());
        },
        py::name("_is_checkbox_selected"), py::arg("self"), py::arg("ctrl")));
}

void bind_item_steps(py::object& cls) {
    set_method(cls, "_resolve_node_from_item_or_msg", py::cpp_function(
        [](py::object self, py::object item, py::object msg) {
            auto c = ica::candidate(item);
            ica::PyPopoutLookup popout(self);
            ica::PyRecord record(msg);
            return element_or_none(nogil([&] { return ic::resolve_node_from_item_or_msg(popout, c, &record); }));
        },
        py::name("_resolve_node_from_item_or_msg"), py::arg("self"), py::arg("item"), py::arg("msg") = py::none()));
    set_method(cls, "_resolve_node", py::cpp_function(
        [](py::object self, py::object item) {
            auto c = ica::candidate(item);
            ica::PyPopoutLookup popout(self);
            return element_or_none(nogil([&] { return ic::resolve_node(popout, c); }));
        },
        py::name("_resolve_node"), py::arg("self"), py::arg("item")));
    set_method(cls, "_prepare_for_context_menu", py::cpp_function(
        [](py::object self, const Element& node) {
            ica::PyPopoutLookup popout(self);
            nogil([&] { ic::prepare_for_context_menu(popout, node); });
        },
        py::name("_prepare_for_context_menu"), py::arg("self"), py::arg("node")));
}

py::object make_class(py::module_& m) {
    py::object base = py::module_::import("pellix.infra.uia.message").attr("MessageAction");
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__doc__"] = "The actions bound to one message record: save its picture or file, forward it.";
    py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "DefaultItemChores", py::make_tuple(base), ns);
    // named by its class: pybind11 takes a function named "__init__" for a constructor of its own types
    set_method(cls, "__init__", py::cpp_function(
        [](py::object self, py::object driver, py::object title, py::object base_dir) {
            self.attr("_driver") = driver;
            self.attr("_title") = title;
            self.attr("_base_dir") = base_dir;
        },
        py::name("DefaultItemChores.__init__"), py::arg("self"), py::arg("driver"), py::arg("title"), py::arg("base_dir") = py::none()));
    bind_item_steps(cls);
    bind_save(cls, "save_image", &ic::save_image, 0.12,
              "Save the image message's picture into <base_dir>/weixin_file as PNG; the path, or None.");
    bind_save(cls, "save_file", &ic::save_file, 0.15,
              "Save the file message's file into <base_dir>/weixin_file; the path, or None.");
    bind_forward(cls);
    give_text_signatures(cls);
    pellix::bindings::give_class_signature(m, cls);
    return cls;
}

}  // namespace

PYBIND11_MODULE(item_chores, m) {
    pellix::bindings::import_platform();
    // The deliverables the item actions call, loaded with them.
    for (const char* used : {"pellix.infra.uia.driver", "pellix.infra.uia.popout_kit", "pellix.infra.uia.bubble_text",
                             "pellix.infra.uia.copytray", "pellix.infra.uia.deskkit"})
        py::module_::import(used);
    m.doc() = "Message item actions: saving images and files from the clipboard, forwarding a message";
    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(ic::MODULE_NAME);
    bind_functions(m);
    m.attr("DefaultItemChores") = make_class(m);
}
