// pellix.wechat: the facade Wechat. Thin: argument hand-over, the GIL, and the Python faces that
// callers and the outside watcher see (the method guard, the watcher callback, real signatures);
// the logic is in core/wechat*.
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/wechat/parts.h"
#include "core/wechat/wechat.h"
#include "host/pyobject_py.h"

namespace py = pybind11;
namespace fw = pellix::core::wechat;
namespace host = pellix::host;
using pellix::bindings::nogil;
using pellix::bindings::signature;

namespace {

using namespace pellix::bindings::wechat;

// The names the facade binds when it is loaded; loading fails when one cannot be bound.
void bind_used_names(py::module_& m) {
    struct Used {
        const char* module;
        std::vector<const char*> names;
    };
    const std::vector<Used> used = {
        {"pellix.infra.uia.driver", {"WeChatDriver"}},
        {"pellix.infra.uia.inbox_watch", {"ChatWindowListener", "MultiChatManager", "ChatWnd"}},
        {"pellix.infra.uia.message", {"ChatMessage"}},
        {"pellix.infra.uia.newmessage", {"WeixinNewMessage"}},
        {"pellix.infra.uia.send_gate", {"SEND_GATE", "wait_send_interval", "mark_send_done"}},
        {"pellix.logger", {"get_logger"}},
    };
    for (const auto& u : used) {
        py::module_ owner = py::module_::import(u.module);
        for (const char* name : u.names) m.attr(name) = owner.attr(name);
    }
    m.attr("logger") = m.attr("get_logger")(fw::MODULE_NAME);
}

// OnNewMessageCallback and OnGlobalNewMessageCallback, as typing.Callable types.
void bind_callback_types(py::module_& m) {
    py::module_ typing = py::module_::import("typing");
    py::object Callable = typing.attr("Callable");
    py::object str = py::module_::import("builtins").attr("str");
    py::object boolean = py::module_::import("builtins").attr("bool");
    py::object none = py::type::of(py::none());
    py::list reply_args;
    reply_args.append(str);
    reply_args.append(str);
    py::object reply_type = Callable[py::make_tuple(reply_args, boolean)];
    py::list on_new_args;
    on_new_args.append(str);
    on_new_args.append(m.attr("ChatMessage"));
    on_new_args.append(reply_type);
    m.attr("OnNewMessageCallback") = Callable[py::make_tuple(on_new_args, none)];
    py::list global_args;
    global_args.append(typing.attr("Any"));
    global_args.append(typing.attr("List")[m.attr("ChatMessage")]);
    m.attr("OnGlobalNewMessageCallback") = Callable[py::make_tuple(global_args, none)];
}

// The callback that get_new_message hands to its watcher: it holds the caller's on_new only.
struct NewMessageHandler {
    py::object on_new;
    ~NewMessageHandler() { pellix::bindings::drop_held(on_new); }
};

void traverse_handler(const NewMessageHandler& h, pellix::bindings::HeldVisitor& visit) { visit(h.on_new); }
void clear_handler(NewMessageHandler& h) { pellix::bindings::drop_held(h.on_new); }

void bind_new_message_handler(py::module_& m) {
    py::object sig = signature({{"chatwnd"}, {"msgs"}});
    py::class_<NewMessageHandler>(m, "_NewMessageHandler",
                                  pellix::bindings::collected<NewMessageHandler, &traverse_handler, &clear_handler>())
        .def(py::init([](py::object on_new) { return NewMessageHandler{std::move(on_new)}; }), py::arg("on_new"))
        .def(
            "__call__",
            [](NewMessageHandler& h, py::object chatwnd, py::object msgs) {
                host::Object fn = host::wrap(h.on_new), c = host::wrap(chatwnd), ms = host::wrap(msgs);
                nogil([&] { fw::forward_new_messages(fn, c, ms); });
            },
            py::arg("chatwnd"), py::arg("msgs"))
        .def_readonly("on_new", &NewMessageHandler::on_new)
        .def_property_readonly("__signature__", [sig](NewMessageHandler&) { return sig; })
        .def("__repr__", [](NewMessageHandler& h) { return "<_handle for " + py::repr(h.on_new).cast<std::string>() + ">"; });
}

}  // namespace

PYBIND11_MODULE(wechat, m) {
    pellix::bindings::import_platform();
    m.doc() = "the facade Wechat: sends, pop-outs, listeners and session-list watching";
    // Documentation without pybind11's signature line, which inspect does not read: the facade's
    // methods carry text signatures (give_text_signatures).
    py::options options;
    options.disable_function_signatures();
    bind_used_names(m);
    bind_callback_types(m);
    bind_new_message_handler(m);
    bind_guard(m);
    bind_facade(m);
}
