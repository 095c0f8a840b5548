// pellix.infra.uia.poster_probe: the sender verdict. Argument conversion and GIL hand-over only;
// the logic is in core/probes/poster_probe. The probe is the one the object's `clicker` makes,
// called by name, so the verdict follows whichever prober the object holds.
#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/face_tapper/constants.h"
#include "bindings/tree_walk.h"
#include "core/probes/poster_probe.h"
#include "host/pyobject_py.h"

namespace py = pybind11;
namespace pp = pellix::core::poster_probe;
namespace ft = pellix::core::face_tapper;
using pellix::bindings::as_element;
using pellix::bindings::nogil;
using pellix::bindings::text_from_py;
using pellix::bindings::to_py_str;
using pellix::platform::Text;

namespace {

// Its one field: the avatar prober it made and keeps for its whole life.
struct PosterProbeObj {
    py::object clicker;
    ~PosterProbeObj() { pellix::bindings::drop_held(clicker); }
};

void traverse_probe(const PosterProbeObj& p, pellix::bindings::HeldVisitor& visit) { visit(p.clicker); }
void clear_probe(PosterProbeObj& p) { pellix::bindings::drop_held(p.clicker); }

std::optional<Text> optional_text(const py::handle& o) {
    if (o.is_none()) return std::nullopt;
    return text_from_py(o);
}

pellix::host::Regex group_title_re() {
    pellix::host::GilHold gil;
    return pellix::host::Regex::compile(
        pellix::host::wrap(py::module_::import(pp::MODULE_NAME).attr("_GROUP_TITLE_RE")));
}

// A probe record in the core's form: its name (None or a text) and its menu entries.
ft::AvatarProbe probe_from(const py::handle& record) {
    ft::AvatarProbe p;
    p.nickname = optional_text(record.attr("nickname"));
    p.menu_items = pellix::bindings::texts_of(record.attr("menu_items"));
    return p;
}

}  // namespace

PYBIND11_MODULE(poster_probe, m) {
    pellix::bindings::import_platform();
    m.doc() = "Sender verdict: whether a message is the caller's own and who sent it";

    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(pp::MODULE_NAME);
    py::module_ face_tapper = py::module_::import(ft::MODULE_NAME);
    py::module_::import("pellix.infra.uia.deskkit");
    py::module_::import("pellix.infra.uia.alias_probe");
    m.attr("FaceTapper") = face_tapper.attr("FaceTapper");
    m.attr("AvatarProbe") = face_tapper.attr("AvatarProbe");
    m.attr("_GROUP_TITLE_RE") = py::module_::import("re").attr("compile")(to_py_str(pp::GROUP_TITLE_PATTERN));

    m.def(
        "is_group_chat_title",
        [](py::object title) {
            const auto t = optional_text(title);
            const auto re = group_title_re();
            return nogil([&] { return pp::is_group_chat_title(t, re); });
        },
        py::arg("title"), "Whether the chat title ends in a bracketed member count.");

    py::class_<PosterProbeObj>(m, "PosterProbe", py::dynamic_attr(),
                               pellix::bindings::collected<PosterProbeObj, &traverse_probe, &clear_probe>())
        .def(py::init([] { return PosterProbeObj{py::module_::import(ft::MODULE_NAME).attr("FaceTapper")()}; }))
        .def_readwrite("clicker", &PosterProbeObj::clicker)
        .def(
            "resolve_by_click",
            [](py::object self, py::object win, py::object item, py::object close_after, py::object chat_title) {
                const auto keywords = pellix::bindings::face_tapper_constants(
                    py::module_::import(ft::MODULE_NAME).attr("FaceTapper"));
                const auto title = optional_text(chat_title);
                const auto re = group_title_re();
                const auto w = as_element(win);
                auto clicker = std::make_shared<pellix::host::PyRef>(self.attr("clicker"));
                auto args = std::make_shared<pellix::host::PyRef>(py::make_tuple(win, item));
                const auto verdict = nogil([&] {
                    return pp::resolve_by_click(
                        [&] {
                            pellix::host::GilHold gil;
                            // the clicker may be the caller's: its record goes as call_parking drops
                            const pellix::host::PyRef record(pellix::host::call_parking(
                                clicker->obj.attr("resolve_avatar"), py::reinterpret_borrow<py::tuple>(args->obj)));
                            return probe_from(record.obj);
                        },
                        keywords, w, title, re);
                });
                py::object is_self = verdict.is_self ? py::object(py::bool_(*verdict.is_self)) : py::none();
                py::object sender = verdict.sender ? py::object(to_py_str(*verdict.sender)) : py::none();
                return py::make_tuple(is_self, sender);
            },
            py::arg("win"), py::arg("item"), py::kw_only(), py::arg("close_after") = true,
            py::arg("chat_title") = py::none(),
            "(is the caller's own message, sender) from one avatar probe of the item.")
        .def_static(
            "_window_title",
            [](py::object win) {
                const auto w = as_element(win);
                return to_py_str(nogil([&] { return pp::window_title(w); }));
            },
            py::arg("win"))
        .def(
            "close_popup_with_escape",
            [](py::object, py::object popup_hwnd) {
                const auto h = pellix::bindings::optional_handle(popup_hwnd).value_or(0);
                nogil([&] { pp::close_popup_with_escape(h); });
            },
            py::arg("popup_hwnd"))
        .def(
            "_get_pid",
            [](py::object, py::object ctrl) {
                const auto c = as_element(ctrl);
                return nogil([&] { return pp::get_pid(c); });
            },
            py::arg("ctrl"));
}
