// pellix.infra.uia.inbox_watch: MultiChatManager, the batch listening manager, and its message
// handler: a callable with a real __signature__ (group, msg, reply_callable=None), so that each
// listener, which counts its callback's parameters, hands it the reply function.
#include <memory>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/inbox_watch/parts.h"
#include "core/inbox_watch/batch.h"
#include "host/pyobject_py.h"

namespace pellix::bindings::inbox_watch {

namespace {

using core::inbox_watch::MultiChatManager;
using Manager = std::shared_ptr<MultiChatManager>;

// The handler holds its manager weakly (the manager holds the listeners, which hold the handler,
// and a shared C++ pointer is nothing the cycle collector could account for). What keeps a manager alive
// while its listeners run is the listener itself (start_all hands each one the manager to keep
// until its run ends), so a caller may drop a running manager, and a stopped one goes with its
// last reference.
struct BatchHandler {
    std::weak_ptr<MultiChatManager> manager;
};

host::Object in(const py::handle& o) { return host::wrap(o); }

py::dict dict_of(const std::vector<std::pair<host::Object, host::Object>>& entries) {
    py::dict d;
    for (const auto& [k, v] : entries) d[host::unwrap(k)] = host::unwrap(v);
    return d;
}

py::dict queue_dict(const std::vector<std::pair<host::Object, std::vector<host::Object>>>& entries) {
    py::dict d;
    for (const auto& [handle, messages] : entries) {
        py::list l;
        for (const auto& msg : messages) l.append(host::unwrap(msg));
        d[host::unwrap(handle)] = l;
    }
    return d;
}

void bind_handler(py::module_& m) {
    py::object sig = python_signature({{"group", py::object()}, {"msg", py::object()}, {"reply_callable", py::none()}});
    py::class_<BatchHandler>(m, "_BatchMessageHandler", py::module_local())
        .def(
            "__call__",
            [](BatchHandler& h, py::object group, py::object msg, py::object reply_callable) {
                Manager mgr = h.manager.lock();
                if (!mgr) return;
                host::Object g = in(group), ms = in(msg), r = in(reply_callable);
                nogil([&] { mgr->on_message_from_listener(g, ms, r); });
            },
            py::arg("group"), py::arg("msg"), py::arg("reply_callable") = py::none())
        .def_property_readonly("__signature__", [sig](BatchHandler&) { return sig; })
        .def("__repr__", [](BatchHandler&) { return std::string("<message handler of a MultiChatManager>"); });
}

MultiChatManager::Settings settings(py::object need_nickname, py::object poll_sec, py::object auto_save_image,
                                    py::object auto_save_file, py::object save_base_dir, py::object file_ready_tries,
                                    py::object file_ready_interval) {
    return {in(need_nickname),  in(poll_sec),         in(auto_save_image),    in(auto_save_file),
            in(save_base_dir),  in(file_ready_tries), in(file_ready_interval)};
}

}  // namespace

void bind_batch_manager(py::module_& m) {
    bind_handler(m);
    py::class_<MultiChatManager, Manager> cls(
        m, "MultiChatManager", py::dynamic_attr(),
        collected<MultiChatManager>(),
        "Listens to many pop-out chats and queues their messages per chat.");
    cls.def(py::init([](py::object titles, py::object on_message, py::object driver, py::object need_nickname,
                        py::object poll_sec, py::object auto_save_image, py::object auto_save_file,
                        py::object save_base_dir) {
                // None: messages are only queued; anything else is called with each of them.
                if (!on_message.is_none() && !PyCallable_Check(on_message.ptr()))
                    throw py::type_error("on_message must be callable or None, not " +
                                         py::repr(on_message).cast<std::string>());
                host::Object cb = in(on_message);
                if (!on_message.is_none() && !nogil([&] { return core::inbox_watch::callback_fits(cb); }))
                    throw py::type_error("on_message cannot take the arguments a listener gives it (title, msg[, reply]): " +
                                         py::repr(on_message).cast<std::string>());
                host::Object d = in(driver), nick = in(need_nickname), poll = in(poll_sec),
                             img = in(auto_save_image), file = in(auto_save_file), base = in(save_base_dir);
                Manager mgr = nogil([&] { return std::make_shared<MultiChatManager>(cb, d, nick, poll, img, file, base); });
                mgr->set_handler(in(py::cast(BatchHandler{mgr})));
                host::Object t = in(titles);
                MultiChatManager::Settings s{nick, poll, {}, {}, {}, {}, {}};
                nogil([&] { mgr->add_listens(t, s); });
                return mgr;
            }),
            py::arg("titles"), py::arg("on_message") = py::none(), py::kw_only(), py::arg("driver"),
            py::arg("need_nickname") = true, py::arg("poll_sec") = core::inbox_watch::POLL_SEC,
            py::arg("auto_save_image") = false, py::arg("auto_save_file") = false,
            py::arg("save_base_dir") = py::none());
    cls.def(
        "add_listens",
        [](MultiChatManager& mgr, py::object titles, py::object need_nickname, py::object poll_sec,
           py::object auto_save_image, py::object auto_save_file, py::object save_base_dir, py::object file_ready_tries,
           py::object file_ready_interval) {
            host::Object t = in(titles);
            auto s = settings(need_nickname, poll_sec, auto_save_image, auto_save_file, save_base_dir, file_ready_tries,
                              file_ready_interval);
            nogil([&] { mgr.add_listens(t, s); });
        },
        py::arg("titles"), py::kw_only(), py::arg("need_nickname") = py::none(), py::arg("poll_sec") = py::none(),
        py::arg("auto_save_image") = py::none(), py::arg("auto_save_file") = py::none(),
        py::arg("save_base_dir") = py::none(), py::arg("file_ready_tries") = py::none(),
        py::arg("file_ready_interval") = py::none(),
        "Add an unstarted listener and a chat handle for each title not held yet.");
    cls.def_property_readonly("_on_message_from_listener",
                              [](MultiChatManager& mgr) { return host::unwrap(mgr.handler()); });
    cls.def(
        "start_all",
        [](py::object self) {
            MultiChatManager& mgr = self.cast<MultiChatManager&>();
            host::Object keeper = in(self);
            nogil([&] { mgr.start_all(keeper); });
        },
        "Start every listener that is not running; each keeps the manager alive until it ends.");
    cls.def(
        "stop_all",
        [](MultiChatManager& mgr, py::object join, py::object timeout) {
            host::Value j = in(join).value(), t = in(timeout).value();
            nogil([&] { mgr.stop_all(j, t); });
        },
        py::kw_only(), py::arg("join") = true, py::arg("timeout") = 1.5,
        "Ask every listener to stop; with join, wait at most timeout for each one still alive.");
    cls.def("alive", [](MultiChatManager& mgr) {
        auto entries = nogil([&] { return mgr.alive(); });
        py::dict d;
        for (const auto& [title, alive] : entries) d[host::unwrap(title)] = py::bool_(alive);
        return d;
    }, "Whether each title's listener runs now.");
    cls.def(
        "get_listen_messages",
        [](MultiChatManager& mgr, py::object clear) {
            const bool c = py::bool_(clear);
            return queue_dict(nogil([&] { return mgr.get_listen_messages(c); }));
        },
        py::kw_only(), py::arg("clear") = true, "The queued messages per chat handle, oldest first.");
    cls.def(
        "get_chat_wnd",
        [](MultiChatManager& mgr, py::object title) {
            host::Object t = in(title);
            return host::unwrap(nogil([&] { return mgr.get_chat_wnd(t); }));
        },
        py::arg("title"), "The title's chat handle, or None.");
    // The fields, read whole.
    cls.def_property_readonly("_listeners", [](MultiChatManager& mgr) { return dict_of(nogil([&] { return mgr.listeners(); })); })
        .def_property_readonly("_chat_wnd_by_title",
                               [](MultiChatManager& mgr) { return dict_of(nogil([&] { return mgr.chat_wnd_by_title(); })); })
        .def_property_readonly("_msg_queue", [](MultiChatManager& mgr) { return queue_dict(nogil([&] { return mgr.msg_queue(); })); })
        .def_property_readonly("_lock", [](MultiChatManager& mgr) { return &mgr.lock(); }, py::return_value_policy::reference_internal)
        .def_property_readonly("_need_nickname_default", &MultiChatManager::need_nickname_default)
        .def_property_readonly("_poll_sec_default", [](MultiChatManager& mgr) { return host::unwrap(mgr.poll_sec_default()); })
        .def_property_readonly("_driver", [](MultiChatManager& mgr) { return host::unwrap(mgr.driver()); })
        .def_property_readonly("_auto_save_image_default", &MultiChatManager::auto_save_image_default)
        .def_property_readonly("_auto_save_file_default", &MultiChatManager::auto_save_file_default)
        .def_property_readonly("_save_base_dir_default", [](MultiChatManager& mgr) { return host::unwrap(mgr.save_base_dir_default()); })
        .def_property_readonly("_user_cb", [](MultiChatManager& mgr) { return host::unwrap(mgr.user_cb()); })
        .def_property_readonly("_user_cb_param_count", &MultiChatManager::user_cb_param_count);
    give_text_signatures(cls);
}

}  // namespace pellix::bindings::inbox_watch
