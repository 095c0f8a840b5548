// pellix.wechat: the class Wechat over core::wechat::Facade. Arguments reach the core as the
// caller gave them (the core hands them on unchanged or converts them as the host would).
#include <memory>
#include <utility>
#include <vector>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/wechat/parts.h"
#include "core/wechat/wechat.h"
#include "host/pyobject_py.h"

namespace pellix::bindings::wechat {

namespace {

namespace fw = core::wechat;
using Facade = fw::Facade;
using FacadeClass = py::class_<Facade, std::shared_ptr<Facade>>;

host::Object in(const py::handle& o) { return host::wrap(o); }
py::object out(const host::Object& o) { return host::unwrap(o); }

fw::Facade::ListenOptions listen_options(py::object need_nickname, py::object poll_sec, py::object auto_save_image,
                                         py::object auto_save_file, py::object file_ready_tries,
                                         py::object file_ready_interval) {
    return {in(need_nickname), in(poll_sec),         in(auto_save_image),
            in(auto_save_file), in(file_ready_tries), in(file_ready_interval)};
}

// A field of the facade as a read-write attribute.
template <class Get, class Set>
void field(FacadeClass& cls, const char* name, Get get, Set set) {
    cls.def_property(
        name,
        [get](Facade& f) {
            host::Object v = nogil([&] { return get(f); });
            return out(v);
        },
        [set](Facade& f, py::object v) {
            host::Object o = in(v);
            nogil([&] { set(f, std::move(o)); });
        });
}

void bind_fields(FacadeClass& cls) {
    field(cls, "_driver", [](Facade& f) { return f.driver(); }, [](Facade& f, host::Object v) { f.set_driver(std::move(v)); });
    field(cls, "_multi_manager", [](Facade& f) { return f.multi_manager(); },
          [](Facade& f, host::Object v) { f.set_multi_manager(std::move(v)); });
    field(cls, "_newmsg_watcher", [](Facade& f) { return f.newmsg_watcher(); },
          [](Facade& f, host::Object v) { f.set_newmsg_watcher(std::move(v)); });
    // A new dict in the map's order on each read; assigning a mapping replaces the map.
    cls.def_property(
        "_single_listeners",
        [](Facade& f) {
            auto entries = nogil([&] { return f.single_listeners(); });
            py::dict d;
            for (const auto& [title, listener] : entries) d[out(title)] = out(listener);
            return d;
        },
        [](Facade& f, py::dict d) {
            std::vector<std::pair<host::Object, host::Object>> entries;
            for (auto item : d) entries.emplace_back(in(item.first), in(item.second));
            nogil([&] { f.set_single_listeners(std::move(entries)); });
        });
}

void bind_driver_operations(FacadeClass& cls) {
    cls.def("_ensure_driver", [](Facade& f) { return nogil([&] { return f.ensure_driver(); }); },
            "Create the driver when the facade has none; True when it holds one afterwards.");
    cls.def("is_logged_in", [](py::object self) {
                Facade& f = self.cast<Facade&>();
                host::Object me = in(self);
                return nogil([&] { return f.is_logged_in(me); });
            },
            "True when the facade holds a driver or can create one now.");
    cls.def("version", [](Facade&) { return out(nogil([] { return Facade::version(); })); },
            "The package's version, read at each call.");
}

void bind_sends(FacadeClass& cls) {
    cls.def(
        "send_message",
        [](py::object self, py::object target, py::object text, py::object wait_seconds) {
            Facade& f = self.cast<Facade&>();
            host::Object me = in(self), t = in(target), x = in(text), w = in(wait_seconds);
            return nogil([&] { return f.send_message(me, t, x, w); });
        },
        py::arg("target"), py::arg("text"), py::kw_only(), py::arg("wait_seconds") = fw::SEND_WAIT_SEC,
        "Send `text` to the chat whose title is `target` through the main window's search; True when it was "
        "seen to leave the input box. `wait_seconds` is how long the search may take to list the chat. A failed "
        "attempt that sent nothing is made again up to pellix.config.settings.send_retries times (default 0); "
        "settings.send_interval (default 0.0 s) paces the sends. Wrong arguments or settings (an empty title or text, "
        "a wait that is no number of seconds >= 0) give False and one line that names them, before the client is "
        "touched.");
    cls.def(
        "send_file",
        [](py::object self, py::object target, py::object file_path, py::object wait_seconds) {
            Facade& f = self.cast<Facade&>();
            host::Object me = in(self), t = in(target), p = in(file_path), w = in(wait_seconds);
            return nogil([&] { return f.send_file(me, t, p, w); });
        },
        py::arg("target"), py::arg("file_path"), py::kw_only(), py::arg("wait_seconds") = fw::SEND_WAIT_SEC,
        "Send the file at `file_path` (a str or os.PathLike) to the chat whose title is `target` (one attempt); "
        "True when it was seen to leave the input box. A missing file, a folder or an empty title gives False and one "
        "line, before the client is touched.");
    cls.def(
        "_notify_watcher_after_send",
        [](Facade& f, py::object target, py::object reply_kind, py::object reply_text, py::object basename) {
            host::Object t = in(target), k = in(reply_kind), x = in(reply_text), b = in(basename);
            nogil([&] { f.notify_watcher_after_send(t, k, x, b); });
        },
        py::arg("target"), py::kw_only(), py::arg("reply_kind") = "text", py::arg("reply_text") = py::none(),
        py::arg("reply_file_basename") = py::none(),
        "Tell the session-list watcher, if one runs, that the caller sent into `target`.");
}

void bind_popouts(FacadeClass& cls) {
    cls.def(
        "open_or_focus_child_window",
        [](Facade& f, py::object title) {
            host::Object t = in(title);
            return nogil([&] { return f.open_or_focus_child_window(t); });
        },
        py::arg("title"),
        "Make sure the chat `title` is open in a pop-out window of its own (opened from its session row, found "
        "through the search); True when it is. An empty title gives False and a warning.");
    cls.def(
        "close_chat_window",
        [](Facade& f, py::object title) {
            host::Object t = in(title);
            return nogil([&] { return f.close_chat_window(t); });
        },
        py::arg("title"),
        "Close the pop-out window of the chat `title`; True once it was seen gone, False when there is none or "
        "it is still there a second after the close was asked (a line says so).");
}

void bind_listening(FacadeClass& cls) {
    cls.def(
        "add_listen_chat",
        [](py::object self, py::object title, py::object on_new, py::object interval_sec, py::object need_nickname,
           py::object auto_save_image, py::object auto_save_file, py::object file_ready_tries,
           py::object file_ready_interval) {
            Facade& f = self.cast<Facade&>();
            host::Object me = in(self), t = in(title), cb = in(on_new);
            auto opts = listen_options(need_nickname, interval_sec, auto_save_image, auto_save_file, file_ready_tries,
                                       file_ready_interval);
            return nogil([&] { return f.add_listen_chat(me, t, cb, opts); });
        },
        py::arg("title"), py::arg("on_new"), py::kw_only(), py::arg("interval_sec") = fw::SINGLE_POLL_SEC,
        py::arg("need_nickname") = false, py::arg("auto_save_image") = false, py::arg("auto_save_file") = false,
        py::arg("file_ready_tries") = py::none(), py::arg("file_ready_interval") = py::none(),
        "Open the chat `title` in a pop-out and listen to it on a thread of its own; True when the listener "
        "was started (what arrives from then on is new to it). For each new message the listener calls "
        "on_new(title, msg, reply): the chat's title, the ChatMessage, and the reply function "
        "reply(content, mode='text') -> bool, which sends content into the pop-out as text, or as the file or "
        "picture at that path with mode 'file' or 'image'. An on_new that declares two parameters is called "
        "without the reply function.\n\n"
        "interval_sec: seconds between two reads of the chat (0 or less: 0.15). need_nickname: resolve each "
        "message's sender (msg.sender) and leave out the caller's own messages. auto_save_image, auto_save_file: "
        "save received pictures and files under ./weixin_file (msg.file_path). file_ready_tries, "
        "file_ready_interval: how often and how long apart a file's download is checked before it is saved "
        "(None: settings.file_ready_tries, default 5, and settings.file_ready_interval, default 1.0 s).\n\n"
        "A second call for the same title replaces its listener. Wrong input (an empty title, an on_new that cannot "
        "be called as above, an interval that is no number) gives False and one line, before anything is opened.");
    cls.def(
        "add_listens",
        [](Facade& f, py::object titles, py::object need_nickname, py::object poll_sec, py::object auto_save_image,
           py::object auto_save_file, py::object file_ready_tries, py::object file_ready_interval) {
            host::Object t = in(titles);
            auto opts = listen_options(need_nickname, poll_sec, auto_save_image, auto_save_file, file_ready_tries,
                                       file_ready_interval);
            nogil([&] { f.add_listens(t, opts); });
        },
        py::arg("titles"), py::kw_only(), py::arg("need_nickname") = true, py::arg("poll_sec") = fw::BATCH_POLL_SEC,
        py::arg("auto_save_image") = false, py::arg("auto_save_file") = false,
        py::arg("file_ready_tries") = py::none(), py::arg("file_ready_interval") = py::none(),
        "Open the chats (a list of titles, or one title) in pop-outs and add them to batch listening; "
        "their listeners start with start_listen, and their messages wait in queues that "
        "get_listen_messages() empties, keyed by each chat's handle (a ChatWnd: its title, and "
        "reply/reply_text/reply_file/reply_image). The options are add_listen_chat's, poll_sec being its "
        "interval_sec. A chat already in the batch keeps its listener. Returns None; empty or unopened "
        "titles are skipped with a line each.");
    cls.def("start_listen", [](Facade& f) { nogil([&] { f.start_listen(); }); },
            "Start the listeners that never ran (those add_listens added). One that has ended (its window "
            "closed, or stopped) is not started again: it is left with a warning, and its chat needs "
            "add_listen_chat again.");
    cls.def(
        "stop_listen",
        [](Facade& f, py::object title, py::object join, py::object timeout) {
            host::Object t = in(title);
            host::Value j = host::wrap(join).value(), to = host::wrap(timeout).value();
            nogil([&] { f.stop_listen(t, j, to); });
        },
        py::arg("title") = py::none(), py::kw_only(), py::arg("join") = true, py::arg("timeout") = fw::STOP_TIMEOUT_SEC,
        "Stop the listener that add_listen_chat made for `title`; without a title (or with ''), every listener, "
        "single and batch. With join, wait at most `timeout` seconds for each thread. A title without such a "
        "listener changes nothing and says so in a warning.");
    cls.def(
        "get_listen_messages",
        [](Facade& f, py::object clear) {
            host::Object c = in(clear);
            return out(nogil([&] { return f.get_listen_messages(c); }));
        },
        py::arg("clear") = true,
        "The batch messages queued since the last call: {ChatWnd: [ChatMessage, ...]}, oldest first; with "
        "clear, the queues are emptied.");
    cls.def(
        "get_listen_message",
        [](py::object self, py::object clear) {
            Facade& f = self.cast<Facade&>();
            host::Object me = in(self), c = in(clear);
            return out(nogil([&] { return f.get_listen_message(me, c); }));
        },
        py::arg("clear") = true,
        "As get_listen_messages, keyed by each chat's title: {title: [ChatMessage, ...]}.");
    cls.def("shutdown", [](py::object self) {
                Facade& f = self.cast<Facade&>();
                host::Object me = in(self);
                nogil([&] { f.shutdown(me); });
            },
            "Stop every listener (single and batch) and the session-list watcher this object started, wait "
            "for their threads, and shut the driver down; the facade stays usable and keeps its driver. "
            "Harmless twice.");
}

void bind_watching(FacadeClass& cls) {
    cls.def(
        "get_new_message",
        [](Facade& f, py::object on_new, py::object interval_sec, py::object need_nickname, py::object auto_save_image,
           py::object auto_save_file, py::object include_muted, py::object file_ready_tries,
           py::object file_ready_interval) {
            host::Object cb = in(on_new);
            Facade::WatchOptions opts{in(interval_sec),   in(need_nickname),    in(auto_save_image),
                                      in(auto_save_file), in(include_muted),    in(file_ready_tries),
                                      in(file_ready_interval)};
            return nogil([&] { return f.get_new_message(cb, opts); });
        },
        py::arg("on_new"), py::kw_only(), py::arg("interval_sec") = fw::WATCH_INTERVAL_SEC,
        py::arg("need_nickname") = false, py::arg("auto_save_image") = false, py::arg("auto_save_file") = false,
        py::arg("include_muted") = false, py::arg("file_ready_tries") = py::none(),
        py::arg("file_ready_interval") = py::none(),
        "Watch the session list for chats with new messages (an unread badge); True when the watcher was "
        "started. For each batch it calls on_new(chatwnd, msgs) on its own thread: the chat's handle (its "
        "title, and reply_text(text) -> bool, which types into the chat's own pop-out) and the list of its new "
        "ChatMessage records, oldest first.\n\n"
        "interval_sec: seconds between two scans of the session list. include_muted: also read the chats the "
        "user muted (they show a dot, not a count). need_nickname, auto_save_image, auto_save_file, "
        "file_ready_tries and file_ready_interval are accepted and ignored: the watcher's records have "
        "sender None, nothing is saved (file_path None) and no actions are bound to them.\n\n"
        "A second call stops the running watcher and replaces it (the new one goes on from what the old one "
        "read), with an info line. The watcher is the process's, as the client is one: a call on another Wechat "
        "object of the process replaces this one's the same way, with a warning, and this on_new gets no more "
        "messages. An on_new that cannot be called as on_new(chatwnd, msgs), or an interval_sec that "
        "is no number of seconds >= 0, gives False and one line.");
    cls.def("stop_new_message_listen", [](Facade& f) { nogil([&] { f.stop_new_message_listen(); }); },
            "Stop the session-list watcher this object started and drop it: what it read still reaches on_new "
            "before its thread ends. Nothing when none runs, or when another Wechat object's get_new_message "
            "replaced it (that one's watcher runs on).");
}

// The guarded operations and their failure values.
void guard_operations(py::module_& m, py::object cls) {
    const py::object no = py::bool_(false);
    for (const char* name : {"open_or_focus_child_window", "close_chat_window", "send_message", "send_file",
                             "add_listen_chat", "get_new_message"})
        guard_method(m, cls, name, no);
    guard_method(m, cls, "add_listens", py::none());
}

}  // namespace

void bind_facade(py::module_& m) {
    FacadeClass cls(m, "Wechat", py::dynamic_attr(), collected<Facade>(),
                    "The caller's entry point: sends, pop-outs, listeners and session-list watching.");
    // Creating the facade only sets its fields: `backend` and `wait_seconds` change nothing.
    cls.def(py::init([](py::object /*backend*/, py::object /*wait_seconds*/) { return std::make_shared<Facade>(); }),
            py::arg("backend") = py::none(), py::kw_only(), py::arg("wait_seconds") = 10.0,
            "backend and wait_seconds change nothing. Creating the facade does not look at the client: the "
            "first operation that needs it finds the client's main window.");
    bind_fields(cls);
    bind_driver_operations(cls);
    bind_sends(cls);
    bind_popouts(cls);
    bind_listening(cls);
    bind_watching(cls);
    give_text_signatures(cls);   // before the guard, whose operations show what they wrap
    guard_operations(m, cls);
}

}  // namespace pellix::bindings::wechat
