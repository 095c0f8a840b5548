// pellix.infra.uia.selectors.resolver: the selector resolver. Thin: argument conversion, GIL
// hand-over, and the module's own error classes (owned here, registered once).
#include <atomic>
#include <limits>
#include <memory>

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "core/resolver/resolver.h"
#include "host/pyobject_bind.h"
#include "host/python.h"

namespace py = pybind11;
namespace rs = pellix::core::resolver;
namespace host = pellix::host;
using rs::Node;
using rs::SelectorResolver;

namespace {

using pellix::bindings::nogil;

rs::Text text_of(const py::handle& s) { return host::text_from_py(s.ptr()); }
py::str text_out(const rs::Text& t) { return py::reinterpret_steal<py::str>(host::text_to_py(t)); }
host::Object obj_of(const py::handle& o) { return host::object_from_py(o.ptr()); }
py::object obj_out(const host::Object& o) { return py::reinterpret_steal<py::object>(host::object_to_py(o)); }

py::object node_out(const Node& n) { return n ? py::cast(*n) : py::none(); }

py::list nodes_out(const std::vector<Node>& nodes) {
    py::list out;
    for (const auto& n : nodes) out.append(node_out(n));
    return out;
}

py::str key_out(const std::string& key) {
    PyObject* s = PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "surrogatepass");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

host::Object vars_of(const py::kwargs& kw) { return obj_of(kw); }

// A node budget as the core's walk counts it; `long` is 32 bits on Windows, so a larger budget is
// clamped rather than wrapped (a wrapped 2**32 would walk nothing).
long budget_of(long long n) {
    constexpr long long lo = std::numeric_limits<long>::min(), hi = std::numeric_limits<long>::max();
    return static_cast<long>(n < lo ? lo : n > hi ? hi : n);
}

// A walk handed to Python. Its steps run without the GIL, so two threads stepping one walk at
// once are refused, as the host refuses a generator that is already running.
struct PyWalk {
    explicit PyWalk(rs::Walk w) : walk(std::move(w)) {}
    rs::Walk walk;
    std::atomic<bool> busy{false};
};

// A caller's test of one element, called with the GIL; the caller's object outlives the walk.
std::function<bool(const Node&)> predicate_of(const py::function& pred) {
    return [&pred](const Node& n) -> bool {
        pellix::host::GilHold gil;
        return pellix::host::call_parking_truthy(pred, py::make_tuple(node_out(n)));
    };
}

using Storage = py::gil_safe_call_once_and_store<py::object>;
PYBIND11_CONSTINIT Storage version_error_type;
PYBIND11_CONSTINIT Storage selector_not_found_type;
PYBIND11_CONSTINIT Storage strategy_build_error_type;

void set_error(Storage& type, const rs::Text& arg) {
    py::object exc_type = type.get_stored();
    PyErr_SetObject(exc_type.ptr(), text_out(arg).ptr());
}

}  // namespace

