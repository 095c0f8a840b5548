// inbox_watch._ChatPlace and _PlaceWalk: a reader's place in a chat and the walk that finds it
// (core/inbox_watch/place.h), for the session-list watcher, which reads its chats in Python and
// hands places to and from the listeners.
#include <pybind11/pybind11.h>

#include "bindings/inbox_watch/parts.h"
#include "core/inbox_watch/place.h"

namespace pellix::bindings::inbox_watch {

namespace iw = core::inbox_watch;

namespace {

iw::MessageContent said_arg(const py::handle& o) {
    auto said = message_content_arg(o);
    if (!said) throw py::type_error("a message's content must be a (MessageType, str) pair");
    return std::move(*said);
}

py::list contents_py(const std::vector<iw::MessageContent>& items) {
    py::list out;
    for (const auto& c : items) out.append(message_content_py(c));
    return out;
}

py::list before_py(const iw::Place& p) {
    py::list out;
    for (const auto& r : p.before()) out.append(py::make_tuple(message_content_py(r.said), r.count));
    return out;
}

py::object stood_py(const iw::Place& p) {
    if (!p.stood) return py::none();
    return py::make_tuple(p.stood->newest_at, p.stood->first ? py::object(message_content_py(*p.stood->first)) : py::none());
}

py::object met_py(const std::optional<iw::Met>& met) {
    if (!met) return py::none();
    return py::make_tuple(met->newer, met->exact);
}

}  // namespace

iw::Place place_arg(const py::handle& o) {
    if (o.is_none()) return iw::Place();
    if (py::isinstance<iw::Place>(o)) return o.cast<iw::Place>();
    // A run of (MessageType, text) pairs, oldest first: a place with its anchor among them, read
    // when it is handed in.
    std::vector<iw::MessageContent> items;
    for (py::handle c : o)
        if (auto said = message_content_arg(c)) items.push_back(std::move(*said));
    iw::Place p = iw::Place::of(items);
    p.read_at = iw::read_stamp();
    return p;
}

void bind_place(py::module_& m) {
    py::class_<iw::Place>(m, "_ChatPlace",
                          "Where a reader stands in a chat: what its newest items read say, oldest first, back to "
                          "the newest item that says something else, with a few before it")
        .def(py::init([](py::object run, bool from_start) {
                 iw::Place p = place_arg(run);
                 p.from_start = from_start;
                 return p;
             }),
             py::arg("run") = py::tuple(), py::arg("from_start") = false)
        .def_property_readonly("before", &before_py,
                               "((MessageType, text), count) of the items before its tail, oldest first")
        .def_property_readonly("period", [](const iw::Place& p) { return contents_py(p.period()); },
                               "What its tail repeats, its oldest item first (one item: a run of one text)")
        .def_property_readonly("tail", &iw::Place::tail, "How many items its tail covers")
        .def_property_readonly("newest", [](const iw::Place& p) -> py::object {
            return p.items() ? py::object(message_content_py(p.newest())) : py::none();
        }, "What its newest item says (None for a place of no items)")
        .def_property_readonly("has_break", &iw::Place::has_break,
                               "Whether an item before its tail tells where the tail ends")
        .def_property_readonly("told_by_position", &iw::Place::told_by_position,
                               "Whether what its items say cannot tell where it stands (no break, or it begins at the "
                               "list's first item), so that where it stood must")
        .def_property_readonly("stood", &stood_py,
                               "(the list index of its newest item, what the list's first item said: (MessageType, "
                               "text) or None) in the list it was read from; None: not known")
        .def("stood_at", [](const iw::Place& p, std::size_t newest_at, py::object first) {
                 iw::Place out = p;
                 out.stood = iw::Stood{newest_at, message_content_arg(first)};
                 return out;
             },
             py::arg("newest_at"), py::arg("first") = py::none(),
             "The same place, standing in the list just read with its newest item at index `newest_at` "
             "and the list's first item saying `first` ((MessageType, text) or None)")
        .def_property_readonly("marked", [](const iw::Place& p) { return contents_py(p.marked()); },
                               "What marks where it stands, newest first: its tail's oldest period and each item "
                               "before its tail")
        .def_property_readonly("marked_from", &iw::Place::marked_from,
                               "How many items before its newest the first of `marked` stands")
        .def_property_readonly("kept", [](const iw::Place& p) { return p.before().size() + p.period().size(); },
                               "How many entries it keeps (its runs before the tail and its period), whatever the "
                               "length of its tail")
        .def_readonly("from_start", &iw::Place::from_start)
        .def("__bool__", &iw::Place::known)
        .def("__len__", &iw::Place::items, "How many items it stands for")
        .def("__eq__", [](const iw::Place& a, py::object b) {
            return py::isinstance<iw::Place>(b) && a == b.cast<const iw::Place&>();
        })
        .def("__repr__", [](const iw::Place& p) {
            return py::str("<_ChatPlace before={!r} period={!r} tail={!r} from_start={!r}>")
                .format(before_py(p), contents_py(p.period()), p.tail(), p.from_start);
        });
    m.def("_counts_in_place", [](py::object said) { return iw::counts_in_run(message_content_arg(said)); },
          py::arg("said"),
          "Whether an item that says `said` ((MessageType, text)) counts in a place: a message or a recall line");
    m.def("_stands_where_it_stood",
          [](const iw::Place& p, std::size_t length, py::object first, py::object there) {
              return iw::stands_where_it_stood(p, length, message_content_arg(first), message_content_arg(there));
          },
          py::arg("place"), py::arg("length"), py::arg("first"), py::arg("there"),
          "Whether `place`, told by position, stands where it stood in a list of `length` items whose first item "
          "says `first` and whose item at its index says `there` ((MessageType, text) or None each)");
    m.def("_further", [](const iw::Place& a, const iw::Place& b) { return iw::further(a, b); }, py::arg("a"),
          py::arg("b"),
          "Of two places of one chat, the one that goes further: the one read last, unless the older plainly "
          "goes further");
    py::class_<iw::PlaceWalk>(m, "_PlaceWalk", "A message list read from its newest item back, one counted item at a time")
        .def(py::init<>())
        .def("add", [](iw::PlaceWalk& w, py::object said) { w.add(said_arg(said)); }, py::arg("said"),
             "The next item's content, older than every one added before")
        .def("stands", [](const iw::PlaceWalk& w, const iw::Place& p) { return met_py(w.stands(p)); },
             py::arg("place"),
             "(how many items are newer than `place`, whether each of its items says what it said) when its oldest "
             "item is the one just added; None otherwise")
        .def("stands_at_start", [](const iw::PlaceWalk& w, const iw::Place& p) { return met_py(w.stands_at_start(p)); },
             py::arg("place"), "At the list's first item: the same for a place without anchor")
        .def_property_readonly("holds_place", &iw::PlaceWalk::holds_place)
        .def("place", &iw::PlaceWalk::place, py::arg("reached_start"),
             "The place the items added make; `reached_start`: they go back to the list's first item")
        .def("place_after", &iw::PlaceWalk::place_after, py::arg("place"), py::arg("newer"), py::arg("cap"),
             "`place`, found with `newer` of the items added newer than it, extended by those items to the "
             "newest: the place without a walk back to its anchor")
        .def("__len__", &iw::PlaceWalk::size);
}

}  // namespace pellix::bindings::inbox_watch
