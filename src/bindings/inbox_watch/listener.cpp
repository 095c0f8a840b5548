// pellix.infra.uia.inbox_watch: ChatWindowListener, a subclass of the host's threading.Thread
// (start once, join, daemon, name and threading.excepthook are the host's own) whose state lives
// in a C++ Listener kept in the instance's `_core`; the fields are properties over it. Its run()
// runs the C++ thread body with the GIL released. Also the reply function class, whose instances
// carry a real __signature__ (callers count a callback's parameters with inspect.signature).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/inbox_watch/parts.h"
#include "bindings/lock_args.h"
#include "bindings/tree_walk.h"
#include "core/inbox_watch/inbox_watch.h"
#include "host/pyobject_py.h"
#include "host/sleep.h"

namespace pellix::bindings::inbox_watch {

namespace {

namespace iw = core::inbox_watch;
using platform::Element;
using platform::Handle;
using platform::Text;

// The longest a start waits for the run to take its starting point (binding looks for the window
// for up to 1.5 s); past it, start returns all the same.
constexpr double START_WAIT_SEC = 10.0;

struct CoreObj {
    std::shared_ptr<iw::Listener> core;
    // What the thread's starter keeps alive for the run (the batch manager whose handler is the
    // listener's on_message): set before start, taken by run() and dropped when run() ends. Only
    // touched with the GIL held.
    py::object keeper;
    ~CoreObj() { drop_held(keeper); }
};

struct ReplyFunction {
    py::object listener;   // keeps the listener alive as long as the function is held
    std::shared_ptr<iw::Listener> core;
    ~ReplyFunction() { drop_held(listener); }
};

// The collector sees the listener's host objects through its `_core` only (the reply function
// shares the C++ state but reaches it through the listener it holds), and the keeper.
void traverse_core(const CoreObj& c, HeldVisitor& visit) {
    visit(c.keeper);
    if (c.core) traverse_held(*c.core, visit);
}
void clear_core(CoreObj& c) {
    drop_held(c.keeper);
    if (c.core) c.core->clear_held();
}
void traverse_reply(const ReplyFunction& f, HeldVisitor& visit) { visit(f.listener); }
void clear_reply(ReplyFunction& f) { drop_held(f.listener); }

// The instance's `_core` (a CoreObj).
py::object core_holder(const py::handle& self) {
    py::object c = py::getattr(self, "_core", py::none());
    if (c.is_none()) throw py::attribute_error("ChatWindowListener.__init__ was not called");
    return c;
}

std::shared_ptr<iw::Listener> core_of(const py::handle& self) { return core_holder(self).cast<CoreObj&>().core; }

py::object element_py(const std::optional<Element>& e) { return e ? py::cast(*e) : py::none(); }
py::object key_py(const std::optional<std::string>& k) { return k ? py::object(py::str(*k)) : py::none(); }

py::object make_reply_function(const py::object& listener) {
    return py::cast(ReplyFunction{listener, core_of(listener)});
}

// A method of the listener class: fn(self, ...) bound as an instance method.
template <class Fn, class... Extra>
void method(py::object& cls, const char* name, Fn&& fn, const Extra&... extra) {
    // No sibling: the host's Thread methods that this overrides are replaced, not overloaded.
    // pybind11 treats a function named __init__ as the constructor of a class of its own, so the
    // initialiser is made under another name and stored as __init__.
    const bool init = std::string(name) == "__init__";
    py::cpp_function f(std::forward<Fn>(fn), py::name(init ? "_init_listener" : name), py::is_method(cls), extra...);
    py::setattr(cls, name, f);
}

// A property of the listener class over its core.
template <class Get, class Set>
void property(py::object& cls, const char* name, Get&& get, Set&& set) {
    py::object prop = py::module_::import("builtins").attr("property")(
        py::cpp_function([get](py::object self) { return get(*core_of(self)); }),
        py::cpp_function([set](py::object self, py::object v) { set(*core_of(self), v); }));
    py::setattr(cls, name, prop);
}

template <class Get>
void readonly(py::object& cls, const char* name, Get&& get) {
    py::object prop = py::module_::import("builtins").attr("property")(
        py::cpp_function([get](py::object self) { return get(self, *core_of(self)); }));
    py::setattr(cls, name, prop);
}

py::object host_py(const host::Object& o) { return host::unwrap(o); }
host::Object host_obj(const py::handle& o) { return host::wrap(o); }

// The steps of the thread body that the listener's object may replace (a subclass's method or an
// instance attribute), and what tells the class's own step apart: the function the class was built
// with, bound to the listener itself.
constexpr const char* REPLACEABLE_STEPS[] = {"_bind_window_or_raise", "_make_reply_callable", "_is_self_echo",
                                             "_collect_backfill_before_echo", "_get_nickname",
                                             "_auto_save_media_if_needed"};

bool is_own_step(const py::handle& attr, const py::handle& self, const py::handle& own) {
    return PyMethod_Check(attr.ptr()) && PyMethod_GET_SELF(attr.ptr()) == self.ptr() &&
           PyMethod_GET_FUNCTION(attr.ptr()) == own.ptr();
}

void init(const py::dict& own_steps, py::object self, py::object title, py::object on_message, py::object driver,
          py::object need_nickname, py::object poll_sec, py::object auto_save_image, py::object auto_save_file,
          py::object save_base_dir, py::object file_ready_tries, py::object file_ready_interval) {
    // A callback that cannot be called would lose every message it was meant to receive.
    if (!PyCallable_Check(on_message.ptr()))
        throw py::type_error("on_message must be callable, not " + py::repr(on_message).cast<std::string>());
    // So would one that cannot take the arguments it is given.
    const host::Object cb = host_obj(on_message);
    if (!nogil([&] { return iw::callback_fits(cb); }))
        throw py::type_error("on_message cannot take the arguments a listener gives it (title, msg[, reply]): " +
                             py::repr(on_message).cast<std::string>());
    py::module_ threading = py::module_::import("threading");
    threading.attr("Thread").attr("__init__")(self, py::arg("name") = py::str("qy-listener-") + py::str(title),
                                              py::arg("daemon") = true);
    py::object stripped = (title.is_none() ? py::str("") : title).attr("strip")();
    iw::ListenerOptions opts;
    opts.on_message = host_obj(on_message);
    opts.driver = host_obj(driver);
    opts.need_nickname = py::bool_(need_nickname);
    opts.auto_save_image = py::bool_(auto_save_image);
    opts.auto_save_file = py::bool_(auto_save_file);
    opts.save_base_dir = host_obj(save_base_dir);
    opts.file_ready_tries = host_obj(file_ready_tries);
    opts.file_ready_interval = host_obj(file_ready_interval);
    double poll = py::module_::import("pellix.infra.uia.inbox_watch").attr("POLL_SEC").cast<double>();
    if (!poll_sec.is_none() && py::bool_(poll_sec > py::int_(0))) poll = pellix::bindings::python_float(poll_sec);
    const Text t = text_from_py(stripped);
    auto core = nogil([&] { return std::make_shared<iw::Listener>(opts); });
    core->set_title(t);
    core->poll = poll;
    // The reply function is made on the listener thread; a weak reference avoids a cycle through
    // the C++ object. What the functions hold is held as host objects, which let go of their
    // reference under the GIL: the core may be dropped on a thread without it (a successor lets
    // go of the listener it replaced).
    const host::Object weak = host_obj(py::module_::import("weakref").attr("ref")(self));
    const host::Object steps = host_obj(own_steps);
    core->make_reply = [weak]() {
        host::GilHold gil;
        py::object listener = host_py(weak)();
        if (listener.is_none()) return host::Object();
        return host::wrap(make_reply_function(listener));
    };
    // Asked at the start of a run and for each delivered item only, never by an idle pass.
    core->replaced_step = [weak, steps](const char* name) {
        host::GilHold gil;
        py::object listener = host_py(weak)();
        if (listener.is_none()) return host::Object();
        py::object attr = py::getattr(listener, name);
        return is_own_step(attr, listener, host_py(steps)[name]) ? host::Object() : host::wrap(attr);
    };
    py::setattr(self, "_core", py::cast(CoreObj{core, py::object()}));
}

void bind_locks(py::module_& m) {
    py::class_<iw::PlainLock>(m, "_PlainLock", py::module_local())
        .def(
            "acquire",
            [](iw::PlainLock& l, const py::args& args, const py::kwargs& kwargs) {
                const AcquireArgs a = acquire_args(args, kwargs);
                return nogil([&] { return l.acquire(a.blocking, a.timeout); });
            },
            "acquire(blocking=True, timeout=-1)")
        .def("release", &iw::PlainLock::release)
        .def("locked", &iw::PlainLock::locked)
        .def("__enter__", [](iw::PlainLock& l) { return nogil([&] { return l.acquire(true, -1); }); })
        .def("__exit__", [](iw::PlainLock& l, py::args) { l.release(); });
    py::class_<iw::StopEvent>(m, "_StopEvent", py::module_local())
        .def("set", &iw::StopEvent::set)
        .def("clear", &iw::StopEvent::clear)
        .def("is_set", &iw::StopEvent::is_set)
        .def(
            "wait",
            [](iw::StopEvent& e, py::object timeout) {
                // As threading.Event.wait: none waits as long as it takes, a time not above 0 only
                // looks; on the main thread Ctrl+C interrupts the wait.
                std::optional<double> limit;
                if (!timeout.is_none()) limit = python_float(timeout);
                const auto start = std::chrono::steady_clock::now();
                while (!e.is_set()) {
                    double slice = host::SIGNAL_CHECK_SEC;
                    if (limit) {
                        const double left =
                            *limit - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                        if (!(left > 0)) break;
                        slice = std::min(slice, left);
                    }
                    nogil([&] { e.wait_for(slice); });
                    host::check_signals();
                }
                return e.is_set();
            },
            py::arg("timeout") = py::none());
    py::class_<CoreObj>(m, "_ListenerCore", py::module_local(), collected<CoreObj, &traverse_core, &clear_core>())
        .def_property_readonly("stop_evt", [](CoreObj& c) { return &c.core->stop_evt; }, py::return_value_policy::reference_internal)
        .def_property_readonly("rs_lock", [](CoreObj& c) { return &c.core->rs_lock; }, py::return_value_policy::reference_internal)
        .def_property_readonly("nick_lock", [](CoreObj& c) { return &c.core->nick_lock; }, py::return_value_policy::reference_internal);
}

void bind_reply_function(py::module_& m) {
    py::object signature = python_signature({{"content", py::object()}, {"mode", py::str("text")}});
    py::class_<ReplyFunction>(m, "_ReplyFunction", py::module_local(),
                              collected<ReplyFunction, &traverse_reply, &clear_reply>())
        .def(
            "__call__",
            [](ReplyFunction& f, py::object content, py::object mode) {
                const host::Object c = host_obj(content);
                std::optional<Text> md;
                if (py::bool_(mode)) {
                    if (!py::isinstance<py::str>(mode)) {   // refused before anything is sent
                        const host::Object m = host_obj(mode);
                        nogil([&] {
                            iw::logger().error("[reply] 参数 mode 应为 str（\"text\"、\"file\" 或 \"image\"），收到 %r，未回复",
                                               {m.value()});
                        });
                        return false;
                    }
                    md = text_from_py(mode);
                }
                auto core = f.core;
                return nogil([&] { return core->reply(c, md); });
            },
            py::arg("content"), py::arg("mode") = "text")
        .def_property_readonly("__signature__", [signature](ReplyFunction&) { return signature; })
        .def_property_readonly("__self__", [](ReplyFunction& f) { return f.listener; })
        .def("__repr__", [](ReplyFunction& f) {
            return "<reply function of " + py::repr(f.listener).cast<std::string>() + ">";
        });
}

void bind_methods(py::object& cls) {
    py::dict own_steps;   // filled once the steps are made, below
    method(cls, "__init__", [own_steps](py::object self, py::object title, py::object on_message, py::object driver,
                                        py::object need_nickname, py::object poll_sec, py::object /*debug_nick*/,
                                        py::object auto_save_image, py::object auto_save_file, py::object save_base_dir,
                                        py::object file_ready_tries, py::object file_ready_interval) {
        init(own_steps, self, title, on_message, driver, need_nickname, poll_sec, auto_save_image, auto_save_file,
             save_base_dir, file_ready_tries, file_ready_interval);
    }, py::arg("title"), py::arg("on_message"), py::kw_only(), py::arg("driver"),
           py::arg("need_nickname") = true, py::arg("poll_sec") = iw::POLL_SEC, py::arg("debug_nick") = false,
           py::arg("auto_save_image") = false, py::arg("auto_save_file") = false,
           py::arg("save_base_dir") = py::none(), py::arg("file_ready_tries") = py::none(),
           py::arg("file_ready_interval") = py::none());
    method(cls, "run", [](py::object self) {
        py::object holder = core_holder(self);
        CoreObj& c = holder.cast<CoreObj&>();
        auto core = c.core;
        const host::PyRef keeper(std::move(c.keeper));   // dropped when the run ends, however it ends
        nogil([&] { core->run(); });
    }, py::doc("The thread body: bind the chat's pop-out, then read it pass by pass until stopped."));
    // Set by the starter before start(): `keeper` stays alive until the run ends (None clears it,
    // for a start that was refused).
    method(cls, "_keep_while_running", [](py::object self, py::object keeper) {
        py::object holder = core_holder(self);
        const host::PyRef previous(std::exchange(holder.cast<CoreObj&>().keeper, keeper.is_none() ? py::object() : keeper));
    }, py::arg("keeper"));
    method(cls, "stop", [](py::object self) { core_of(self)->stop(); },
           py::doc("Ask the thread to end after its current pass; returns at once."));
    // The host's start, then a wait (bounded) until the run has taken its starting point, so that
    // whoever started it misses nothing that arrives after start() returned. A subclass whose run
    // is its own takes no starting point here and is not waited for.
    py::object native_run = cls.attr("run");
    method(cls, "start", [native_run](py::object self) {
        py::module_::import("threading").attr("Thread").attr("start")(self);
        py::object run = py::type::of(self).attr("run");
        if (run.ptr() != native_run.ptr()) return;
        auto core = core_of(self);
        nogil([&] { core->wait_started(START_WAIT_SEC); });
    }, py::doc("Start the thread; returns once the thread has taken its starting point in the chat, so "
               "that what arrives afterwards is new to it."));
    // The listener of the same chat that this one replaces and asks to stop (any other object:
    // nothing to follow).
    method(cls, "_follow", [](py::object self, py::object previous) {
        py::object held = py::getattr(previous, "_core", py::none());
        if (!py::isinstance<CoreObj>(held)) return;
        auto prev = held.cast<CoreObj&>().core;
        auto core = core_of(self);
        if (prev != core) nogil([&] { core->follow(std::move(prev)); });
    }, py::arg("previous"));
    // Before start: the chat was read up to this place (a _ChatPlace, or (MessageType, text) pairs
    // oldest first) by the reader handing it over; the listener goes on after it.
    method(cls, "_start_from", [](py::object self, py::object place) {
        iw::Place p = place_arg(place);
        auto core = core_of(self);
        nogil([&] { core->start_from(std::move(p)); });
    }, py::arg("place"));
    // Before start: its starting point is fixed now (a batch listener as add_listens opens its
    // chat): what arrives until it starts is new to it (Listener::fix_start).
    method(cls, "_fix_start", [](py::object self) {
        auto core = core_of(self);
        return nogil([&] { return core->fix_start(); });
    });
    // Before start: it delivers nothing until `done` (a threading.Event) is set, once what the
    // reader handing the chat over read there has reached the caller.
    method(cls, "_deliver_after", [](py::object self, py::object done) {
        auto core = core_of(self);
        core->deliver_after(host::wrap(done));
    }, py::arg("done"));
    // What it has read up to, for the reader that takes the chat back: the place of the last
    // messages it handled (a _ChatPlace).
    method(cls, "_last_read", [](py::object self) {
        auto core = core_of(self);
        return nogil([&] { return core->last_read(); });
    });
    // A send into the chat by another road than the reply function (the main window, the watcher's
    // reply): its item is the caller's own. Registered before the send, settled once it returned.
    // With `beside`, the listeners that read the chat beside it expect it too (the facade, which
    // tells each listener of the chat itself, says False).
    method(cls, "_expect_own_send", [](py::object self, py::object mode, py::object content, py::object hwnd,
                                       py::object beside) {
        auto core = core_of(self);
        const Text m = text_arg(mode, "mode"), c = text_arg(content, "content");
        const Handle h = hwnd.is_none() ? 0 : optional_handle(hwnd).value_or(0);
        const bool all = py::bool_(beside);
        return nogil([&] { return core->expect_own_send(m.empty() ? Text(u"text") : m, c, h, all); });
    }, py::arg("mode"), py::arg("content"), py::arg("hwnd") = py::none(), py::arg("beside") = true);
    method(cls, "_own_send_done", [](py::object self, std::vector<std::uint64_t> ids, py::object reached) {
        auto core = core_of(self);
        const bool r = py::bool_(reached);
        nogil([&] { core->own_send_done(ids, r); });
    }, py::arg("ids"), py::arg("reached"));
    // The echoes an ended listener of the same chat still expects, taken over in the chat's window.
    method(cls, "_adopt_echoes", [](py::object self, py::object previous, py::object hwnd) {
        py::object held = py::getattr(previous, "_core", py::none());
        if (!py::isinstance<CoreObj>(held)) return;
        auto prev = held.cast<CoreObj&>().core;
        auto core = core_of(self);
        const Handle h = hwnd.is_none() ? 0 : optional_handle(hwnd).value_or(0);
        if (prev && prev != core) nogil([&] { core->adopt_echoes(*prev, h); });
    }, py::arg("previous"), py::arg("hwnd") = py::none());
    readonly(cls, "_reading_ended", [](py::object, iw::Listener& l) { return nogil([&] { return l.reading_ended(); }); });
    // `other` (a listener of the same chat) reads it beside this one; any other object: nothing.
    method(cls, "_read_beside", [](py::object self, py::object other) {
        py::object held = py::getattr(other, "_core", py::none());
        if (!py::isinstance<CoreObj>(held)) return;
        auto theirs = held.cast<CoreObj&>().core;
        auto core = core_of(self);
        nogil([&] { core->read_beside(theirs); });
    }, py::arg("other"));
    method(cls, "_bind_window_or_raise", [](py::object self) {
        auto core = core_of(self);
        nogil([&] { core->bind_window_or_raise(); });
    });
    method(cls, "_bring_front_and_stabilize", [](py::object self) {
        auto core = core_of(self);
        nogil([&] { core->bring_front_and_stabilize(); });
    });
    method(cls, "_make_reply_callable", [](py::object self) { return make_reply_function(self); });
    method(cls, "_ttl_of_kind", [](py::object self, py::object kind) {
        auto core = core_of(self);
        const Text k = py::isinstance<py::str>(kind) ? text_from_py(kind) : Text();
        return nogil([&] { return core->ttl_of_kind(k); });
    }, py::arg("kind"));
    method(cls, "_prune_recent_sent", [](py::object self) {
        auto core = core_of(self);
        nogil([&] { core->prune_recent_sent(); });
    });
    method(cls, "_mark_recent_sent", [](py::object self, py::object hwnd, py::object token, py::object kind) {
        auto core = core_of(self);
        const Handle h = hwnd.is_none() ? 0 : optional_handle(hwnd).value_or(0);
        const Text t = text_arg(token, "token"), k = text_arg(kind, "kind");
        nogil([&] { core->mark_recent_sent(h, t, k); });
    }, py::arg("hwnd"), py::arg("token"), py::kw_only(), py::arg("kind"));
    method(cls, "_match_recent_sent", [](py::object self, py::object hwnd, py::object token, py::object kind, py::object consume) {
        auto core = core_of(self);
        const Handle h = hwnd.is_none() ? 0 : optional_handle(hwnd).value_or(0);
        const Text t = text_arg(token, "token"), k = text_arg(kind, "kind");
        const bool c = py::bool_(consume);
        return nogil([&] { return core->match_recent_sent(h, t, k, c); });
    }, py::arg("hwnd"), py::arg("token"), py::kw_only(), py::arg("kind"), py::arg("consume"));
    method(cls, "_is_self_echo", [](py::object self, py::object hwnd, py::object mtype, py::object text, py::object file_name) {
        auto core = core_of(self);
        const Handle h = hwnd.is_none() ? 0 : optional_handle(hwnd).value_or(0);
        const auto t = message_type(mtype);
        const Text body = text_arg(text, "text");
        std::optional<Text> name;
        if (!file_name.is_none()) name = text_arg(file_name, "file_name");
        if (!t) return false;
        return nogil([&] { return core->is_self_echo(h, *t, body, name); });
    }, py::kw_only(), py::arg("hwnd"), py::arg("mtype"), py::arg("text"), py::arg("file_name"));
    method(cls, "_collect_backfill_before_echo", [](py::object self, py::object echo_item, py::object old_boundary_key, py::object max_scan) {
        auto core = core_of(self);
        auto e = element_arg(echo_item, "echo_item");
        std::optional<std::string> k;
        if (!old_boundary_key.is_none()) k = py::str(old_boundary_key).cast<std::string>();
        const long long scan = py::int_(max_scan).cast<long long>();
        auto items = nogil([&] { return core->collect_backfill_before_echo(e, k, scan); });
        py::list out;
        for (const auto& it : items) out.append(py::cast(it));
        return out;
    }, py::arg("echo_item"), py::kw_only(), py::arg("old_boundary_key"), py::arg("max_scan") = iw::BACKFILL_AFTER_REPLY_MAX_SCAN);
    method(cls, "_get_nickname", [](py::object self, py::object item) {
        auto core = core_of(self);
        auto e = element_arg(item, "item");
        auto verdict = nogil([&] { return core->get_nickname(e); });
        return py::make_tuple(host_py(verdict.first), host_py(verdict.second));
    }, py::arg("item"));
    method(cls, "_auto_save_media_if_needed", [](py::object self, py::object item, py::object mtype) -> py::object {
        auto core = core_of(self);
        auto e = element_arg(item, "item");
        const auto t = message_type(mtype);
        if (!t) throw py::value_error("mtype must be MessageType.IMAGE or MessageType.FILE");
        auto path = nogil([&] { return core->auto_save_media_if_needed(e, *t); });
        return path ? host_py(*path) : py::none();
    }, py::arg("item"), py::arg("mtype"));
    // Methods of a class made by the host are instance methods around the function proper.
    py::object methods = py::getattr(cls, "__dict__");
    for (const char* name : REPLACEABLE_STEPS)
        own_steps[name] = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(methods[name].ptr()));
}

void bind_fields(py::object& cls) {
    using L = iw::Listener;
    auto ro = [&](const char* name, auto get) { readonly(cls, name, get); };
    property(cls, "title", [](L& l) { return to_py_str(nogil([&] { return l.title(); })); }, [](L& l, py::object v) {
        Text t = text_arg(v, "title");
        nogil([&] { l.set_title(std::move(t)); });
    });
    ro("on_message", [](py::object, L& l) { return host_py(l.on_message); });
    property(cls, "need_nickname", [](L& l) { return l.need_nickname.load(); }, [](L& l, py::object v) { l.need_nickname = py::bool_(v); });
    property(cls, "poll", [](L& l) { return l.poll.load(); }, [](L& l, py::object v) { l.poll = python_float(v); });
    ro("_stop_evt", [](py::object self, L&) { return self.attr("_core").attr("stop_evt"); });
    property(cls, "_win", [](L& l) { return element_py(nogil([&] { return l.win(); })); }, [](L& l, py::object v) {
        auto w = element_arg(v, "_win");
        nogil([&] { l.set_win(w); });
    });
    property(cls, "_last_key", [](L& l) { return key_py(nogil([&] { return l.last_key(); })); }, [](L& l, py::object v) {
        auto k = v.is_none() ? std::nullopt : std::optional<std::string>(py::str(v).cast<std::string>());
        nogil([&] { l.set_last_key(k); });
    });
    property(cls, "_recent_sent",
             [](L& l) {
                 py::list out;
                 for (const auto& e : nogil([&] { return l.recent_sent(); }))
                     out.append(py::make_tuple(py::int_(e.hwnd), py::str(e.digest), e.time, to_py_str(e.kind)));
                 return out;
             },
             [](L& l, py::object v) {
                 std::vector<iw::SentEntry> entries;
                 for (auto item : v) {
                     py::tuple t = py::module_::import("builtins").attr("tuple")(item);
                     if (t.size() != 4) throw py::value_error("a recent-sent entry has four fields");
                     iw::SentEntry e;
                     e.hwnd = optional_handle(t[0]).value_or(0);
                     e.digest = py::str(t[1]).cast<std::string>();
                     e.time = python_float(t[2]);
                     e.kind = text_arg(t[3], "kind");
                     entries.push_back(std::move(e));
                 }
                 nogil([&] { l.set_recent_sent(std::move(entries)); });
             });
    ro("_rs_lock", [](py::object self, L&) { return self.attr("_core").attr("rs_lock"); });
    ro("_nick_lock", [](py::object self, L&) { return self.attr("_core").attr("nick_lock"); });
    ro("_auto_save_image", [](py::object, L& l) { return l.auto_save_image; });
    ro("_auto_save_file", [](py::object, L& l) { return l.auto_save_file; });
    ro("_save_base_dir", [](py::object, L& l) { return host_py(l.save_base_dir); });
    ro("_file_ready_tries", [](py::object, L& l) { return host_py(l.file_ready_tries); });
    ro("_file_ready_interval", [](py::object, L& l) { return host_py(l.file_ready_interval); });
    ro("_driver", [](py::object, L& l) { return host_py(l.driver); });
    property(cls, "_resolver", [](L& l) { return host_py(nogil([&] { return l.resolver(); })); }, [](L& l, py::object v) {
        host::Object r = host_obj(v);
        nogil([&] { l.set_resolver(std::move(r)); });
    });
    ro("_cb_param_count", [](py::object, L& l) { return l.cb_param_count; });
}

}  // namespace

void bind_listener(py::module_& m) {
    bind_locks(m);
    bind_reply_function(m);
    py::object typing = py::module_::import("typing");
    m.attr("OnMessage") = typing.attr("Callable")[py::make_tuple(py::ellipsis(), py::none())];

    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "ChatWindowListener";
    ns["__doc__"] = "Background thread that listens to one chat shown in a pop-out window of its own.";
    py::object cls = py::module_::import("builtins").attr("type")(
        "ChatWindowListener", py::make_tuple(py::module_::import("threading").attr("Thread")), ns);
    bind_methods(cls);
    bind_fields(cls);
    give_text_signatures(cls);
    give_class_signature(m, cls);
    m.attr("ChatWindowListener") = cls;
}

}  // namespace pellix::bindings::inbox_watch
