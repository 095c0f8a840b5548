// pellix.infra.uia.alias_probe: nicknames from the client's contact-profile pop-up. Argument
// conversion and GIL hand-over only; the logic is in core/probes/alias_probe.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>

#include "bindings/common.h"
#include "bindings/tree_walk.h"
#include "core/probes/alias_probe.h"
#include "host/pyobject_py.h"

namespace py = pybind11;
namespace ap = pellix::core::alias_probe;
using pellix::bindings::as_element;
using pellix::bindings::nogil;
using pellix::bindings::to_py_str;
using pellix::host::Object;
using pellix::platform::Text;

namespace {

py::object text_or_none(const std::optional<Text>& t) { return t ? py::object(to_py_str(*t)) : py::none(); }

// A process id as the host compares it with a window's: int() of the value; None, or an int
// beyond 64 bits, matches no window (-1 is no process id).
std::int64_t pid_of(const py::handle& o) {
    if (o.is_none()) return -1;
    py::int_ i = py::reinterpret_borrow<py::object>(o).cast<py::int_>();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow != 0) return -1;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// An owner-taking operation of the core, run with the GIL released (each call on the owner takes
// it back for that call).
template <class Fn>
py::object with_owner(const py::object& owner, Fn fn) {
    const Object o = pellix::host::wrap(owner);
    return pellix::host::unwrap(nogil([&] { return fn(o); }));
}

}  // namespace

PYBIND11_MODULE(alias_probe, m) {
    pellix::bindings::import_platform();
    m.doc() = "Nicknames from the client's contact-profile pop-up";

    m.attr("WEIXIN_POP_CLASS_MAIN") = to_py_str(ap::WEIXIN_POP_CLASS_MAIN);
    m.attr("WEIXIN_POP_CLASS_ALT_PREFIX") = to_py_str(ap::WEIXIN_POP_CLASS_ALT_PREFIX);
    m.attr("PROFILE_CLASS") = to_py_str(ap::PROFILE_CLASS);
    m.attr("NICK_CLASS") = to_py_str(ap::NICK_CLASS);
    m.attr("NICK_AID") = to_py_str(ap::NICK_AID);
    {
        py::list specs;
        for (const auto& s : ap::fast_specs()) specs.append(py::make_tuple(to_py_str(s.class_name), to_py_str(s.automation_id)));
        m.attr("FAST_SPECS") = py::tuple(specs);
    }

    m.def(
        "_enum_top_windows_by_pid",
        [](py::object pid) {
            const auto p = pid_of(pid);
            return nogil([&] { return ap::enum_top_windows_by_pid(p); });
        },
        py::arg("pid"), "The visible top-level windows of the process, in enumeration order.");
    m.def(
        "_looks_profile_popup_hwnd",
        [](py::object hwnd) {
            const auto h = pellix::bindings::optional_handle(hwnd).value_or(0);
            return nogil([&] { return ap::looks_profile_popup_hwnd(h); });
        },
        py::arg("hwnd"));
    m.def(
        "popup_hwnd_quick_by_pid",
        [](py::object pid) {
            const auto p = pid_of(pid);
            return nogil([&] { return ap::popup_hwnd_quick_by_pid(p); });
        },
        py::arg("pid"), "The handle of the process's contact-profile pop-up, 0 when none is open.");
    m.def(
        "_find_profile_popup",
        [](py::object owner) { return with_owner(owner, [](const Object& o) { return ap::find_profile_popup(o); }); },
        py::arg("owner"));
    m.def(
        "_children",
        [](py::object ctrl) {
            const auto c = as_element(ctrl);
            return nogil([&] { return ap::children(c); });
        },
        py::arg("ctrl"));
    m.def(
        "_find_contact_profile_view",
        [](py::object pop_root) {
            const auto r = as_element(pop_root);
            auto view = nogil([&] { return ap::find_contact_profile_view(r); });
            return view ? py::cast(*view) : py::none();
        },
        py::arg("pop_root"));
    m.def(
        "_resolve_nick_fast",
        [](py::object profile_root) {
            const auto r = as_element(profile_root);
            return text_or_none(nogil([&] { return ap::resolve_nick_fast(r); }));
        },
        py::arg("profile_root"));
    m.def(
        "_resolve_nick_by_search",
        [](py::object profile_root) {
            const auto r = as_element(profile_root);
            return text_or_none(nogil([&] { return ap::resolve_nick_by_search(r); }));
        },
        py::arg("profile_root"));
    m.def(
        "read_nickname_from_popup_hwnd",
        [](py::object popup_hwnd) {
            std::optional<pellix::platform::Handle> h;
            try {
                h = pellix::bindings::optional_handle(popup_hwnd);
            } catch (py::error_already_set&) {
                return py::object(py::none());   // never fails
            }
            if (!h) return py::object(py::none());
            return text_or_none(nogil([&] { return ap::read_nickname_from_popup_hwnd(*h); }));
        },
        py::arg("popup_hwnd"), "The nickname the profile pop-up window shows, or None.");
    m.def(
        "get_nickname_noctx",
        [](py::object owner) { return with_owner(owner, [](const Object& o) { return ap::get_nickname_noctx(o); }); },
        py::arg("owner"), "The nickname of the pop-up the owner finds, or None; errors are reported on stderr.");
    m.def(
        "get_nickname",
        [](py::object owner) { return with_owner(owner, [](const Object& o) { return ap::get_nickname(o); }); },
        py::arg("owner"),
        "get_nickname_noctx with UI Automation initialised for the calling thread around the call.");
}