PYBIND11_MODULE(resolver, m) {
    pellix::bindings::import_platform();
    m.doc() = "Selector resolver: the client's named UI elements from a selector document";

    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(rs::MODULE_NAME);
    py::module_ deskkit = py::module_::import("pellix.infra.uia.deskkit");
    m.attr("is_alive") = deskkit.attr("is_alive");
    m.attr("bring_to_front_force") = deskkit.attr("bring_to_front_force");

    auto make_type = [&m](const char* name, PyObject* base) {
        return py::reinterpret_steal<py::object>(
            PyErr_NewException((std::string(rs::MODULE_NAME) + "." + name).c_str(), base, nullptr));
    };
    m.attr("VersionError") = version_error_type
        .call_once_and_store_result([&] { return make_type("VersionError", PyExc_RuntimeError); })
        .get_stored();
    m.attr("SelectorNotFound") = selector_not_found_type
        .call_once_and_store_result([&] { return make_type("SelectorNotFound", PyExc_KeyError); })
        .get_stored();
    m.attr("StrategyBuildError") = strategy_build_error_type
        .call_once_and_store_result([&] { return make_type("StrategyBuildError", PyExc_RuntimeError); })
        .get_stored();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const rs::SelectorNotFound& e) {
            set_error(selector_not_found_type, e.text());
        } catch (const rs::StrategyBuildError& e) {
            set_error(strategy_build_error_type, e.text());
        } catch (const rs::VersionError& e) {
            set_error(version_error_type, e.text());
        }
    });

    m.def("is_supported_version_str", [](py::object ver) {
        auto v = obj_of(ver);
        return nogil([&] { return rs::is_supported_version_str(v); });
    }, py::arg("ver"));

    py::class_<PyWalk>(m, "_ResolverWalk")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](PyWalk& w) {
            if (w.busy.exchange(true)) throw py::value_error("generator already executing");
            struct Done {
                std::atomic<bool>& busy;
                ~Done() { busy = false; }
            } done{w.busy};
            auto n = nogil([&] { return w.walk.next(); });
            if (!n) throw py::stop_iteration();
            return node_out(*n);
        });

    py::class_<SelectorResolver> cls(m, "SelectorResolver");
    cls.def(py::init([](py::object data, py::object path) {
                auto d = obj_of(data);
                auto p = obj_of(path);
                return nogil([&] { return std::make_unique<SelectorResolver>(d, p); });
            }),
            py::arg("data") = py::none(), py::arg("path") = py::none());

    // fields
    cls.def_property_readonly("_doc", [](const SelectorResolver& r) { return obj_out(r.doc()); });
    cls.def_property_readonly("_globals", [](const SelectorResolver& r) { return obj_out(r.globals()); });
    cls.def_property_readonly("_selectors", [](const SelectorResolver& r) { return obj_out(r.selectors()); });
    cls.def_property_readonly("_range", [](const SelectorResolver& r) { return obj_out(r.range()); });
    cls.def_property_readonly("_locale", [](const SelectorResolver& r) { return obj_out(r.locale()); });
    cls.def_property_readonly("_timeouts", [](const SelectorResolver& r) { return obj_out(r.timeouts()); });
    cls.def_property_readonly("_cache", [](const SelectorResolver& r) {
        py::dict out;   // a snapshot: the cache itself lives with the resolver
        for (const auto& [k, e] : nogil([&] { return r.cache_snapshot(); })) out[key_out(k)] = py::cast(e);
        return out;
    });
    cls.def_property_readonly("_ctype_map", [](const SelectorResolver&) {
        py::dict out;
        for (const auto& [k, v] : SelectorResolver::ctype_map()) out[text_out(k)] = text_out(v);
        return out;
    });

    // operations, in the order of declaration
    cls.def("_cache_key", [](const SelectorResolver& r, py::str name, Node root) {
        auto n = text_of(name);
        return key_out(nogil([&] { return r.cache_key(n, root); }));
    }, py::arg("logical_name"), py::arg("root"));
    cls.def("clear_cache", [](SelectorResolver& r) { nogil([&] { r.clear_cache(); return 0; }); });
    cls.def("get", [](const SelectorResolver& r, py::str name, py::kwargs kw) {
        auto n = text_of(name);
        auto vars = vars_of(kw);
        return obj_out(nogil([&] { return r.get(n, vars); }));
    }, py::arg("logical_name"));
    for (const char* op : {"find_one", "resolve_one"}) {
        cls.def(op, [](SelectorResolver& r, py::str name, Node root, py::kwargs kw) {
            auto n = text_of(name);
            auto vars = vars_of(kw);
            return node_out(nogil([&] { return r.resolve_one(n, root, vars); }));
        }, py::arg("logical_name"), py::kw_only(), py::arg("root") = py::none());
    }
    cls.def("_resolve_one_asked", [](SelectorResolver& r, py::str name, Node root, py::kwargs kw) {
        auto n = text_of(name);
        auto vars = vars_of(kw);
        return node_out(nogil([&] { return r.resolve_one_asked(n, root, vars); }));
    }, py::arg("logical_name"), py::kw_only(), py::arg("root") = py::none());
    cls.def("resolve_all", [](const SelectorResolver& r, py::str name, Node root, py::kwargs kw) {
        auto n = text_of(name);
        auto vars = vars_of(kw);
        return nodes_out(nogil([&] { return r.resolve_all(n, root, vars); }));
    }, py::arg("logical_name"), py::kw_only(), py::arg("root") = py::none());
    cls.def("get_session_list", [](SelectorResolver& r, Node root) {
        return node_out(nogil([&] { return r.get_session_list(root); }));
    }, py::kw_only(), py::arg("root") = py::none());
    cls.def("wait_for", [](SelectorResolver& r, py::str name, Node root, double timeout, py::kwargs kw) {
        auto n = text_of(name);
        auto vars = vars_of(kw);
        return node_out(nogil([&] { return r.wait_for(n, root, timeout, vars); }));
    }, py::arg("logical_name"), py::kw_only(), py::arg("root") = py::none(), py::arg("timeout") = 2.0);
    cls.def("get_main_window", [](SelectorResolver& r) {
        return node_out(nogil([&] { return r.get_main_window(); }));
    });
    cls.def("get_chat_search_box", [](SelectorResolver& r, Node root) {
        return node_out(nogil([&] { return r.get_chat_search_box(root); }));
    }, py::kw_only(), py::arg("root") = py::none());
    cls.def("_expand_collapsed_search", [](SelectorResolver& r, Node main, double timeout_sec) {
        return node_out(nogil([&] { return r.expand_collapsed_search(main, timeout_sec); }));
    }, py::arg("main"), py::kw_only(), py::arg("timeout_sec") = 2.0);
    cls.def("_diagnose_search_box_failure", [](SelectorResolver& r, Node main) {
        nogil([&] { r.diagnose_search_box_failure(main); return 0; });
    }, py::arg("main"));
    cls.def("get_chat_input", [](SelectorResolver& r, Node root) {
        return node_out(nogil([&] { return r.get_chat_input(root); }));
    }, py::kw_only(), py::arg("root") = py::none());
    cls.def("get_send_button", [](SelectorResolver& r, Node root) {
        return node_out(nogil([&] { return r.get_send_button(root); }));
    }, py::kw_only(), py::arg("root") = py::none());
    cls.def("find_search_list", [](SelectorResolver& r, Node root) {
        return node_out(nogil([&] { return r.find_search_list(root); }));
    }, py::kw_only(), py::arg("root") = py::none());
    cls.def("wait_search_list_ready", [](SelectorResolver& r, Node root, double timeout) {
        return nogil([&] { return r.wait_search_list_ready(root, timeout); });
    }, py::kw_only(), py::arg("root") = py::none(), py::arg("timeout") = 0.8);
    cls.def("collect_candidates_both_sections", [](SelectorResolver& r, Node root) {
        auto names = nogil([&] { return r.collect_candidates_both_sections(root); });
        py::list out;
        for (const auto& t : names) out.append(text_out(t));
        return out;
    }, py::kw_only(), py::arg("root") = py::none());
    cls.def("_build_strategy", [](const SelectorResolver& r, py::object s, py::kwargs kw) {
        auto strategy = obj_of(s);
        auto vars = vars_of(kw);
        return obj_out(nogil([&] { return r.build_strategy(strategy, vars); }));
    }, py::arg("s"));
    cls.def("_exec_strategy", [](const SelectorResolver& r, py::object s, Node main) {
        auto strategy = obj_of(s);
        return node_out(nogil([&] { return r.exec_strategy(strategy, main); }));
    }, py::arg("s"), py::arg("main"));
    cls.def("_exec_strategy_all", [](const SelectorResolver& r, py::object s, Node main) {
        auto strategy = obj_of(s);
        return nodes_out(nogil([&] { return r.exec_strategy_all(strategy, main); }));
    }, py::arg("s"), py::arg("main"));
    for (const char* op : {"iter_bfs", "_iter_bfs"}) {
        cls.def(op, [](const SelectorResolver&, Node root, long long max_nodes) {
            return std::make_unique<PyWalk>(SelectorResolver::iter_bfs(root, budget_of(max_nodes)));
        }, py::arg("root"), py::arg("max_nodes") = rs::DEFAULT_MAX_NODES);
    }
    cls.def("first_match", [](const SelectorResolver&, Node root, py::function predicate, long long max_nodes) {
        auto pred = predicate_of(predicate);
        return node_out(nogil([&] { return SelectorResolver::first_match(root, pred, budget_of(max_nodes)); }));
    }, py::arg("root"), py::arg("predicate"), py::arg("max_nodes") = rs::DEFAULT_MAX_NODES);
    cls.def("find_children", [](const SelectorResolver& r, Node root, std::optional<py::str> control_type,
                                std::optional<py::str> class_name, std::optional<py::str> automation_id,
                                std::optional<py::str> name, long long max_nodes) {
        auto t = [](const std::optional<py::str>& s) { return s ? text_of(*s) : rs::Text(); };
        auto ct = t(control_type), cn = t(class_name), aid = t(automation_id), nm = t(name);
        return nodes_out(nogil([&] { return r.find_children(root, ct, cn, aid, nm, budget_of(max_nodes)); }));
    }, py::arg("root"), py::kw_only(), py::arg("control_type") = "", py::arg("class_name") = "",
       py::arg("automation_id") = "", py::arg("name") = "", py::arg("max_nodes") = rs::DEFAULT_MAX_NODES);
    cls.def_static("_default_root", [] { return nogil([] { return SelectorResolver::default_root(); }); });
    cls.def("_norm_type", [](const SelectorResolver&, py::object t) {
        return obj_out(SelectorResolver::norm_type(obj_of(t)));
    }, py::arg("t"));
    cls.def_static("_children_safe", [](Node node) {
        return nogil([&] { return SelectorResolver::children_safe(node); });
    }, py::arg("node"));
    cls.def_static("_name_in_ok", [](Node node, py::object arr) {
        auto a = obj_of(arr);
        return nogil([&] { return SelectorResolver::name_in_ok(node, rs::text_list(a)); });
    }, py::arg("node"), py::arg("arr"));
    cls.def_static("_match_attrs", [](Node node, py::object expect) {
        auto e = obj_of(expect);
        return nogil([&] { return SelectorResolver::match_attrs(node, SelectorResolver::expect_from_map(e)); });
    }, py::arg("node"), py::arg("expect"));
    cls.def_static("_extra_name_filter", [](py::str name, py::object s) {
        auto n = text_of(name);
        auto strategy = obj_of(s);
        return nogil([&] { return SelectorResolver::extra_name_filter(n, strategy); });
    }, py::arg("name"), py::arg("s"));
}
