// pellix.infra.uia.pane_glide: the message viewport and mouse-free scrolling. Argument conversion
// and GIL hand-over only; the logic is in core/message/pane_glide*. The module constants are read
// anew at every call, so that a caller's change to them takes effect.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/numbers.h"
#include "bindings/tree_walk.h"
#include "core/message/pane_glide.h"
#include "host/errors.h"

namespace py = pybind11;
namespace pg = pellix::core::pane_glide;
using pellix::bindings::as_element;
using pellix::bindings::finite_float;
using pellix::bindings::nogil;
using pellix::bindings::python_float;
using pellix::bindings::python_int;
using pellix::bindings::python_int64;
using pellix::platform::Element;
using pellix::platform::Rect;

namespace {

// The constants that building a viewport reads (the list's marks and the first pixels per notch).
pg::Constants build_constants() {
    py::module_ m = py::module_::import(pg::MODULE_NAME);
    pg::Constants k;
    k.message_list_class = pellix::bindings::text_from_py(m.attr("MESSAGE_LIST_CLASS"));
    k.message_list_aid = pellix::bindings::text_from_py(m.attr("MESSAGE_LIST_AID"));
    k.default_px_per_notch = finite_float(m.attr("DEFAULT_PX_PER_NOTCH"), "DEFAULT_PX_PER_NOTCH");
    return k;
}

// Every constant, for the wheel and the scrolling.
pg::Constants constants() {
    py::module_ m = py::module_::import(pg::MODULE_NAME);
    pg::Constants k = build_constants();
    k.wm_mousewheel = static_cast<std::uint32_t>(python_int(m.attr("WM_MOUSEWHEEL")));
    k.wheel_delta = python_int(m.attr("WHEEL_DELTA"));
    k.top_safe_margin = python_int(m.attr("TOP_SAFE_MARGIN"));
    k.max_notches_per_batch = python_int(m.attr("MAX_NOTCHES_PER_BATCH"));
    k.max_notches_total = python_int(m.attr("MAX_NOTCHES_TOTAL"));
    k.settle_base = finite_float(m.attr("SETTLE_BASE"), "SETTLE_BASE");
    k.settle_per_notch = finite_float(m.attr("SETTLE_PER_NOTCH"), "SETTLE_PER_NOTCH");
    k.max_no_move_rounds = python_int(m.attr("MAX_NO_MOVE_ROUNDS"));
    k.bottom_extra_notches = python_int(m.attr("BOTTOM_EXTRA_NOTCHES"));
    return k;
}

// Reads a value now; an ordinary error (a caller's constant or offset that is no number, of any
// kind) is kept and raised where a guarded section of avatar_in_view uses the value, so that it is
// logged there and never reaches the caller's block.
template <class T, class Read>
std::function<T()> read_or_defer(Read&& read) {
    try {
        return [value = read()] { return value; };
    } catch (...) {
        pellix::host::rethrow_if_interrupt();
        return [error = std::current_exception()]() -> T { std::rethrow_exception(error); };
    }
}

py::object rect_or_none(const std::optional<Rect>& r) {
    if (!r) return py::none();
    return py::make_tuple(r->left, r->top, r->right, r->bottom);
}

// The Python face of one viewport. Its core object is used with the GIL released and under its
// own lock, which is only ever waited for without the GIL.
struct Viewport {
    py::object win;
    py::object item;
    std::unique_ptr<pg::MessageViewport> core;
    std::mutex mutex;
    ~Viewport() { pellix::bindings::drop_held(win, item); }

    template <class Fn>
    auto with_core(Fn&& fn) {
        return nogil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return fn(*core);
        });
    }
};

std::shared_ptr<Viewport> make_viewport(py::object win, py::object item, const pg::Constants& k) {
    auto vp = std::make_shared<Viewport>();
    vp->win = std::move(win);
    vp->item = std::move(item);
    auto w = as_element(vp->win);
    auto i = as_element(vp->item);
    vp->core = nogil([&] { return std::make_unique<pg::MessageViewport>(w, i, k); });
    return vp;
}

py::object element_or_none(const std::optional<Element>& e) { return e ? py::cast(*e) : py::none(); }

// The context manager of avatar_in_view: entering builds the viewport and scrolls the item's top
// edge into view; leaving scrolls back and never swallows the block's error.
struct AvatarInView {
    py::object win;
    py::object item;
    py::object avatar_offset_y;
    std::shared_ptr<Viewport> vp;
    ~AvatarInView() { pellix::bindings::drop_held(win, item, avatar_offset_y); }
};

