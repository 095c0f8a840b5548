// pellix._sim: the scripting and observation API of the simulated desktop, for tests and the demo.
// Every call that touches the desktop releases the GIL first; Python predicates take it back only
// for their own call, with no desktop lock held.
#include <cstring>

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "bindings/_sim/wrappers.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/python.h"
#include "host/threads.h"
#include "platform/sim/census.h"
#include "platform/sim/client.h"
#include "platform/sim/element.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace py = pybind11;
using namespace pellix::platform;
using namespace pellix::platform::simulated;
namespace pellix::bindings::simwrap {

// ---------------------------------------------------------------- value conversion
py::object to_py(const JVal& v) {
    struct Visitor {
        py::object operator()(std::monostate) const { return py::none(); }
        py::object operator()(bool b) const { return py::bool_(b); }
        py::object operator()(std::int64_t i) const { return py::int_(i); }
        py::object operator()(std::uint64_t i) const { return py::int_(i); }
        py::object operator()(double d) const { return py::float_(d); }
        py::object operator()(const std::string& s) const { return py::str(s); }
        py::object operator()(const Text& s) const { return to_py_str(s); }
        py::object operator()(const JBytes& b) const {
            return py::bytes(reinterpret_cast<const char*>(b.data.data()), b.data.size());
        }
        py::object operator()(const JElem& e) const {
            py::dict d;
            d["serial"] = e.serial;
            d["runtime_id"] = py::cast(e.runtime_id);
            d["class_name"] = to_py_str(e.class_name);
            d["name"] = to_py_str(e.name);
            return std::move(d);
        }
        py::object operator()(const JList& l) const {
            py::list out;
            for (const auto& x : l) out.append(to_py(x));
            return std::move(out);
        }
        py::object operator()(const JTuple& t) const {
            py::tuple out(t.items.size());
            for (std::size_t i = 0; i < t.items.size(); ++i) out[i] = to_py(t.items[i]);
            return std::move(out);
        }
        py::object operator()(const JDict& d) const {
            py::dict out;
            for (const auto& [k, x] : d) out[py::str(k)] = to_py(x);
            return std::move(out);
        }
    };
    return std::visit(Visitor{}, v.v);
}

JVal from_py(const py::handle& o) {
    if (o.is_none()) return JVal();
    if (py::isinstance<py::bool_>(o)) return JVal(o.cast<bool>());
    if (py::isinstance<py::int_>(o)) {
        auto i = o.cast<py::int_>();
        if (py::int_(i) < py::int_(0)) return JVal(static_cast<long long>(o.cast<long long>()));
        return JVal(static_cast<unsigned long long>(o.cast<unsigned long long>()));
    }
    if (py::isinstance<py::float_>(o)) return JVal(o.cast<double>());
    if (py::isinstance<py::str>(o)) return JVal(from_py_str(o));
    if (py::isinstance<py::bytes>(o)) {
        std::string s = o.cast<std::string>();
        return jbytes(s.data(), s.size());
    }
    if (py::isinstance<py::tuple>(o)) {
        JTuple t;
        for (auto x : o) t.items.push_back(from_py(x));
        return JVal(std::move(t));
    }
    if (py::isinstance<py::set>(o) || py::isinstance<py::frozenset>(o)) {
        JList l;
        for (auto x : o) l.push_back(from_py(x));
        return JVal(std::move(l));
    }
    if (py::isinstance<py::list>(o)) {
        JList l;
        for (auto x : o) l.push_back(from_py(x));
        return JVal(std::move(l));
    }
    if (py::isinstance<py::dict>(o)) {
        JDict d;
        for (auto kv : o.cast<py::dict>()) d.emplace_back(py::str(kv.first).cast<std::string>(), from_py(kv.second));
        return JVal(std::move(d));
    }
    throw py::type_error("unsupported value for the simulated desktop");
}

}  // namespace pellix::bindings::simwrap

using namespace pellix::bindings::simwrap;
namespace {

using pellix::bindings::nogil;
using pellix::bindings::to_py_str;

FaultError error_from(const std::string& e) {
    if (e == "gone") return FaultError::Gone;
    if (e == "timeout") return FaultError::Timeout;
    if (e == "platform") return FaultError::Platform;
    throw py::value_error("error must be 'platform', 'gone' or 'timeout'");
}

// ---------------------------------------------------------------- wrappers
struct NodeKnobs {
    NodeRef n;
};
struct WindowKnobs {
    WindowRef w;
};
struct KnobsObj {};
struct JournalObj {};
struct ClockObj {};
struct ClipboardObj {};
struct RegistryObj {};
struct RegistryKeyObj {
    Text key;
};
struct ClientObj {};
struct ForeignObj {};
struct UserObj {};
struct ProcessObj {
    std::uint32_t pid;
};
struct FaultObj {
    std::shared_ptr<Fault> f;
};
struct RecordObj {
    Record r;
};

Handle handle_of(const py::handle& o) {
    if (py::isinstance<PyWindow>(o)) return o.cast<PyWindow&>().w->handle;
    return static_cast<Handle>(o.cast<long long>() < 0 ? static_cast<Handle>(o.cast<long long>())
                                                       : o.cast<unsigned long long>());
}

NodeRef node_arg(const py::handle& o) {
    if (py::isinstance<PyNode>(o)) return o.cast<PyNode&>().n;
    if (py::isinstance<Element>(o)) return Sim::node_of(o.cast<Element&>());
    throw py::type_error("expected a Node or an Element");
}

std::vector<PatternKind> patterns_from(const py::iterable& it) {
    std::vector<PatternKind> out;
    for (auto p : it) {
        auto k = pattern_from_name(py::str(p).cast<std::string>());
        if (!k) throw py::value_error("unknown pattern: " + py::str(p).cast<std::string>());
        out.push_back(*k);
    }
    return out;
}

PatternKind pattern_arg(const std::string& s) {
    auto k = pattern_from_name(s);
    if (!k) throw py::value_error("unknown pattern: " + s);
    return *k;
}

std::string record_repr(const Record& r) {
    return "<Record #" + std::to_string(r.seq) + " " + r.thread + " " + r.iface + "." + r.op +
           (r.error ? " !" + *r.error : "") + ">";
}

py::object events_py(const std::vector<JDict>& evs) {
    py::list out;
    for (const auto& e : evs) out.append(to_py(JVal(e)));
    return std::move(out);
}

const py::object& no_result() {
    static py::object* sentinel = new py::object(py::module_::import("builtins").attr("object")());
    return *sentinel;
}

}  // namespace

