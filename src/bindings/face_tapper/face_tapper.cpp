// pellix.infra.uia.face_tapper: avatar probing. Argument conversion and GIL hand-over only; the
// logic is in core/face_tapper. The module constants are read anew at every call, except
// NICKNAME_TIMEOUT, which became the default of two keyword arguments when the module loaded.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bindings/common.h"
#include "bindings/face_tapper/constants.h"
#include "bindings/numbers.h"
#include "bindings/tree_walk.h"
#include "core/face_tapper/face_tapper.h"
#include "core/face_tapper/parts.h"
#include "host/python.h"

namespace py = pybind11;
namespace ft = pellix::core::face_tapper;
using pellix::bindings::as_element;
using pellix::bindings::face_tapper_constants;
using pellix::bindings::nogil;
using pellix::bindings::python_float;
using pellix::bindings::python_int;
using pellix::bindings::text_from_py;
using pellix::bindings::to_py_str;
using pellix::platform::Element;
using pellix::platform::Point;
using pellix::platform::Text;

namespace {

using OptElement = std::optional<Element>;

struct FaceTapperObj {
    std::shared_ptr<ft::FaceTapper> core = std::make_shared<ft::FaceTapper>();
};

py::object element_or_none(const OptElement& e) { return e ? py::cast(*e) : py::none(); }

py::object text_or_none(const std::optional<Text>& t) { return t ? py::object(to_py_str(*t)) : py::none(); }

py::tuple texts_tuple(const std::vector<Text>& texts) {
    py::tuple out(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = to_py_str(texts[i]);
    return out;
}

// The probe record as the host sees it: an AvatarProbe of this module.
py::object probe_record(const ft::AvatarProbe& p) {
    py::object cls = py::module_::import(ft::MODULE_NAME).attr("AvatarProbe");
    return cls(text_or_none(p.nickname), texts_tuple(p.menu_items));
}

// The record's menu entries for its tests.
ft::AvatarProbe probe_of(const py::handle& record) {
    ft::AvatarProbe p;
    p.menu_items = pellix::bindings::texts_of(record.attr("menu_items"));
    return p;
}

// The probe's time for the focus poll: a negative value or NaN counts as 0; an infinite wait is
// refused.
double nickname_wait(const py::handle& value) {
    const double d = python_float(value);
    if (std::isinf(d) && d > 0) throw py::value_error("nickname_timeout must be a finite number");
    return d;
}

// avatar_in_view of this module's namespace (pane_glide's scroll guard), entered and left around
// the probe's clicks as a with-statement would.
class PyScrollGuard : public ft::ScrollGuard {
public:
    explicit PyScrollGuard(py::object cm) : cm_(std::make_shared<pellix::host::PyRef>(std::move(cm))) {}
    void leave(std::exception_ptr error) override {
        pellix::host::GilHold gil;
        py::object type = py::none(), value = py::none(), tb = py::none();
        if (error) {
            value = pellix::host::exception_object(error);
            type = py::type::of(value);
            tb = py::getattr(value, "__traceback__", py::none());
        }
        cm_->obj.attr("__exit__")(type, value, tb);   // the guard never swallows the error
    }

private:
    std::shared_ptr<pellix::host::PyRef> cm_;
};

ft::ScrollGuardEntry scroll_guard() {
    return [](const Element& win, const Element& item, std::int64_t offset_y) -> std::unique_ptr<ft::ScrollGuard> {
        pellix::host::GilHold gil;
        py::object guard = py::module_::import(ft::MODULE_NAME).attr("avatar_in_view");
        py::object cm = guard(py::cast(win), py::cast(item), py::arg("avatar_offset_y") = offset_y);
        cm.attr("__enter__")();
        return std::make_unique<PyScrollGuard>(std::move(cm));
    };
}

// The constants for the class-level operations and the record's tests.
ft::Constants constants_now() {
    return face_tapper_constants(py::module_::import(ft::MODULE_NAME).attr("FaceTapper"));
}

py::object point_or_none(const std::optional<Point>& p) {
    return p ? py::object(py::make_tuple(p->x, p->y)) : py::none();
}

}  // namespace

PYBIND11_MODULE(face_tapper, m) {
    pellix::bindings::import_platform();
    m.doc() = "Avatar probing: the sender's name from the avatar, its focus or its menu";

    m.attr("logger") = py::module_::import("pellix.logger").attr("get_logger")(ft::MODULE_NAME);
    py::module_ deskkit = py::module_::import("pellix.infra.uia.deskkit");
    m.attr("get_hwnd_from_ctrl") = deskkit.attr("get_hwnd_from_ctrl");
    m.attr("get_rect") = deskkit.attr("get_rect");
    m.attr("iter_bfs") = deskkit.attr("iter_bfs");
    m.attr("avatar_in_view") = py::module_::import("pellix.infra.uia.pane_glide").attr("avatar_in_view");

    m.attr("FIXED_OFFX") = ft::FIXED_OFFX;
    m.attr("FIXED_OFFY") = ft::FIXED_OFFY;
    m.attr("PROBE_MARGIN_H") = ft::PROBE_MARGIN_H;
    m.attr("PROBE_MARGIN_V") = ft::PROBE_MARGIN_V;
    m.attr("NICKNAME_POLL_STEP") = ft::NICKNAME_POLL_STEP;
    m.attr("NICKNAME_TIMEOUT") = ft::NICKNAME_TIMEOUT;
    m.attr("MENU_AVATAR_KEYWORDS") = texts_tuple(ft::menu_avatar_keywords());
    m.attr("MENU_MESSAGE_OP_KEYWORDS") = texts_tuple(ft::menu_message_op_keywords());
    m.attr("XMENU_CLASS") = to_py_str(ft::XMENU_CLASS);
    m.attr("AVATAR_OFFSET_X_150") = ft::AVATAR_OFFSET_X_150;
    m.attr("AVATAR_OFFSET_Y_150") = ft::AVATAR_OFFSET_Y_150;
    m.attr("DEBUG_MARK_DWELL_MS") = ft::DEBUG_MARK_DWELL_MS;

    m.def(
        "_is_xmenu_class",
        [](py::object cls) {
            const auto k = constants_now();
            std::optional<Text> text;
            if (!cls.is_none()) text = text_from_py(cls);
            return nogil([&] { return ft::is_xmenu_class(text, k); });
        },
        py::arg("cls"), "Whether the class name, trimmed, is the client's context-menu class.");

    // AvatarProbe: an immutable named pair (nickname, menu_items) with four derived tests.
    {
        py::object namedtuple = py::module_::import("collections").attr("namedtuple");
        py::object base = namedtuple("AvatarProbe", py::make_tuple("nickname", "menu_items"),
                                     py::arg("module") = ft::MODULE_NAME);
        py::object property = py::module_::import("builtins").attr("property");
        auto test = [&property](bool (*fn)(const ft::AvatarProbe&, const ft::Constants&)) {
            return property(py::cpp_function([fn](py::object self) {
                const auto k = constants_now();
                const ft::AvatarProbe p = probe_of(self);
                return nogil([&] { return fn(p, k); });
            }));
        };
        py::dict ns;
        ns["__slots__"] = py::tuple();
        ns["__module__"] = ft::MODULE_NAME;
        ns["__qualname__"] = "AvatarProbe";
        ns["__doc__"] = "One avatar probe: the sender's name, or the entries of the menu that opened.";
        // the record's own fields, which the compiled __new__ below cannot show of itself
        ns["__signature__"] = py::module_::import("inspect").attr("signature")(base);
        ns["__new__"] = py::module_::import("builtins").attr("staticmethod")(py::cpp_function(
            [base](py::object cls, py::object nickname, py::object menu_items) {
                // the record owns its entries
                return base.attr("__new__")(cls, nickname, py::tuple(menu_items));
            },
            py::arg("cls"), py::arg("nickname"), py::arg("menu_items")));
        ns["menu_opened"] = test([](const ft::AvatarProbe& p, const ft::Constants&) { return ft::menu_opened(p); });
        ns["has_at"] = test([](const ft::AvatarProbe& p, const ft::Constants&) { return ft::has_at(p); });
        ns["is_message_menu"] = test(&ft::is_message_menu);
        ns["is_avatar_menu"] = test(&ft::is_avatar_menu);
        m.attr("AvatarProbe") = py::type::of(base)("AvatarProbe", py::make_tuple(base), ns);
    }

    m.def(
        "_get_dpi_scale_for_hwnd",
        [](py::object hwnd) {
            const auto h = pellix::bindings::optional_handle(hwnd).value_or(0);
            return nogil([&] { return ft::get_dpi_scale_for_hwnd(h); });
        },
        py::arg("hwnd"), "The window's display scale (dots per inch / 96), within [0.8, 2.5].");

    using Self = FaceTapperObj;
    auto k_of = [](py::object self) { return face_tapper_constants(self); };
    py::class_<Self, std::shared_ptr<Self>> cls(m, "FaceTapper", py::dynamic_attr());
    cls.attr("_MENU_PROBE_OFFSETS") = py::make_tuple(py::make_tuple(10, 10), py::make_tuple(30, 18),
                                                     py::make_tuple(-10, 10), py::make_tuple(10, -10));
    cls.def(py::init<>())
        .def_property(
            "_last_avatar_point",
            [](Self& s) { return point_or_none(s.core->last_avatar_point()); },
            [](Self& s, py::object p) {
                std::optional<Point> pt;
                if (!p.is_none()) {
                    py::tuple t = p.cast<py::tuple>();
                    if (t.size() != 2) throw py::value_error("_last_avatar_point is (x, y)");
                    try {   // refused, never cut to the low 32 bits
                        pt = Point{ft::detail::to_coord(static_cast<double>(python_int(t[0]))),
                                   ft::detail::to_coord(static_cast<double>(python_int(t[1])))};
                    } catch (const std::invalid_argument& e) {
                        throw py::value_error(e.what());
                    }
                }
                s.core->set_last_avatar_point(pt);
            })
        .def(
            "_avatar_offsets",
            [k_of](py::object self, py::object win) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win);
                return nogil([&] { return s.core->avatar_offsets(w, k); });
            },
            py::arg("win"))
        .def(
            "_calc_avatar_point",
            [k_of](py::object self, py::object win, py::object item) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win), i = as_element(item);
                const Point p = nogil([&] { return s.core->calc_avatar_point(w, i, k); });
                return py::make_tuple(p.x, p.y);
            },
            py::arg("win"), py::arg("item"))
        .def_static(
            "_get_pid_from_ctrl",
            [](py::object ctrl) {
                auto c = as_element(ctrl);
                return nogil([&] { return ft::FaceTapper::get_pid_from_ctrl(c); });
            },
            py::arg("ctrl"))
        .def_static(
            "_debug_mark_point",
            [](py::object x, py::object y) {
                const auto k = constants_now();
                const double px = python_float(x), py_ = python_float(y);
                nogil([&] { ft::FaceTapper::debug_mark_point(px, py_, k); });
            },
            py::arg("x"), py::arg("y"))
        .def(
            "click_left_avatar",
            [k_of](py::object self, py::object item) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto i = as_element(item);
                return nogil([&] { return s.core->click_left_avatar(i, k); });
            },
            py::arg("item"))
        .def(
            "simulate_click_avatar",
            [k_of](py::object self, py::object win, py::object item) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win), i = as_element(item);
                return nogil([&] { return s.core->simulate_click_avatar(w, i, k); });
            },
            py::arg("win"), py::arg("item"))
        .def(
            "_read_nickname_from_focus",
            [](Self& s, py::object expected_pid) {
                const std::int64_t pid = python_int(expected_pid);
                return text_or_none(nogil([&] { return s.core->read_nickname_from_focus(pid); }));
            },
            py::arg("expected_pid"))
        .def(
            "simulate_right_click_avatar",
            [k_of](py::object self, py::object win, py::object item) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win), i = as_element(item);
                return nogil([&] { return s.core->simulate_right_click_avatar(w, i, k); });
            },
            py::arg("win"), py::arg("item"))
        .def_static(
            "_left_click_at_screen_point",
            [](py::object x, py::object y, py::object hwnd) {
                const std::int64_t px = python_int(x), py_ = python_int(y);
                const auto aim = pellix::bindings::optional_handle(hwnd).value_or(0);
                return nogil([&] { return ft::FaceTapper::left_click_at_screen_point(px, py_, aim); });
            },
            py::arg("x"), py::arg("y"), py::kw_only(), py::arg("hwnd") = py::none())
        .def(
            "_virtual_click_message_topleft",
            [k_of](py::object self, py::object item) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto i = as_element(item);
                nogil([&] { s.core->virtual_click_message_topleft(i, k); });
            },
            py::arg("item"))
        .def_static(
            "right_click_at_current_cursor_once",
            [] { return nogil([] { return ft::FaceTapper::right_click_at_current_cursor_once(); }); })
        .def(
            "_read_nickname_from_tree",
            [](Self& s, py::object item, py::object expected_pid) {
                auto i = as_element(item);
                const std::int64_t pid = python_int(expected_pid);
                return text_or_none(nogil([&] { return s.core->read_nickname_from_tree(i, pid); }));
            },
            py::arg("item"), py::arg("expected_pid"))
        .def_static(
            "_is_wechat_menu_open",
            [] {
                const auto k = constants_now();
                return nogil([&] { return ft::FaceTapper::is_wechat_menu_open(k); });
            })
        .def(
            "_find_xmenu_from_point",
            [k_of](py::object self, py::object max_up) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                const std::int64_t up = pellix::bindings::walk_budget(max_up);
                return element_or_none(nogil([&] { return s.core->find_xmenu_from_point(up, k); }));
            },
            py::kw_only(), py::arg("max_up") = 12)
        .def(
            "_read_open_menu_items",
            [k_of](py::object self, py::object max_items) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                const std::int64_t n = pellix::bindings::walk_budget(max_items);
                return texts_tuple(nogil([&] { return s.core->read_open_menu_items(n, k); }));
            },
            py::arg("max_items") = 30)
        .def(
            "_close_context_menu",
            [k_of](py::object self, py::object win, py::object item) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win), i = as_element(item);
                nogil([&] { s.core->close_context_menu(w, i, k); });
            },
            py::arg("win"), py::arg("item"))
        .def(
            "_find_menu_hwnd_fast",
            [k_of](py::object self, py::object owner_hwnd) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                const auto owner = pellix::bindings::optional_handle(owner_hwnd).value_or(0);
                return nogil([&] { return s.core->find_menu_hwnd_fast(owner, k); });
            },
            py::arg("owner_hwnd"))
        .def(
            "_find_open_xmenu",
            [k_of](py::object self) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                return element_or_none(nogil([&] { return s.core->find_open_xmenu(k); }));
            })
        .def(
            "right_click_avatar_and_get_nickname_menu",
            [k_of](py::object self, py::object win, py::object item, py::object max_try, py::object nickname_timeout) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win), i = as_element(item);
                const double wait = nickname_wait(nickname_timeout);
                const auto guard = scroll_guard();
                return text_or_none(nogil(
                    [&] { return s.core->right_click_avatar_and_get_nickname_menu(w, i, wait, k, guard); }));
            },
            py::arg("win"), py::arg("item"), py::kw_only(), py::arg("max_try") = 1,
            py::arg("nickname_timeout") = ft::NICKNAME_TIMEOUT)
        .def(
            "resolve_avatar",
            [k_of](py::object self, py::object win, py::object item, py::object nickname_timeout) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win), i = as_element(item);
                const double wait = nickname_wait(nickname_timeout);
                const auto guard = scroll_guard();
                return probe_record(nogil([&] { return s.core->resolve_avatar(w, i, wait, k, guard); }));
            },
            py::arg("win"), py::arg("item"), py::kw_only(), py::arg("nickname_timeout") = ft::NICKNAME_TIMEOUT,
            "The sender's name, or the entries of the menu that opened, for one message item.")
        .def(
            "debug_probe_menu_after_right_click",
            [k_of](py::object self, py::object win, py::object item) {
                const auto k = k_of(self);
                auto& s = self.cast<Self&>();
                auto w = as_element(win), i = as_element(item);
                nogil([&] { s.core->debug_probe_menu_after_right_click(w, i, k); });
            },
            py::arg("win"), py::arg("item"));
}
