// pellix.infra.uia.inbox_watch: ChatWnd, the per-chat handle of batch listening. Compared and
// hashed by identity (the defaults of a class without __eq__); its text form shows the title only.
#include <memory>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/inbox_watch/parts.h"
#include "core/inbox_watch/chatwnd.h"
#include "host/pyobject_py.h"

namespace pellix::bindings::inbox_watch {

namespace {

using core::inbox_watch::ChatWnd;

py::object result(const std::optional<host::Object>& r) { return r ? host::unwrap(*r) : py::bool_(false); }

template <class Op>
py::object reply_with(ChatWnd& h, py::object arg, Op op) {
    host::Object a = host::wrap(arg);
    auto r = nogil([&] { return (h.*op)(a); });
    return result(r);
}

}  // namespace

void bind_chat_handle(py::module_& m) {
    using Field = host::Object (ChatWnd::*)() const;
    using Setter = void (ChatWnd::*)(host::Object);
    auto field = [](Field get, Setter set) {
        return std::make_pair(
            py::cpp_function([get](ChatWnd& h) { return host::unwrap(nogil([&] { return (h.*get)(); })); }),
            py::cpp_function([set](ChatWnd& h, py::object v) {
                host::Object o = host::wrap(v);
                nogil([&] { (h.*set)(std::move(o)); });
            }));
    };
    py::class_<ChatWnd, std::shared_ptr<ChatWnd>> cls(m, "ChatWnd", collected<ChatWnd>(),
                                                      "The per-chat handle of batch listening.");
    cls.def(py::init([](py::object title, py::object reply_fn, py::object lock) {
                host::Object t = host::wrap(title), f = host::wrap(reply_fn), l = host::wrap(lock);
                return nogil([&] { return std::make_shared<ChatWnd>(std::move(t), std::move(f), std::move(l)); });
            }),
            py::arg("title"), py::arg("_reply_fn") = py::none(), py::arg("_lock") = py::none());
    for (auto [name, get, set] : {std::make_tuple("title", &ChatWnd::title, &ChatWnd::set_title),
                                  std::make_tuple("_reply_fn", &ChatWnd::reply_fn, &ChatWnd::set_reply_fn),
                                  std::make_tuple("_lock", &ChatWnd::lock, &ChatWnd::set_lock)}) {
        auto [getter, setter] = field(get, set);
        cls.def_property(name, getter, setter);
    }
    cls.def(
           "_update_reply_fn",
           [](ChatWnd& h, py::object fn) {
               host::Object f = host::wrap(fn);
               nogil([&] { h.update_reply_fn(f); });
           },
           py::arg("fn"))
        .def("reply", [](ChatWnd& h, py::object text) { return reply_with(h, text, &ChatWnd::reply); },
             py::arg("text"), "Send `text` into the chat; the reply function's result, or False.")
        // Through the handle's own `reply`, so that a subclass's reply serves both names.
        .def("reply_text", [](py::object self, py::object text) { return self.attr("reply")(text); },
             py::arg("text"), "The same as reply.")
        .def("reply_file", [](ChatWnd& h, py::object path) { return reply_with(h, path, &ChatWnd::reply_file); },
             py::arg("file_path"), "Send the file at `file_path` into the chat.")
        .def("reply_image", [](ChatWnd& h, py::object path) { return reply_with(h, path, &ChatWnd::reply_image); },
             py::arg("image_path"), "Send the picture at `image_path` into the chat.")
        .def("__repr__", [](ChatWnd& h) {
            py::object title = host::unwrap(nogil([&] { return h.title(); }));
            return py::str("ChatWnd(title={!r})").format(title);
        });
    give_text_signatures(cls);
}

}  // namespace pellix::bindings::inbox_watch