PYBIND11_MODULE(_sim, m) {
    pellix::bindings::import_platform();
    m.doc() =
        "The simulated desktop and its stand-in of the chat client: scripting and observation, "
        "for tests and demos.\n"
        "\n"
        "Importing this module makes the simulated desktop the process's backend: every pellix "
        "module then acts on it, on Windows too. The stand-in plays the client (process "
        "Weixin.exe): its main window with the session list, the search box and the chat input; "
        "chat pop-outs with their message lists; context menus, the forward dialog and the "
        "profile pop-up. It reacts to the library's UI Automation reads, keys, clicks, window "
        "messages and clipboard as the client would, on timers of its own.\n"
        "\n"
        "A test of one's own, as demo/standin.py does:\n"
        "\n"
        "from pellix import _sim as sim\n"
        "from pellix.wechat import Wechat\n"
        "\n"
        "sim.reset()                                   # fresh desktop, client logged in, no chats\n"
        "alice = sim.add_chat(\"Alice\")                 # a chat with a session row\n"
        "team = sim.add_chat(\"Team\", kind=\"group\", members=(\"Bob\", \"Carol\"))\n"
        "w = Wechat()\n"
        "got = []\n"
        "w.add_listen_chat(\"Team\", lambda title, msg: got.append(msg))\n"
        "team.deliver_text(\"Bob\", \"hello\")             # Bob writes in the group\n"
        "sim.wait_for(lambda: got, 5)                  # wait for the listener\n"
        "w.send_message(\"Alice\", \"hi\")\n"
        "alice.sent()  # [{'kind': 'text', 'text': 'hi', 'files': [], 'via': 'main'}]\n"
        "w.shutdown()\n"
        "\n"
        "Chats and people: add_chat, add_contact; Chat.deliver_text (and _image, _file, _voice, "
        "_video, _red_packet, _transfer, _link, _system, _custom, deliver_texts), "
        "Chat.user_sends. What reached a chat: Chat.sent() (kind, text, files, via), "
        "Chat.transcript(), Chat.items(), Chat.unread. The client and the user: sim.client, "
        "open_popout, close_popout, popouts, main, sim.user, sim.foreign. Knobs and faults: "
        "sim.knobs, reset(**knobs), fault, Node.fail, Node.vanish, Window.knobs.hung. "
        "Observation: events, journal, clipboard, keys, foreground, focus, menus, live_objects. "
        "Time: clock, wait_for. docs/standin.md describes the model and lists every knob.";

    // Whoever scripts the simulated desktop drives it: from now on every module acts on it, on
    // Windows too (where the real desktop is the default).
    pellix::platform::use_simulated_backend();

    // Stops the desktop's threads and drops host objects before the interpreter finalizes.
    pellix::host::add_exit_hook([] { S().shutdown(); });

    // ------------------------------------------------------------ Node
    py::class_<NodeKnobs>(m, "NodeKnobs", "The knobs of one element (Node.knobs): focus and refuse_input.")
        .def_property("focus", [](NodeKnobs& k) { return locked<std::string>([&] { return k.n->focus_knob; }); },
                      [](NodeKnobs& k, const std::string& v) {
                          if (v != "ok" && v != "raise" && v != "ignore")
                              throw py::value_error("focus knob is 'ok', 'raise' or 'ignore'");
                          locked<int>([&] { k.n->focus_knob = v; return 0; });
                      },
                      "'ok', 'raise' (set_focus raises PlatformError) or 'ignore' (set_focus returns and "
                      "nothing changes).")
        .def_property("refuse_input", [](NodeKnobs& k) { return locked<bool>([&] { return k.n->refuse_input; }); },
                      [](NodeKnobs& k, bool v) { locked<int>([&] { k.n->refuse_input = v; return 0; }); },
                      "Whether typed and pasted text is ignored.");

    py::class_<PyNode>(m, "Node", "One element of the simulated desktop's UI tree (what the library reads through UI "
        "Automation): its properties (settable), its place in the tree, and the faults it can be "
        "given. Found with sim.find(), sim.desktop_root(), Window.root, Item.node.")
        .def_property_readonly("serial", [](PyNode& p) { return p.n->serial; },
                               "The node's serial number (new for a rebuilt node).")
        .def_property("control_type", [](PyNode& p) { return opt_text_py(locked<std::optional<Text>>([&] { return p.n->control_type; })); },
                      [](PyNode& p, py::object v) { auto t = opt_text(v); locked<int>([&] { p.n->control_type = t; return 0; }); },
                      "ControlTypeName ('ButtonControl', 'EditControl', ...); settable, None: absent.")
        .def_property("class_name", [](PyNode& p) { return opt_text_py(locked<std::optional<Text>>([&] { return p.n->class_name; })); },
                      [](PyNode& p, py::object v) { auto t = opt_text(v); locked<int>([&] { p.n->class_name = t; return 0; }); },
                      "ClassName; settable, None: absent.")
        .def_property("name", [](PyNode& p) { return opt_text_py(locked<std::optional<Text>>([&] { return p.n->name; })); },
                      [](PyNode& p, py::object v) { auto t = opt_text(v); locked<int>([&] { p.n->name = t; return 0; }); },
                      "Name; settable, None: absent.")
        .def_property("automation_id", [](PyNode& p) { return opt_text_py(locked<std::optional<Text>>([&] { return p.n->automation_id; })); },
                      [](PyNode& p, py::object v) { auto t = opt_text(v); locked<int>([&] { p.n->automation_id = t; return 0; }); },
                      "AutomationId; settable, None: absent.")
        .def_property("help_text", [](PyNode& p) { return opt_text_py(locked<std::optional<Text>>([&] { return p.n->help_text; })); },
                      [](PyNode& p, py::object v) { auto t = opt_text(v); locked<int>([&] { p.n->help_text = t; return 0; }); },
                      "HelpText; settable, None: absent.")
        .def_property("rect", [](PyNode& p) { return rect_py(nogil([&] { return S().abs_rect(p.n); })); },
                      [](PyNode& p, py::object r) {
                          Rect abs = rect_from(r);
                          locked<int>([&] {
                              auto w = S().window_of(p.n);
                              if (w && !p.n->is_root)
                                  p.n->rect = Rect{abs.left - w->rect.left, abs.top - w->rect.top,
                                                   abs.right - w->rect.left, abs.bottom - w->rect.top};
                              else if (w) S().set_window_rect(w, abs);
                              return 0;
                          });
                      },
                      "The bounding rectangle (left, top, right, bottom) on the screen; settable.")
        .def_property("offscreen", [](PyNode& p) { return locked<bool>([&] { return p.n->offscreen; }); },
                      [](PyNode& p, bool v) { locked<int>([&] { p.n->offscreen = v; return 0; }); },
                      "IsOffscreen; settable.")
        .def_property("focusable", [](PyNode& p) { return locked<bool>([&] { return p.n->focusable; }); },
                      [](PyNode& p, bool v) { locked<int>([&] { p.n->focusable = v; return 0; }); },
                      "Whether a click or set_focus makes it its window's focused element; settable.")
        .def_property("read_only", [](PyNode& p) { return locked<bool>([&] { return p.n->read_only; }); },
                      [](PyNode& p, bool v) { locked<int>([&] { p.n->read_only = v; return 0; }); },
                      "Whether its Value pattern refuses SetValue; settable.")
        .def_property("value", [](PyNode& p) { return to_py_str(locked<Text>([&] { return p.n->value; })); },
                      [](PyNode& p, py::object v) { Text t = from_py_str(v); nogil([&] { S().set_value(p.n, t); }); },
                      "The Value pattern's text; setting it changes the text with no reaction of the client.")
        .def_property("selection_all", [](PyNode& p) { return locked<bool>([&] { return p.n->selection_all; }); },
                      [](PyNode& p, bool v) { locked<int>([&] { p.n->selection_all = v; return 0; }); },
                      "Whether its whole text is selected (the next character replaces it); settable.")
        .def_property("legacy_name", [](PyNode& p) { return opt_text_py(locked<std::optional<Text>>([&] { return p.n->legacy_name; })); },
                      [](PyNode& p, py::object v) { auto t = opt_text(v); locked<int>([&] { p.n->legacy_name = t; return 0; }); },
                      "The LegacyIAccessible Name; settable, None: absent.")
        .def_property("legacy_value", [](PyNode& p) { return opt_text_py(locked<std::optional<Text>>([&] { return p.n->legacy_value; })); },
                      [](PyNode& p, py::object v) { auto t = opt_text(v); locked<int>([&] { p.n->legacy_value = t; return 0; }); },
                      "The LegacyIAccessible Value; settable, None: absent.")
        .def_property("legacy_state", [](PyNode& p) { return locked<std::optional<std::uint32_t>>([&] { return p.n->legacy_state; }); },
                      [](PyNode& p, std::optional<std::uint32_t> v) { locked<int>([&] { p.n->legacy_state = v; return 0; }); },
                      "The LegacyIAccessible State bits; settable, None: absent.")
        .def_property("toggle", [](PyNode& p) { return locked<std::int32_t>([&] { return p.n->toggle; }); },
                      [](PyNode& p, std::int32_t v) { locked<int>([&] { p.n->toggle = v; return 0; }); },
                      "The Toggle pattern's state (0 off, 1 on, 2 indeterminate); settable.")
        .def_property("process_id", [](PyNode& p) { return locked<std::optional<std::uint32_t>>([&] { return p.n->pid_override; }); },
                      [](PyNode& p, std::optional<std::uint32_t> v) { locked<int>([&] { p.n->pid_override = v; return 0; }); },
                      "A ProcessId that differs from its window's; settable, None: its window's.")
        .def_property_readonly("alive", [](PyNode& p) { return locked<bool>([&] { return p.n->alive; }); },
                               "False once the node has vanished (a window closed, an item recalled, a list rebuilt).")
        .def_property_readonly("children", [](PyNode& p) {
            auto kids = locked<std::vector<NodeRef>>([&] { return S().visible_children(p.n); });
            py::list out;
            for (auto& c : kids) out.append(node_py(c));
            return out;
        },
                               "Its children in tree order.")
        .def_property_readonly("parent", [](PyNode& p) {
            return node_py(locked<NodeRef>([&]() -> NodeRef { return p.n->is_root ? S().desktop_root() : p.n->parent.lock(); }));
        },
                               "Its parent (a window's root: the desktop root).")
        .def_property_readonly("window", [](PyNode& p) { return window_py(locked<WindowRef>([&] { return S().window_of(p.n); })); },
                               "The window it belongs to.")
        .def_property_readonly("runtime_id", [](PyNode& p) { return locked<std::vector<std::int32_t>>([&] { return S().default_runtime_id(p.n); }); },
                               "Its RuntimeId: [42, window handle, serial] unless set otherwise.")
        .def_property_readonly("patterns", [](PyNode& p) {
            auto ks = locked<std::vector<PatternKind>>([&] { return std::vector<PatternKind>(p.n->patterns.begin(), p.n->patterns.end()); });
            py::list out;
            for (auto k : ks) out.append(py::str(pattern_name(k)));
            return out;
        },
                               "The patterns it offers ('Value', 'Invoke', 'LegacyIAccessible', 'Toggle', 'Window', "
                               "'ScrollItem', ...).")
        .def_property_readonly("knobs", [](PyNode& p) { return NodeKnobs{p.n}; },
                               "The node's own knobs: focus ('ok', 'raise': set_focus raises, 'ignore': nothing happens, "
                               "the input box that refuses focus) and refuse_input (typed and pasted text is ignored).")
        .def_property_readonly("reads", [](PyNode& p) { return locked<int>([&] { return p.n->reads; }); },
                               "How many property reads reached it.")
        .def("add", [](PyNode& p, const std::string& control_type, py::object class_name, py::object name,
                       py::object automation_id, py::object rect, py::iterable patterns, py::object help_text,
                       bool offscreen, bool focusable, py::object value) {
                 NodeSpec spec;
                 spec.control_type = u16(control_type);
                 spec.class_name = from_py_str(class_name);
                 spec.name = from_py_str(name);
                 spec.automation_id = from_py_str(automation_id);
                 spec.patterns = patterns_from(patterns);
                 spec.help_text = opt_text(help_text);
                 spec.offscreen = offscreen;
                 spec.focusable = focusable;
                 spec.value = opt_text(value);
                 std::optional<Rect> abs;
                 if (!rect.is_none()) abs = rect_from(rect);
                 return node_py(nogil([&] {
                     auto lk = S().lock();
                     if (abs) {
                         auto w = S().window_of(p.n);
                         Rect o = w ? w->rect : Rect{};
                         spec.rect = Rect{abs->left - o.left, abs->top - o.top, abs->right - o.left, abs->bottom - o.top};
                     }
                     return S().add_node(p.n, spec);
                 }));
             },
             py::arg("control_type"), py::arg("class_name") = "", py::arg("name") = "", py::arg("automation_id") = "",
             py::arg("rect") = py::none(), py::arg("patterns") = py::tuple(), py::arg("help_text") = py::none(),
             py::arg("offscreen") = false, py::arg("focusable") = true, py::arg("value") = py::none(),
             "A child element of the script's own (a decoy, a filler).")
        .def("element", [](PyNode& p) { return nogil([&] { return S().element(p.n); }); },
             "The node as the library's Element.")
        .def("vanish", [](PyNode& p) { nogil([&] { S().vanish(p.n); }); },
             "The element goes: every read of it raises ElementGone from now on.")
        .def("rebuild", [](PyNode& p) { return node_py(nogil([&] { return S().rebuild(p.n); })); },
             "The element is built anew (same properties and runtime id, new serial); the old one "
             "vanishes. The new node.")
        .def("rekey", [](PyNode& p) { nogil([&] { S().rekey(p.n); }); },
             "The element gets a new runtime id.")
        .def("fail_children", [](PyNode& p, std::optional<int> times) {
                 locked<int>([&] { p.n->children_fault = true; p.n->children_fault_left = times; return 0; });
             }, py::arg("times") = py::none(),
             "Listing its children raises (`times` times, None: always).")
        .def("fail", [](PyNode& p, const std::string& prop, int nth, std::optional<int> times, const std::string& error) {
                 PropFault f;
                 f.nth = nth;
                 f.times = times;
                 f.error = error_from(error);
                 locked<int>([&] { p.n->prop_faults[prop] = f; return 0; });
             }, py::arg("prop"), py::arg("nth") = 1, py::arg("times") = 1, py::arg("error") = "gone",
             "Reads of a property ('name', 'class_name', 'bounding_rectangle', ...) fail: from the nth "
             "read, `times` reads (None: every one), with 'gone' (ElementGone), 'platform' "
             "(PlatformError) or 'timeout' (CallTimedOut).")
        .def("vanish_after", [](PyNode& p, int n) { locked<int>([&] { p.n->vanish_after = p.n->reads + n; return 0; }); },
             "The element vanishes after n more reads.")
        .def("set_runtime_id", [](PyNode& p, std::optional<std::vector<std::int32_t>> rid) {
            locked<int>([&] { p.n->rid_custom = rid; return 0; });
        },
             "A runtime id of the script's choosing (a list of ints; None: the default).")
        .def_property("runtime_id_unreadable", [](PyNode& p) { return locked<bool>([&] { return p.n->rid_unreadable; }); },
                      [](PyNode& p, bool v) { locked<int>([&] { p.n->rid_unreadable = v; return 0; }); },
                      "Whether reading its runtime id raises; settable.")
        .def("set_runtime_id_property", [](PyNode& p, py::object v) {
            int mode;
            std::vector<std::int32_t> rid;
            if (v.is_none()) mode = 1;
            else if (py::isinstance<py::int_>(v)) { mode = 2; rid = {v.cast<std::int32_t>()}; }
            else { mode = 2; rid = v.cast<std::vector<std::int32_t>>(); }
            locked<int>([&] { p.n->rid_prop_mode = mode; p.n->rid_prop_custom = rid; return 0; });
        },
             "What the RuntimeId property reads: None absent, an int or a list of ints.")
        .def("pattern_fault", [](PyNode& p, const std::string& kind, std::optional<std::string> error) {
                 auto k = pattern_arg(kind);
                 if (!error) { locked<int>([&] { p.n->pattern_faults.erase(k); return 0; }); return; }
                 auto e = error_from(*error);
                 locked<int>([&] { p.n->pattern_faults[k] = e; return 0; });
             }, py::arg("kind"), py::arg("error") = "platform",
             "Queries of one pattern of the node fail with that error (None: they work again).")
        .def("remove_pattern", [](PyNode& p, const std::string& kind) {
            auto k = pattern_arg(kind);
            locked<int>([&] { p.n->patterns.erase(k); return 0; });
        },
             "The node no longer offers the pattern ('Value', 'Invoke', ...).")
        .def("add_pattern", [](PyNode& p, const std::string& kind) {
            auto k = pattern_arg(kind);
            locked<int>([&] { p.n->patterns.insert(k); return 0; });
        },
             "The node offers the pattern.")
        .def_property("invoke_raises", [](PyNode& p) { return locked<bool>([&] { return p.n->invoke_raises; }); },
                      [](PyNode& p, bool v) { locked<int>([&] { p.n->invoke_raises = v; return 0; }); },
                      "Whether its Invoke raises PlatformError; settable.")
        .def("__eq__", [](PyNode& a, py::object b) { return py::isinstance<PyNode>(b) && b.cast<PyNode&>().n == a.n; })
        .def("__hash__", [](PyNode& p) { return std::hash<const void*>()(p.n.get()); })
        .def("__repr__", [](PyNode& p) {
            auto j = nogil([&] { return S().jelem(p.n); });
            auto ct = locked<std::optional<Text>>([&] { return p.n->control_type; });
            return "<Node #" + std::to_string(j.serial) + " " + u8(ct.value_or(u"?")) + " " +
                   py::repr(to_py_str(j.class_name)).cast<std::string>() + " " +
                   py::repr(to_py_str(j.name)).cast<std::string>() + ">";
        });

    // ------------------------------------------------------------ Window
    py::class_<WindowKnobs>(m, "WindowKnobs", "The knobs of one window (Window.knobs): hung.")
        .def_property("hung", [](WindowKnobs& k) { return locked<bool>([&] { return k.w->hung; }); },
                      [](WindowKnobs& k, bool v) { nogil([&] { S().set_window_hung(k.w, v); }); },
                      "Whether the window is hung (it answers no message).");

    py::class_<PyWindow>(m, "Window", "One top-level window of the desktop: the client's main window, a chat pop-out, a menu, a "
        "dialog, the foreign editor, or one of the script's own.")
        .def_property_readonly("handle", [](PyWindow& p) { return p.w->handle; },
                               "The window handle.")
        .def_property_readonly("root", [](PyWindow& p) { return node_py(locked<NodeRef>([&] { return p.w->root; })); },
                               "The window's root element.")
        .def_property_readonly("pid", [](PyWindow& p) { return p.w->pid; },
                               "The process id.")
        .def_property_readonly("tid", [](PyWindow& p) { return p.w->tid; },
                               "The UI thread id.")
        .def_property_readonly("class_name", [](PyWindow& p) { return to_py_str(locked<Text>([&] { return p.w->cls; })); },
                               "The Win32 class name.")
        .def_property_readonly("alive", [](PyWindow& p) { return locked<bool>([&] { return p.w->alive; }); },
                               "False once the window is closed.")
        .def_property("rect", [](PyWindow& p) { return rect_py(locked<Rect>([&] { return p.w->rect; })); },
                      [](PyWindow& p, py::object r) { Rect rr = rect_from(r); nogil([&] { S().set_window_rect(p.w, rr); }); },
                      "The window rectangle on the screen; settable (moves and resizes it).")
        .def_property("visible", [](PyWindow& p) { return locked<bool>([&] { return p.w->visible; }); },
                      [](PyWindow& p, bool v) { nogil([&] { S().set_window_visible(p.w, v); }); },
                      "Whether it is visible; settable.")
        .def_property("iconic", [](PyWindow& p) { return locked<bool>([&] { return p.w->iconic; }); },
                      [](PyWindow& p, bool v) { nogil([&] { S().set_window_iconic(p.w, v); }); },
                      "Whether it is minimised; settable.")
        .def_property("topmost", [](PyWindow& p) { return locked<bool>([&] { return p.w->topmost; }); },
                      [](PyWindow& p, bool v) { nogil([&] { S().set_window_topmost(p.w, v); }); },
                      "Whether it stays on top; settable.")
        .def_property("title", [](PyWindow& p) { return to_py_str(locked<Text>([&] { return p.w->title; })); },
                      [](PyWindow& p, py::object v) { Text t = from_py_str(v); nogil([&] { S().set_window_title(p.w, t); }); },
                      "The window text; settable.")
        .def_property("dpi", [](PyWindow& p) { return locked<std::uint32_t>([&] { return p.w->dpi; }); },
                      [](PyWindow& p, std::uint32_t v) { nogil([&] { S().set_dpi(p.w->handle, v); }); },
                      "Its display scale (144 = 150 %); settable.")
        .def_property_readonly("focused", [](PyWindow& p) { return node_py(locked<NodeRef>([&] { return p.w->focused.lock(); })); },
                               "The element that has the focus inside the window.")
        .def_property_readonly("knobs", [](PyWindow& p) { return WindowKnobs{p.w}; },
                               "The window's own knobs: hung (it handles no message: sent messages time out, posted ones "
                               "queue, UI Automation reads of it take hung_uia_delay).")
        .def("close", [](PyWindow& p) { nogil([&] { S().close_window(p.w); }); },
             "The window is destroyed (its elements vanish).")
        .def("messages", [](PyWindow& p) {
            auto ms = nogil([&] { return S().messages(p.w->handle); });
            py::list out;
            for (const auto& x : ms) out.append(py::make_tuple(x.msg, x.wp, x.lp));
            return out;
        },
             "The window messages posted or sent to it.")
        .def("keys", [](PyWindow& p) { return to_py_str(nogil([&] { return S().keys(p.w->handle); })); },
             "What was typed or pasted into the window.")
        .def("__eq__", [](PyWindow& a, py::object b) { return py::isinstance<PyWindow>(b) && b.cast<PyWindow&>().w == a.w; })
        .def("__hash__", [](PyWindow& p) { return std::hash<const void*>()(p.w.get()); })
        .def("__repr__", [](PyWindow& p) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(p.w->handle));
            return "<Window " + std::string(buf) + " " + py::repr(to_py_str(p.w->cls)).cast<std::string>() + ">";
        });

    // ------------------------------------------------------------ knobs
    py::class_<KnobsObj>(m, "Knobs", "sim.knobs: the stand-in's timings, modes and faults. sim.knobs.<name> reads a knob, "
        "sim.knobs.<name> = value sets it from now on, sim.reset(<name>=value) sets it for a "
        "fresh desktop; dir(sim.knobs) lists them. For example: popout_delay (0.06 s until a "
        "double-clicked row's pop-out shows), popout_refuse (no pop-out opens), foreground_policy "
        "('open', 'alt', 'attach', 'locked': when another window may come to the front), "
        "keep_text_enters (a count of Enters that leave the input box as it is), refuse_input "
        "(None, 'chat_input', 'search_box', 'all'), search_collapsed, lazy_chat_input, "
        "chat_input_absent, needs_wake, menu_delay, copy_fails, echo_delay, journal_size (20000 "
        "journal records kept).\n\n"
        "Input faults of the desktop:\n"
        "  send_input_inserts    None, or n: SendInput inserts at most the first n events of a call\n"
        "  releases_refused      n: the next n SendInput calls made of releases only (key-ups,\n"
        "                        button-ups) insert nothing, and the key or button stays down\n"
        "  cursor_moves_refused  n: the next n SetCursorPos calls fail; the cursor stays where it is\n"
        "  cursor_clip           None, or (left, top, right, bottom): SetCursorPos and mouse moves\n"
        "                        put the cursor at the nearest point inside (right and bottom\n"
        "                        outside), as a ClipCursor rectangle does; SetCursorPos succeeds\n\n"
        "The forward dialog:\n"
        "  dialog_close_delay    seconds from the dialog's send to its closing (0.05)\n\n"
        "docs/standin.md lists every knob with its default.")
        .def("__getattr__", [](KnobsObj&, const std::string& name) {
            try {
                return to_py(nogil([&] { return S().knob(name); }));
            } catch (const std::out_of_range&) {
                throw py::attribute_error("no knob named " + name);
            }
        })
        .def("__setattr__", [](KnobsObj&, const std::string& name, py::object value) {
            JVal v = from_py(value);
            try {
                nogil([&] { S().set_knob(name, v); });
            } catch (const std::out_of_range&) {
                throw py::attribute_error("no knob named " + name);
            }
        })
        .def("__dir__", [](KnobsObj&) { return nogil([] { return S().knob_names(); }); });
    m.attr("knobs") = KnobsObj{};

    // ------------------------------------------------------------ journal
    py::class_<RecordObj>(m, "Record", "One platform call of the journal: seq, time, thread, iface, op, args, result, error.")
        .def_property_readonly("seq", [](RecordObj& r) { return r.r.seq; },
                               "The call's number.")
        .def_property_readonly("time", [](RecordObj& r) { return r.r.time; },
                               "The desktop clock's time of the call.")
        .def_property_readonly("thread", [](RecordObj& r) { return r.r.thread; },
                               "The calling thread's label.")
        .def_property_readonly("iface", [](RecordObj& r) { return r.r.iface; },
                               "The interface ('uia', 'windows', 'input', ...).")
        .def_property_readonly("op", [](RecordObj& r) { return r.r.op; },
                               "The operation's name ('name', 'send_input', 'post_message', ...).")
        .def_property_readonly("args", [](RecordObj& r) { return to_py(JVal(JTuple{r.r.args})); },
                               "The arguments, as values (elements as dicts; INPUT records as 40 bytes).")
        .def_property_readonly("result", [](RecordObj& r) { return to_py(r.r.result); },
                               "What the call returned.")
        .def_property_readonly("error", [](RecordObj& r) -> py::object {
            if (!r.r.error) return py::none();
            return py::str(*r.r.error);
        },
                               "The error it raised ('platform', 'gone', 'timeout'), or None.")
        .def_property_readonly("error_message", [](RecordObj& r) { return r.r.error_message; },
                               "The error's message ('' without one).")
        .def("__repr__", [](RecordObj& r) { return record_repr(r.r); });

    auto make_query = [](std::optional<std::string> op, std::optional<std::string> iface, std::optional<std::string> thread,
                         std::optional<std::uint64_t> since, py::object element, py::object window) {
        JournalQuery q;
        q.op = std::move(op);
        q.iface = std::move(iface);
        q.thread = std::move(thread);
        q.since = since;
        if (!element.is_none()) {
            NodeRef n = node_arg(element);
            if (n) q.serial = n->serial;
        }
        if (!window.is_none()) q.window = handle_of(window);
        return q;
    };

    py::class_<JournalObj>(m, "Journal", "sim.journal: every platform call the library made (and the script's direct calls), the "
        "latest journal_size of them. journal(...) lists them, journal.count(iface='uia', "
        "since=mark) counts UI Automation round trips.")
        .def("__call__", [make_query](JournalObj&, std::optional<std::string> op, std::optional<std::string> iface,
                                      std::optional<std::string> thread, std::optional<std::uint64_t> since,
                                      py::object element, py::object window) {
                 auto q = make_query(op, iface, thread, since, element, window);
                 auto recs = nogil([&] { return S().journal().query(q); });
                 py::list out;
                 for (auto& r : recs) out.append(RecordObj{std::move(r)});
                 return out;
             },
             py::arg("op") = py::none(), py::arg("iface") = py::none(), py::arg("thread") = py::none(),
             py::arg("since") = py::none(), py::arg("element") = py::none(), py::arg("window") = py::none(),
             "The platform calls made since the last reset (the latest journal_size of them), filtered "
             "by operation, interface ('uia', 'windows', 'input', 'clipboard', 'process', 'settings', "
             "'com', 'display', 'files', 'clock'), thread label, a mark (since), element or window.")
        .def("mark", [](JournalObj&) { return nogil([] { return S().journal().mark(); }); },
             "A mark for since=: the calls after it.")
        .def("count", [make_query](JournalObj&, std::optional<std::string> iface, std::optional<std::string> op,
                                   std::optional<std::uint64_t> since, std::optional<std::string> thread) {
                 auto q = make_query(op, iface, thread, since, py::none(), py::none());
                 return nogil([&] { return S().journal().count(q); });
             },
             py::arg("iface") = py::none(), py::arg("op") = py::none(), py::arg("since") = py::none(),
             py::arg("thread") = py::none(),
             "How many calls match: count(iface='uia', since=mark) is the UI Automation round trips "
             "since the mark.")
        .def("clear", [](JournalObj&) { nogil([] { S().journal().clear(); }); },
             "Empties the journal.");
    m.attr("journal") = JournalObj{};

    // ------------------------------------------------------------ clock
    py::class_<ClockObj>(m, "Clock", "sim.clock: the desktop's clock. Real time by default (speed makes it run faster), or "
        "virtual time that moves only when the driving thread sleeps or advance() is called.")
        .def("use_virtual", [](ClockObj&) { nogil([] { S().clock().use_virtual(); }); },
             "Virtual time: it moves only when the calling thread sleeps or advance() is called, so "
             "waits of seconds take none; other threads' sleeps wait until virtual time reaches their "
             "end. For single-threaded tests.")
        .def("use_real", [](ClockObj&) { nogil([] { S().clock().use_real(); }); },
             "Real time again (the default), at the current speed.")
        .def("advance", [](ClockObj&, double s) { nogil([&] { S().clock().advance(s); }); },
             "Virtual time moves on, the client's timed reactions running in order (real time: a plain "
             "sleep).")
        .def("now", [](ClockObj&) { return nogil([] { return S().clock().now(); }); },
             "The monotonic clock of the desktop, in seconds.")
        .def("sleep", [](ClockObj&, double s) { nogil([&] { S().clock().sleep(s); }); },
             "A sleep on the desktop's clock.")
        .def_property_readonly("virtual", [](ClockObj&) { return nogil([] { return S().clock().is_virtual(); }); },
                               "Whether virtual time is in use.")
        .def_property("speed", [](ClockObj&) { return nogil([] { return S().clock().speed(); }); },
                      [](ClockObj&, double k) {
                          if (!(k > 0)) throw py::value_error("speed must be positive");
                          nogil([&] { S().clock().set_speed(k); });
                      },
                      "How much faster than real time the real clock runs (default 1; 10 makes prescribed waits "
                      "ten times shorter).");
    m.attr("clock") = ClockObj{};

    // ------------------------------------------------------------ clipboard
    auto bytes_of = [](const std::vector<std::uint8_t>& d) { return py::bytes(reinterpret_cast<const char*>(d.data()), d.size()); };
    py::class_<ClipboardObj>(m, "Clipboard", "sim.clipboard: the clipboard's content and history, and another program's use of it.")
        .def("text", [](ClipboardObj&) { return opt_text_py(nogil([] { return S().clipboard_text(); })); },
             "The clipboard's text (CF_UNICODETEXT).")
        .def("formats", [](ClipboardObj&) {
            auto f = nogil([] { return S().clipboard_formats(); });
            std::vector<std::uint32_t> out;
            for (auto& kv : f) out.push_back(kv.first);
            return out;
        },
             "The formats on the clipboard (13 text, 15 file list, 8 and 17 pictures).")
        .def("raw", [bytes_of](ClipboardObj&, std::uint32_t fmt) -> py::object {
            auto r = nogil([&] { return S().clipboard_raw(fmt); });
            if (!r) return py::none();
            return bytes_of(*r);
        },
             "The bytes of one format.")
        .def("files", [](ClipboardObj&) {
            auto f = nogil([] { return S().clipboard_files(); });
            py::list out;
            for (auto& x : f) out.append(to_py_str(x));
            return out;
        },
             "The file list on the clipboard (CF_HDROP).")
        .def("history", [bytes_of](ClipboardObj&) {
            auto h = nogil([] { return S().clipboard_history(); });
            py::list out;
            for (auto& w : h) {
                py::dict d, f;
                d["thread"] = w.thread;
                d["window"] = w.window;
                for (auto& kv : w.formats) f[py::int_(kv.first)] = bytes_of(kv.second);
                d["formats"] = f;
                out.append(d);
            }
            return out;
        },
             "The latest completed writes: {'thread', 'window', 'formats': {format: bytes}}.")
        .def("holder", [](ClipboardObj&) -> py::object {
            auto h = nogil([] { return S().clipboard_holder(); });
            if (!h) return py::none();
            py::dict d;
            d["thread"] = h->first;
            d["window"] = h->second;
            return std::move(d);
        },
             "Who holds the clipboard open now: {'thread', 'window'}.")
        .def("set_text", [](ClipboardObj&, py::object t) { Text x = from_py_str(t); nogil([&] { S().clipboard_set_text(x); }); },
             "Another program puts text on the clipboard.")
        .def("hold", [](ClipboardObj&, double seconds) { nogil([&] { S().clipboard_hold(seconds); }); },
             "Another program holds the clipboard open for that long: opens fail meanwhile.")
        .def("picture", [](ClipboardObj&) { return clipboard_picture(); },
             "The picture on the clipboard, as BGRA rows top-down.");
    m.attr("clipboard") = ClipboardObj{};

    // ------------------------------------------------------------ registry
    py::class_<RegistryKeyObj>(m, "RegistryKey", "One registry key: key[name] reads a value (KeyError when absent), key[name] = value "
        "writes one.")
        .def("__getitem__", [](RegistryKeyObj& k, py::object name) {
            Text n = from_py_str(name);
            auto v = nogil([&] { return S().registry_get(k.key, n); });
            if (!v) throw py::key_error(py::str(name).cast<std::string>());
            return to_py_str(*v);
        })
        .def("__setitem__", [](RegistryKeyObj& k, py::object name, py::object value) {
            Text n = from_py_str(name), v = from_py_str(value);
            nogil([&] { S().registry_set(k.key, n, v); });
        })
        .def("__contains__", [](RegistryKeyObj& k, py::object name) {
            Text n = from_py_str(name);
            return nogil([&] { return S().registry_get(k.key, n).has_value(); });
        })
        .def("get", [](RegistryKeyObj& k, py::object name, py::object dflt) -> py::object {
                 Text n = from_py_str(name);
                 auto v = nogil([&] { return S().registry_get(k.key, n); });
                 return v ? py::object(to_py_str(*v)) : dflt;
             }, py::arg("name"), py::arg("default") = py::none(),
             "A value of the key, or default.")
        .def("items", [](RegistryKeyObj& k) {
            auto all = nogil([] { return S().registry(); });
            py::dict d;
            auto it = all.find(k.key);
            if (it != all.end())
                for (auto& kv : it->second) d[to_py_str(kv.first)] = to_py_str(kv.second);
            return d.attr("items")();
        },
             "The key's values, as (name, value) pairs.");
    py::class_<RegistryObj>(m, "Registry", "sim.registry: the per-user registry; "
        "sim.registry['HKCU\\\\Environment']['QT_ACCESSIBILITY'].")
        .def("__getitem__", [](RegistryObj&, py::object key) { return RegistryKeyObj{from_py_str(key)}; })
        .def("__contains__", [](RegistryObj&, py::object key) {
            Text k = from_py_str(key);
            return nogil([&] { return S().registry().count(k) > 0; });
        })
        .def("keys", [](RegistryObj&) {
            auto all = nogil([] { return S().registry(); });
            py::list out;
            for (auto& kv : all) out.append(to_py_str(kv.first));
            return out;
        },
             "The keys written (e.g. 'HKCU\\\\Environment').");
    m.attr("registry") = RegistryObj{};

    // ------------------------------------------------------------ faults
    py::class_<FaultObj>(m, "Fault", "A platform fault made by sim.fault(): hits counts the calls it took, clear() ends it.")
        .def_property_readonly("hits", [](FaultObj& f) { return nogil([&] { return f.f->hits(); }); },
                               "How many calls the fault has taken.")
        .def("clear", [](FaultObj& f) { nogil([&] { f.f->clear(); }); },
             "The fault ends.");

    m.def("fault", [](const std::string& op, std::optional<int> times, int nth, py::object when, std::optional<std::string> error,
                      py::object result, std::optional<double> delay) {
              FaultSpec spec;
              spec.op = op;
              spec.times = times;
              spec.nth = nth;
              if (error) spec.error = error_from(*error);
              if (!result.is(no_result())) spec.result = from_py(result);
              if (delay) spec.delay = *delay;
              if (!spec.result && spec.error == FaultError::None && spec.delay <= 0) spec.error = FaultError::Platform;
              if (!when.is_none()) {
                  auto ref = std::make_shared<PyHold>(when);
                  spec.when = [ref](const JList& args) {
                      pellix::host::GilHold gil;
                      try {
                          py::tuple call_args = py::make_tuple(to_py(JVal(JTuple{args})));
                          return pellix::host::call_parking_truthy(ref->obj, std::move(call_args));
                      } catch (const pellix::host::PyCallError& e) {
                          // A broken predicate never fires; an interruption interrupts the call.
                          if (e.is_interrupt()) throw;
                          return false;
                      }
                  };
              }
              return FaultObj{nogil([&] { return S().faults().add(std::move(spec)); })};
          },
          py::arg("op"), py::arg("times") = 1, py::arg("nth") = 1, py::arg("when") = py::none(),
          py::arg("error") = py::none(), py::arg("result") = no_result(), py::arg("delay") = py::none(),
          "A platform call fails: from the nth call of the operation op (its name as the journal "
          "records it: 'send_input', 'name', 'post_message', 'open', ...) on, `times` calls (None: "
          "every one) raise error ('platform' PlatformError, 'gone' ElementGone, 'timeout' "
          "CallTimedOut), or return `result` (the Win32 failure value, e.g. 0 or False) instead of "
          "acting, or are delayed by `delay` seconds first. when(args) -> bool limits it to the "
          "calls whose journaled arguments it accepts. With neither error, result nor delay the "
          "call raises PlatformError. fault.hits counts the calls it took; fault.clear() ends it.");
    m.def("clear_faults", [] { nogil([] { S().faults().clear(); }); },
          "Ends every fault made with fault().");

    // ------------------------------------------------------------ desktop
    m.def("reset", [](const std::string& scene, py::kwargs kw) {
              std::map<std::string, JVal> knobs;
              auto names = nogil([] { return S().knob_names(); });
              for (auto kv : kw) {
                  std::string k = py::str(kv.first).cast<std::string>();
                  if (std::find(names.begin(), names.end(), k) == names.end()) throw py::type_error("no knob named " + k);
                  knobs[k] = from_py(kv.second);
              }
              // Another client: what the library read of the one before (the watcher that runs,
              // the memory of what was read) goes with it, whatever Wechat objects still live.
              pellix::core::wechat::renew_client_reading();
              nogil([&] { S().reset(scene, knobs); });
          },
          py::arg("scene") = "main",
          "A fresh desktop: the client's and the foreign editor's processes, the scene's windows, "
          "no chats, every knob at its default and then those given (sim.reset(popout_delay=0.3)), "
          "an empty journal and event log, the real clock at speed 1, no faults. What the library "
          "read of the client before is let go of: the session-list watcher that runs stops, a "
          "Wechat made after starts from nothing, and no earlier send's item is awaited in a list. Scenes: 'main' "
          "(the client logged in, its main window in front), 'shell' (only its shell window, until "
          "a focus-changed subscription wakes it), 'none' and 'stopped' (the client not running). A "
          "test calls it first; TypeError for a knob that does not exist.");

    m.def("add_window", [](py::object class_name, py::object title, py::object rect, std::uint32_t pid, std::uint32_t tid,
                           py::object element_class, py::object control_type, py::object name, bool visible, bool iconic) {
              WindowSpec spec;
              spec.cls = from_py_str(class_name);
              spec.title = from_py_str(title);
              spec.rect = rect_from(rect);
              spec.pid = pid;
              spec.tid = tid;
              spec.element_class = opt_text(element_class);
              spec.control_type = from_py_str(control_type);
              spec.name = opt_text(name);
              spec.visible = visible;
              spec.iconic = iconic;
              return window_py(nogil([&] { return S().add_window(spec); }));
          },
          py::arg("class_name") = "TestWindow", py::arg("title") = "", py::arg("rect") = py::make_tuple(0, 0, 400, 300),
          py::arg("pid") = 5151, py::arg("tid") = 8001, py::arg("element_class") = py::none(),
          py::arg("control_type") = "WindowControl", py::arg("name") = py::none(), py::arg("visible") = true,
          py::arg("iconic") = false,
          "A top-level window of another program (pid 5151 is the foreign editor's process): "
          "something to come in front of the client, or a look-alike the library must not touch.");

    m.def("window", [](py::object h) { Handle hh = handle_of(h); return window_py(nogil([&] { return S().window(hh); })); },
          "The window of this handle: an open one, or one of the latest closed ones; None "
          "otherwise.");
    m.def("windows", [] {
        auto ws = nogil([] { return S().windows(); });
        py::list out;
        for (auto& w : ws) out.append(window_py(w));
        return out;
    },
          "The open top-level windows, in z-order from the top.");
    m.def("desktop_root", [] { return node_py(nogil([] { return S().desktop_root(); })); },
          "The desktop's root element; its children are the visible top-level windows.");
    m.def("find", [](py::object control_type, py::object class_name, py::object name, py::object automation_id, py::object window) {
              FindSpec f;
              f.control_type = opt_text(control_type);
              f.class_name = opt_text(class_name);
              f.name = opt_text(name);
              f.automation_id = opt_text(automation_id);
              if (!window.is_none()) f.window = handle_of(window);
              return node_py(nogil([&] { return S().find(f); }));
          },
          py::arg("control_type") = py::none(), py::arg("class_name") = py::none(), py::arg("name") = py::none(),
          py::arg("automation_id") = py::none(), py::arg("window") = py::none(),
          "The first element (depth first, in tree order) whose given properties equal these, in "
          "`window` (a Window or a handle) or on the whole desktop.");
    m.def("find_all", [](py::object control_type, py::object class_name, py::object name, py::object automation_id, py::object window) {
              FindSpec f;
              f.control_type = opt_text(control_type);
              f.class_name = opt_text(class_name);
              f.name = opt_text(name);
              f.automation_id = opt_text(automation_id);
              if (!window.is_none()) f.window = handle_of(window);
              auto all = nogil([&] { return S().find_all(f); });
              py::list out;
              for (auto& n : all) out.append(node_py(n));
              return out;
          },
          py::arg("control_type") = py::none(), py::arg("class_name") = py::none(), py::arg("name") = py::none(),
          py::arg("automation_id") = py::none(), py::arg("window") = py::none(),
          "Every element that find() would match, in tree order.");
    m.def("node_of", [](const Element& e) { return node_py(Sim::node_of(e)); },
          "The stand-in's node behind an Element the library handed out.");

    m.def("foreground", [] { return nogil([] { return S().foreground(); }); },
          "The handle of the foreground window (0: none).");
    m.def("set_foreground", [](py::object h) { Handle hh = handle_of(h); nogil([&] { S().set_foreground(hh); }); },
          "The window (a Window or a handle) comes to the front, whatever the foreground policy.");
    m.def("focus", [] { return node_py(nogil([] { return S().focus(); })); },
          "The element that has the keyboard focus: the focused element of the foreground window "
          "(an open client menu holds the keyboard while a client window is in front).");
    m.def("set_focus", [](py::object n) { NodeRef node = node_arg(n); nogil([&] { S().set_focus(node); }); },
          "The node (a Node or an Element) becomes its window's focused element, as the user's own "
          "focus change (no policy applies).");
    m.def("keys", [](py::object w) { Handle h = handle_of(w); return to_py_str(nogil([&] { return S().keys(h); })); },
          "What was typed or pasted into the window (a Window or a handle): the foreign editor's "
          "key log shows where stray keys landed.");
    m.def("cursor", [] { auto p = nogil([] { return S().cursor(); }); return py::make_tuple(p.x, p.y); },
          "The real mouse cursor's position.");
    m.def("screen_reader", [] { return nogil([] { return S().screen_reader(); }); },
          "The system's screen-reader flag (set through SystemParametersInfo).");
    m.def("settingchange_broadcasts", [] {
        auto v = nogil([] { return S().settingchange_broadcasts(); });
        py::list out;
        for (auto& t : v) out.append(to_py_str(t));
        return out;
    },
          "The texts of the WM_SETTINGCHANGE broadcasts made so far ('Environment' after the "
          "accessibility value was written).");
    m.def("set_dpi", [](py::object window, std::uint32_t dpi) {
              Handle h = window.is_none() ? 0 : handle_of(window);
              nogil([&] { S().set_dpi(h, dpi); });
          },
          py::arg("window") = py::none(), py::arg("dpi") = 144,
          "The display scale of one window (a Window or a handle), or with no window of every "
          "window and of those made later. 144 is the default (150 %).");
    m.def("set_dpi_api", [](bool present) { locked<int>([&] { S().dpi_api_ = present; return 0; }); },
          "Whether GetDpiForWindow exists (False: the library falls back to the screen's device "
          "context).");

    // Direct platform calls for scripts (journaled like the library's own calls).
    m.def("send_input", [](std::vector<py::bytes> records) {
        std::vector<InputRecord> recs;
        for (auto& b : records) {
            std::string s = b;
            if (s.size() != 40) throw py::value_error("an INPUT record has 40 bytes");
            InputRecord r;
            std::memcpy(r.data(), s.data(), 40);
            recs.push_back(r);
        }
        return nogil([&] { return backend().input().send_input(recs); });
    },
          "A SendInput call made by the script: records are 40-byte INPUT records (bytes); the "
          "number inserted. Journaled like the library's own calls.");
    m.def("post_message", [](py::object window, std::uint32_t msg, WParam wp, LParam lp) {
              Handle h = handle_of(window);
              return nogil([&] { return backend().windows().post_message(h, msg, wp, lp); });
          },
          py::arg("window"), py::arg("msg"), py::arg("wparam") = 0, py::arg("lparam") = 0,
          "A PostMessage call made by the script (journaled), e.g. a click the user's mouse would "
          "make.");

    // ------------------------------------------------------------ COM, handlers, events
    m.def("com", [](std::optional<std::string> thread) {
              auto recs = nogil([&] { return S().com_records(thread); });
              py::list out;
              for (auto& r : recs) {
                  py::dict d;
                  d["thread"] = r.thread;
                  d["op"] = r.op;
                  d["apartment"] = r.apartment;
                  d["result"] = r.result;
                  out.append(d);
              }
              return out;
          },
          py::arg("thread") = py::none(),
          "COM initialisations and releases per thread: {'thread', 'op' ('init', 'uninit'), "
          "'apartment' ('sta', 'mta', ''), 'result'}.");
    m.def("handlers", [] {
        auto hs = nogil([] { return S().handlers(); });
        py::list out;
        for (auto& h : hs) {
            py::dict d;
            d["thread"] = h.thread;
            d["apartment"] = h.apartment;
            d["id"] = h.id;
            d["added_at"] = h.added_at;
            out.append(d);
        }
        return out;
    },
          "The focus-changed handlers registered now: {'thread', 'apartment', 'id', 'added_at'}.");
    m.def("handler_log", [] {
        auto hs = nogil([] { return S().handler_log(); });
        py::list out;
        for (auto& h : hs) {
            py::dict d;
            d["op"] = h.op;
            d["thread"] = h.thread;
            d["apartment"] = h.apartment;
            out.append(d);
        }
        return out;
    },
          "Every registration and removal of a focus-changed handler: {'op' ('add', 'remove', "
          "'remove_all'), 'thread', 'apartment'}.");
    m.def("event_op", [](const std::string& op, std::optional<bool> supported, std::optional<bool> raising) {
              nogil([&] { S().set_event_op(op, supported, raising); });
          },
          py::arg("op"), py::arg("supported") = py::none(), py::arg("raising") = py::none(),
          "The UI Automation event operation op ('AddFocusChangedEventHandler', "
          "'RemoveAllEventHandlers', 'RemoveFocusChangedEventHandler') is offered or not "
          "(supported), and fails or not (raising).");
    m.def("events", [](std::optional<std::string> kind, std::optional<std::uint64_t> since) {
              return events_py(nogil([&] { return S().events(kind, since); }));
          },
          py::arg("kind") = py::none(), py::arg("since") = py::none(),
          "The client's event log: what the stand-in did in answer to the library and the script, "
          "oldest first, each a dict with 'kind', 'seq', 'time' and the event's own fields. kind "
          "filters ('message_sent', 'popout_opened', 'popout_closed', 'main_hidden', 'menu_opened', "
          "'menu_closed', 'escape_delivered', 'keys_typed', 'forward_sent', 'clipboard_written', "
          "'voice_call_started', 'unread_counted', 'unread_cleared', ...); since (a journal mark, "
          "sim.journal.mark()) keeps those from the mark on.");
    m.def("wait_for", [](py::function pred, double timeout) {
              auto ref = std::make_shared<PyHold>(pred);
              std::exception_ptr err;
              bool ok = nogil([&] {
                  return S().wait_for([&]() {
                      pellix::host::GilHold gil;
                      try {
                          return pellix::host::call_parking_truthy(ref->obj, py::tuple());
                      } catch (...) {
                          pellix::host::rethrow_if_forced_unwind();
                          err = std::current_exception();
                          return true;
                      }
                  }, timeout);
              });
              if (err) std::rethrow_exception(err);
              return ok;
          },
          py::arg("predicate"), py::arg("timeout"),
          "Waits until predicate() is true, at most timeout seconds of the stand-in's clock: in "
          "real time (sped up by clock.speed), or under the virtual clock by moving time on. False "
          "at the time-out. The way to wait for anything the library or the client does on its own "
          "threads and timers: sim.wait_for(lambda: len(chat.sent()) == 1, 5).");

    // ------------------------------------------------------------ processes
    py::class_<ProcessObj>(m, "Process", "One process of the desktop and how it answers OpenProcess and the image query.")
        .def_property_readonly("pid", [](ProcessObj& p) { return p.pid; },
                               "The process id.")
        .def_property("open_mode", [](ProcessObj& p) { return locked<std::string>([&] { return S().process(p.pid)->open_mode; }); },
                      [](ProcessObj& p, const std::string& v) { locked<int>([&] { S().process(p.pid)->open_mode = v; return 0; }); },
                      "How OpenProcess answers: 'ok' (default), 'limited_refused' (PROCESS_QUERY_INFORMATION "
                      "refused, the limited right granted) or 'refused'.")
        .def_property("query_fails", [](ProcessObj& p) { return locked<bool>([&] { return S().process(p.pid)->query_fails; }); },
                      [](ProcessObj& p, bool v) { locked<int>([&] { S().process(p.pid)->query_fails = v; return 0; }); },
                      "Whether reading the image path fails.")
        .def_property("exits_before_query", [](ProcessObj& p) { return locked<bool>([&] { return S().process(p.pid)->exits_before_query; }); },
                      [](ProcessObj& p, bool v) { locked<int>([&] { S().process(p.pid)->exits_before_query = v; return 0; }); },
                      "Whether the process exits between its window's lookup and the query of its path.")
        .def_property("running", [](ProcessObj& p) { return locked<bool>([&] { return S().process(p.pid)->running; }); },
                      [](ProcessObj& p, bool v) { locked<int>([&] { S().process(p.pid)->running = v; return 0; }); },
                      "Whether the process runs.")
        .def_property("image", [](ProcessObj& p) { return to_py_str(locked<Text>([&] { return S().process(p.pid)->image; })); },
                      [](ProcessObj& p, py::object v) { Text t = from_py_str(v); locked<int>([&] { S().process(p.pid)->image = t; return 0; }); },
                      "The program file's path.");
    m.def("process", [](std::uint32_t pid) -> py::object {
        bool ok = locked<bool>([&] { return S().process(pid) != nullptr; });
        if (!ok) return py::none();
        return py::cast(ProcessObj{pid});
    },
          "A process of the desktop: 4242 the client (Weixin.exe), 4300 and 4301 look-alikes, 5151 "
          "the foreign editor.");
    m.def("open_process_handles", [] { return nogil([] { return S().open_process_handles(); }); },
          "Process handles the library opened and has not closed (a leak shows here).");
    // Element nodes and windows in memory, wherever held (a Python object holding one included).
    m.def("live_objects", [] {
        const auto live = pellix::platform::simulated::live_objects();
        py::dict d;
        d["nodes"] = live.nodes;
        d["windows"] = live.windows;
        return d;
    },
          "Element nodes and windows in memory, wherever held (an element the library still holds "
          "included): what an open and close left behind.");

    // ------------------------------------------------------------ client stand-in
    py::class_<ChatObj>(m, "Chat", "A chat of the stand-in (sim.add_chat): its people write through deliver_* and "
        "deliver_texts, sent() lists what reached it from the user's side (the library's sends, "
        "replies and forwards), transcript() and items() every message, unread and muted its "
        "row's badge.")
        .def_property_readonly("title", [](ChatObj& c) { return to_py_str(c.c->title); },
                               "The chat's title, as given to add_chat.")
        .def_property_readonly("kind", [](ChatObj& c) { return c.c->kind; },
                               "'single' or 'group'.")
        .def_property_readonly("members", [](ChatObj& c) {
            py::list out;
            for (auto& x : c.c->members) out.append(to_py_str(x));
            return out;
        },
                               "The people of a group chat besides the user.")
        .def_property_readonly("window_name", [](ChatObj& c) { return opt_text_py(c.c->window_name); },
                               "The pop-out window's name when it differs from the title (None: the title).")
        .def("sent", [](ChatObj& c) {
            auto recs = locked<std::vector<SentRecord>>([&] { return c.c->sent; });
            py::list out;
            for (const auto& r : recs) {
                py::dict d;
                d["kind"] = r.kind;
                d["text"] = to_py_str(r.text);
                py::list files;
                for (const auto& f : r.files) files.append(to_py_str(f));
                d["files"] = files;
                d["via"] = r.via;
                out.append(d);
            }
            return out;
        },
             "What reached this chat from the user's side, oldest first: one dict per own message, "
             "{'kind', 'text', 'files', 'via'}. kind: 'text', 'file', 'image' (a file whose extension "
             "is a picture's, or a pasted picture) or 'forward' (a forwarded message; its added note "
             "follows as a 'text'). text: the text as sent ('' for an attachment; for a forward, the "
             "forwarded message's text). files: the paths of an attachment (a forwarded file: its "
             "name). via says how it came: 'main' (sent from the main window's input box: the "
             "library's send_message and send_file), 'popout' (from the chat's pop-out: a listener's "
             "reply, a chat handle's reply), 'forward' (through the client's forward dialog: a "
             "message's forward()) or 'user' (typed by the user, chat.user_sends). A text sent twice "
             "shows twice; what the client kept in the input box (an Enter it ignored) does not show.")
        .def("__eq__", [](ChatObj& a, py::object b) { return py::isinstance<ChatObj>(b) && b.cast<ChatObj&>().c == a.c; })
        .def("__hash__", [](ChatObj& c) { return std::hash<const void*>()(c.c.get()); })
        .def("__repr__", [](ChatObj& c) { return "<Chat " + py::repr(to_py_str(c.c->title)).cast<std::string>() + ">"; });

    py::class_<ClientObj>(m, "Client", "sim.client: the client program itself: start, quit, finish_login, hide_main and "
        "show_main (the tray), set_main_rect, open_chat.")
        .def("start", [](ClientObj&, const std::string& scene) { locked<int>([&] { S().client().start(scene); return 0; }); },
             py::arg("scene") = "main",
             "The client starts, in the scene given (see reset).")
        .def("quit", [](ClientObj&) { locked<int>([&] { S().client().quit(); return 0; }); },
             "The client exits: its windows go.")
        .def("finish_login", [](ClientObj&) { locked<int>([&] { S().client().finish_login(); return 0; }); },
             "The client builds its whole UI tree now (the 'shell' scene's main window becomes the "
             "full one).")
        .def("hide_main", [](ClientObj&) { locked<int>([&] { S().client().hide_main(); return 0; }); },
             "The main window is hidden to the tray: it is destroyed (its handle is no window any "
             "more) while the client and its pop-outs stay.")
        .def("show_main", [](ClientObj&) { locked<int>([&] { S().client().show_main(); return 0; }); },
             "The user brings the main window back from the tray: a new window (new handle), in front.")
        .def("set_main_rect", [](ClientObj&, py::object r) {
            Rect rr = rect_from(r);
            locked<int>([&] { S().client().set_main_rect(rr); return 0; });
        },
             "The main window moves or is resized to (left, top, right, bottom); narrower than the "
             "knob collapse_width, its search box collapses to a button.")
        .def("open_chat", [](ClientObj&, py::object title) {
            Text t = from_py_str(title);
            locked<int>([&] { S().client().open_chat(t); return 0; });
        },
             "The user opens the chat in the main window (clears its badge).")
        .def_property_readonly("running", [](ClientObj&) { return locked<bool>([] { return S().client().running(); }); },
                               "Whether the client runs.");
    m.attr("client") = ClientObj{};

    m.def("main", [] { return window_py(locked<WindowRef>([] { return S().client().main(); })); },
          "The client's main window (None while it is hidden to the tray or the client is not "
          "running).");
    m.def("current_chat", [] { return to_py_str(locked<Text>([] { return S().client().current_chat(); })); },
          "The title of the chat the main window shows ('' when none).");
    m.def("add_chat", [](py::object title, const std::string& kind, std::vector<py::object> members, bool session_row,
                         py::object window_name) {
              if (kind != "single" && kind != "group") throw py::value_error("kind is 'single' or 'group'");
              Text t = from_py_str(title);
              std::vector<Text> ms;
              for (auto& x : members) ms.push_back(from_py_str(x));
              auto wn = opt_text(window_name);
              return ChatObj{locked<std::shared_ptr<Chat>>([&] { return S().client().add_chat(t, kind, ms, session_row, wn); })};
          },
          py::arg("title"), py::arg("kind") = "single", py::arg("members") = std::vector<py::object>{},
          py::arg("session_row") = true, py::arg("window_name") = py::none(),
          "A chat in the client's directory and, with session_row, a row at the top of the session "
          "list. kind is 'single' (one person) or 'group' (members are the people who write in it "
          "besides the user). The title is used verbatim everywhere (row, search results, pop-out); "
          "window_name, when given, names the pop-out window instead.");
    m.def("add_contact", [](py::object name) {
        Text t = from_py_str(name);
        return ChatObj{locked<std::shared_ptr<Chat>>([&] { return S().client().add_contact(t); })};
    },
          "A person in the directory without a session row: the search finds them; a send to them "
          "makes the chat and its row.");

    py::class_<ForeignObj>(m, "Foreign", "sim.foreign: another program on the desktop (an editor) that can take the foreground, "
        "now or on a trigger; its key log (sim.keys(sim.foreign.window)) shows keys that missed "
        "the client.")
        .def_property_readonly("window", [](ForeignObj&) { return window_py(locked<WindowRef>([] { return S().client().foreign_window(); })); },
                               "The foreign editor's window (another program on the desktop).")
        .def("activate", [](ForeignObj&, py::object on) {
                 std::optional<std::string> trigger;
                 if (!on.is_none()) {
                     if (py::isinstance<PyNode>(on) || py::isinstance<Element>(on))
                         trigger = "set_focus:" + std::to_string(node_arg(on)->serial);
                     else
                         trigger = on.cast<std::string>();
                 }
                 locked<int>([&] { S().client().foreign_activate(trigger); return 0; });
             },
             py::arg("on") = py::none(),
             "The foreign editor takes the foreground now, or on a trigger: on a Node or Element, when "
             "the library next focuses it ('set_focus:<serial>').");
    m.attr("foreign") = ForeignObj{};

    // The user's own hand: sim.user.click(node, after=None), sim.user.type(text, after=None),
    // sim.user.paste(file=None, after=None).
    py::class_<UserObj>(m, "User", "sim.user: the user's own hand: a real mouse click on an element, typing or pasting into the "
        "focus, now or later.")
        .def("click", [](UserObj&, py::object node, std::optional<double> after) {
                 NodeRef n = node_arg(node);
                 locked<int>([&] { S().client().user_click(n, after); return 0; });
             },
             py::arg("node"), py::arg("after") = py::none(),
             "The user clicks the node's centre with the real mouse (now, or `after` seconds from "
             "now): the window comes to the front and the client reacts as to a click.")
        .def("type", [](UserObj&, py::object text, std::optional<double> after) {
                 Text t = from_py_str(text);
                 locked<int>([&] { S().client().user_type(t, after); return 0; });
             },
             py::arg("text"), py::arg("after") = py::none(),
             "The user types text into whatever has the keyboard focus (now, or `after` seconds from "
             "now).")
        .def("paste", [](UserObj&, py::object file, std::optional<double> after) {
                 std::optional<Text> f;
                 if (!file.is_none()) f = from_py_str(py::str(file));
                 locked<int>([&] { S().client().user_paste(f, after); return 0; });
             },
             py::arg("file") = py::none(), py::arg("after") = py::none(),
             "The user pastes a picture (no `file`) or the file into the chat input that has the "
             "keyboard focus (now, or `after` seconds from now); its box then shows one more U+FFFC.");
    m.attr("user") = UserObj{};

    bind_popouts(m);
    bind_items(m);
    bind_menus(m);
    bind_forward(m);
    bind_scroll(m);
    bind_replies(m);
    bind_avatars(m);
    bind_unread(m);
}