void traverse_viewport(const Viewport& v, pellix::bindings::HeldVisitor& visit) {
    visit(v.win);
    visit(v.item);
}
void clear_viewport(Viewport& v) { pellix::bindings::drop_held(v.win, v.item); }
void traverse_in_view(const AvatarInView& a, pellix::bindings::HeldVisitor& visit) {
    visit(a.win);
    visit(a.item);
    visit(a.avatar_offset_y);
}
void clear_in_view(AvatarInView& a) { pellix::bindings::drop_held(a.win, a.item, a.avatar_offset_y); }

}  // namespace

PYBIND11_MODULE(pane_glide, m) {
    pellix::bindings::import_platform();
    m.doc() = "Message viewport and mouse-free scrolling of the message list";

    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(pg::MODULE_NAME);
    py::module_ deskkit = py::module_::import("pellix.infra.uia.deskkit");
    m.attr("get_rect") = deskkit.attr("get_rect");
    m.attr("get_hwnd_from_ctrl") = deskkit.attr("get_hwnd_from_ctrl");

    m.attr("WM_MOUSEWHEEL") = pg::WM_MOUSEWHEEL;
    m.attr("WHEEL_DELTA") = pg::WHEEL_DELTA;
    m.attr("MESSAGE_LIST_CLASS") = pellix::bindings::to_py_str(pg::MESSAGE_LIST_CLASS);
    m.attr("MESSAGE_LIST_AID") = pellix::bindings::to_py_str(pg::MESSAGE_LIST_AID);
    m.attr("TOP_SAFE_MARGIN") = pg::TOP_SAFE_MARGIN;
    m.attr("MAX_NOTCHES_PER_BATCH") = pg::MAX_NOTCHES_PER_BATCH;
    m.attr("MAX_NOTCHES_TOTAL") = pg::MAX_NOTCHES_TOTAL;
    m.attr("DEFAULT_PX_PER_NOTCH") = pg::DEFAULT_PX_PER_NOTCH;
    m.attr("SETTLE_BASE") = pg::SETTLE_BASE;
    m.attr("SETTLE_PER_NOTCH") = pg::SETTLE_PER_NOTCH;
    m.attr("MAX_NO_MOVE_ROUNDS") = pg::MAX_NO_MOVE_ROUNDS;
    m.attr("BOTTOM_EXTRA_NOTCHES") = pg::BOTTOM_EXTRA_NOTCHES;

    m.def(
        "_safe_rect",
        [](py::object ctrl) {
            auto e = as_element(ctrl);
            return rect_or_none(nogil([&] { return pg::safe_rect(e); }));
        },
        py::arg("ctrl"), "The element's (left, top, right, bottom), or None when empty or unreadable.");

    m.def(
        "find_message_list_of",
        [](py::object item, py::object max_up) {
            const auto k = build_constants();
            const std::int64_t up = pellix::bindings::walk_budget(max_up);
            auto e = as_element(item);
            return element_or_none(nogil([&] { return pg::find_message_list_of(e, up, k); }));
        },
        py::arg("item"), py::kw_only(), py::arg("max_up") = pg::DEFAULT_MAX_UP,
        "The message list among the item's nearest ancestors, or None.");

    py::class_<Viewport, std::shared_ptr<Viewport>>(
        m, "MessageViewport", pellix::bindings::collected<Viewport, &traverse_viewport, &clear_viewport>())
        .def(py::init([](py::object win, py::object item) {
                 return make_viewport(std::move(win), std::move(item), build_constants());
             }),
             py::arg("win"), py::arg("item"))
        .def_readonly("win", &Viewport::win)
        .def_readonly("item", &Viewport::item)
        .def_property(
            "hwnd", [](Viewport& v) { return v.with_core([](pg::MessageViewport& c) { return c.hwnd; }); },
            [](Viewport& v, py::object h) {
                auto handle = pellix::bindings::optional_handle(h).value_or(0);
                v.with_core([&](pg::MessageViewport& c) { c.hwnd = handle; });
            })
        .def_property_readonly("list", [](Viewport& v) {
            return element_or_none(v.with_core([](pg::MessageViewport& c) { return c.list; }));
        })
        .def_property_readonly("_vp_ctrl", [](Viewport& v) -> py::object {
            auto list = v.with_core([](pg::MessageViewport& c) { return c.list; });
            return list ? py::cast(*list) : v.win;
        })
        .def_property(
            "px_per_notch",
            [](Viewport& v) { return v.with_core([](pg::MessageViewport& c) { return c.px_per_notch; }); },
            [](Viewport& v, py::object value) {
                const double px = finite_float(value, "px_per_notch");
                v.with_core([&](pg::MessageViewport& c) { c.px_per_notch = px; });
            })
        .def_property(
            "scrolled_up",
            [](Viewport& v) { return v.with_core([](pg::MessageViewport& c) { return c.scrolled_up; }); },
            [](Viewport& v, py::object value) {
                const std::int64_t n = python_int(value);
                v.with_core([&](pg::MessageViewport& c) { c.scrolled_up = n; });
            })
        .def("viewport",
             [](Viewport& v) { return rect_or_none(v.with_core([](pg::MessageViewport& c) { return c.viewport(); })); })
        .def("item_top",
             [](Viewport& v) { return v.with_core([](pg::MessageViewport& c) { return c.item_top(); }); })
        .def(
            "point_in_viewport",
            [](Viewport& v, py::object x, py::object y, py::object margin) {
                const double px = python_float(x), py_ = python_float(y), pm = python_float(margin);
                return v.with_core([&](pg::MessageViewport& c) { return c.point_in_viewport(px, py_, pm); });
            },
            py::arg("x"), py::arg("y"), py::kw_only(), py::arg("margin") = 0)
        .def(
            "wheel",
            [](Viewport& v, py::object notches) {
                const auto k = constants();
                const std::int64_t n = python_int64(notches);
                return v.with_core([&](pg::MessageViewport& c) { return c.wheel(n, k); });
            },
            py::arg("notches"))
        .def_static(
            "_settle",
            [](py::object notches) {
                const auto k = constants();
                const std::int64_t n = python_int(notches);
                nogil([&] { pg::MessageViewport::settle(n, k); });
            },
            py::arg("notches"))
        .def(
            "scroll_item_top_into_view",
            [](Viewport& v, py::object top_margin) {
                const auto k = constants();
                const std::int64_t margin = python_int(top_margin);
                return v.with_core([&](pg::MessageViewport& c) { return c.scroll_item_top_into_view(margin, k); });
            },
            py::kw_only(), py::arg("top_margin"))
        .def("scroll_back_to_bottom",
             [](Viewport& v) {
                 const auto k = constants();
                 v.with_core([&](pg::MessageViewport& c) { c.scroll_back_to_bottom(k); });
             })
        .def("_at_bottom", [](Viewport& v) { return v.with_core([](pg::MessageViewport& c) { return c.at_bottom(); }); });

    py::class_<AvatarInView>(m, "_AvatarInView", py::module_local(),
                             pellix::bindings::collected<AvatarInView, &traverse_in_view, &clear_in_view>())
        .def("__enter__",
             [](AvatarInView& self) {
                 // Building the viewport is outside the guarded section: its error reaches the caller.
                 self.vp = make_viewport(self.win, self.item, build_constants());
                 // The offset and the constants of the scroll belong to the guarded section: their
                 // errors are logged there and the block runs.
                 const auto offset = read_or_defer<std::int64_t>([&] { return python_int(self.avatar_offset_y); });
                 const auto k = read_or_defer<pg::Constants>(constants);
                 self.vp->with_core([&](pg::MessageViewport& c) { pg::avatar_enter(c, offset, k); });
                 return self.vp;
             })
        .def("__exit__", [](AvatarInView& self, py::object, py::object, py::object) {
            if (self.vp) {
                // A constant that cannot be read fails the scroll back, which is logged: it never
                // replaces the block's own error.
                const auto k = read_or_defer<pg::Constants>(constants);
                self.vp->with_core([&](pg::MessageViewport& c) { pg::avatar_exit(c, k); });
            }
            return false;   // the block's own error, if any, goes on unchanged
        });

    m.def(
        "avatar_in_view",
        [](py::object win, py::object item, py::object avatar_offset_y) {
            return AvatarInView{std::move(win), std::move(item), std::move(avatar_offset_y), nullptr};
        },
        py::arg("win"), py::arg("item"), py::kw_only(), py::arg("avatar_offset_y"),
        "Context manager: the item's top edge scrolled into view for the block, the list back at its "
        "bottom afterwards.");
}
