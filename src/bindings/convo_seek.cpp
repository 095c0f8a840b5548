// pellix.infra.uia.convo_seek: message timeline lookup. Argument conversion and GIL hand-over
// only; the logic is in core/message/convo_seek*.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common.h"
#include "bindings/tree_walk.h"
#include "core/message/convo_seek.h"

namespace py = pybind11;
namespace cs = pellix::core::convo_seek;
using pellix::bindings::as_element;
using pellix::bindings::nogil;
using pellix::platform::Element;
using pellix::platform::Handle;
using pellix::platform::Text;

namespace {

// The module's mapping of cached message lists, read through the core cache. Every access
// releases the GIL first: the cache's lock is never waited for while the GIL is held.
struct TimelineCacheView {};

std::optional<Handle> cache_key(const py::handle& key) {
    if (!py::isinstance<py::int_>(key)) return std::nullopt;
    return pellix::bindings::optional_handle(key);
}

std::optional<Element> cached(const py::handle& key) {
    const auto hwnd = cache_key(key);
    if (!hwnd) return std::nullopt;
    return nogil([&] { return cs::timeline_cache().find(*hwnd); });
}

std::vector<std::pair<Handle, Element>> cache_entries() {
    return nogil([] { return cs::timeline_cache().entries(); });
}

// A title or AutomationId of _match_chat_window: None or a false value is empty; a true value that
// is no text never matches.
struct MatchText {
    std::optional<Text> text;
    bool never = false;
};

MatchText match_text(const py::object& o) {
    if (py::isinstance<py::str>(o)) return {pellix::bindings::text_from_py(o), false};
    if (!py::bool_(o)) return {std::nullopt, false};
    return {std::nullopt, true};
}

}  // namespace

PYBIND11_MODULE(convo_seek, m) {
    pellix::bindings::import_platform();
    m.doc() = "Message timeline lookup: a chat window's message list, its newest item, the item above";

    m.attr("TARGET_CLASS_CHAT") = pellix::bindings::to_py_str(cs::TARGET_CLASS_CHAT);

    py::class_<TimelineCacheView>(m, "_TimelineCache", py::module_local())
        .def("__len__", [](TimelineCacheView&) { return cache_entries().size(); })
        .def("__contains__", [](TimelineCacheView&, py::object key) { return cached(key).has_value(); })
        .def("__getitem__", [](TimelineCacheView&, py::object key) {
            auto e = cached(key);
            if (!e) throw py::key_error(py::repr(key).cast<std::string>());
            return *e;
        })
        .def("get", [](TimelineCacheView&, py::object key, py::object dflt) -> py::object {
                 auto e = cached(key);
                 return e ? py::cast(*e) : dflt;
             },
             py::arg("key"), py::arg("default") = py::none())
        .def("__iter__", [](TimelineCacheView&) {
            py::list keys;
            for (auto& kv : cache_entries()) keys.append(kv.first);
            return py::iter(keys);
        })
        .def("keys", [](TimelineCacheView&) {
            py::list keys;
            for (auto& kv : cache_entries()) keys.append(kv.first);
            return keys;
        })
        .def("values", [](TimelineCacheView&) {
            py::list values;
            for (auto& kv : cache_entries()) values.append(py::cast(kv.second));
            return values;
        })
        .def("items", [](TimelineCacheView&) {
            py::list items;
            for (auto& kv : cache_entries()) items.append(py::make_tuple(kv.first, py::cast(kv.second)));
            return items;
        })
        .def("__delitem__", [](TimelineCacheView&, py::object key) {
            if (!cached(key)) throw py::key_error(py::repr(key).cast<std::string>());
            const Handle hwnd = *cache_key(key);
            nogil([&] { cs::timeline_cache().erase(hwnd); });
        })
        .def("clear", [](TimelineCacheView&) { nogil([] { cs::timeline_cache().clear(); }); })
        .def("__repr__", [](TimelineCacheView& self) {
            py::dict d;
            for (auto& kv : cache_entries()) d[py::int_(kv.first)] = py::cast(kv.second);
            return "_TimelineCache(" + py::repr(d).cast<std::string>() + ")";
        });
    m.attr("_timeline_cache") = TimelineCacheView{};

    pellix::bindings::bind_bfs_iterator(m);

    m.def(
        "get_last_message_item",
        [](py::object win) {
            auto w = as_element(win);
            return nogil([&] { return cs::get_last_message_item(w); });
        },
        py::arg("win"), "The newest message item of a chat window, or None.");

    m.def(
        "read_last_message_item",
        [](const Element& win) { return nogil([&] { return cs::read_last_message_item(win); }); },
        py::arg("win"),
        "The newest message item of the chat window's message list, or None when it shows none; "
        "raises when the list is not found or a read fails.");

    m.def(
        "read_message_items",
        [](const Element& win) { return nogil([&] { return cs::read_window_message_items(win); }); },
        py::arg("win"),
        "The chat window's message list up to its newest message item, oldest first; raises when the list "
        "is not found or a read fails.");

    m.def(
        "get_prev_message_item",
        [](py::object item) {
            auto e = as_element(item);
            return nogil([&] { return cs::get_prev_message_item(e); });
        },
        py::arg("item"), "The message item directly above `item`, or None at the top of the list.");

    m.def(
        "_iter_bfs",
        [](py::object root, py::object max_nodes) { return pellix::bindings::make_bfs_iterator(root, max_nodes); },
        py::arg("root"), py::arg("max_nodes") = cs::DEFAULT_MAX_NODES);

    m.def(
        "_children",
        [](py::object ctrl) {
            auto e = as_element(ctrl);
            return nogil([&] { return cs::children(e); });
        },
        py::arg("ctrl"));

    m.def(
        "_is_visual_message_node",
        [](const Element& n) { return nogil([&] { return cs::is_visual_message_node(n); }); },
        py::arg("n"));

    m.def(
        "_get_timeline_list",
        [](py::object win) {
            auto w = as_element(win);
            return nogil([&] { return cs::get_timeline_list(w); });
        },
        py::arg("win"));

    m.def(
        "_runtime_id_str",
        [](py::object node) -> std::optional<std::string> {
            auto e = as_element(node);
            if (!e) return std::nullopt;
            return nogil([&] { return cs::runtime_id_str(*e); });
        },
        py::arg("node"));

    m.def(
        "_match_chat_window",
        [](py::object n, py::object title, py::object autoid) {
            auto e = as_element(n);
            const MatchText t = match_text(title);
            const MatchText a = match_text(autoid);
            const bool by_autoid = a.text && !a.text->empty();
            if (a.never || (t.never && !by_autoid)) return false;
            return nogil([&] { return cs::match_chat_window(e, t.text, a.text); });
        },
        py::arg("n"), py::kw_only(), py::arg("title"), py::arg("autoid"));
}
