// What the bindings of pellix.infra.uia.item_chores hand the core: the caller's element arguments,
// folder texts, and the object's driver and the message record as the core's lookup and record.
// The core calls the last two without the GIL; they take it for each access.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "bindings/common.h"
#include "bindings/popout_kit/args.h"
#include "core/item_chores/item_chores.h"
#include "host/python.h"

namespace pellix::bindings::item_chores_args {

namespace ic = core::item_chores;
using platform::Element;
using platform::Text;

// An element argument: None, something false, an element, or another object (which finds nothing).
inline ic::Candidate candidate(const py::handle& o) {
    ic::Candidate c;
    c.is_none = o.is_none();
    if (c.is_none) return c;
    if (py::isinstance<Element>(o)) {
        c.truthy = true;
        c.element = o.cast<Element>();
        return c;
    }
    const int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw py::error_already_set();
    c.truthy = t != 0;
    return c;
}

// A folder given by the caller: None or a false value for none, a text, or a path object (os.fspath).
inline std::optional<Text> folder(const py::handle& o) {
    const int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw py::error_already_set();
    if (t == 0) return std::nullopt;
    py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(o.ptr()));
    if (!path) throw py::error_already_set();
    if (!py::isinstance<py::str>(path)) throw py::type_error("a folder must be a text path, not bytes");
    return text_from_py(path);
}

// Outside text that is typed: a str, else an error raised where the text is first used.
inline core::popout_kit::Arg<Text> typed_text(const py::handle& o) {
    return popout_args::kept<Text>(o, [&] {
        if (!py::isinstance<py::str>(o))
            popout_args::type_error("expected a text to type, not " + popout_args::type_name(o));
        return text_from_py(o);
    });
}

// driver.find_chat_subwindow(title, timeout_sec=...) of a DefaultItemChores object, read from the
// object at each lookup.
class PyPopoutLookup final : public ic::PopoutLookup {
public:
    explicit PyPopoutLookup(py::object chores) : chores_(std::move(chores)) {}
    ~PyPopoutLookup() override {
        host::GilHold gil;
        host::drop_parking(chores_);
    }
    std::optional<Element> find_chat_subwindow(double timeout_sec) override {
        host::GilHold gil;
        py::dict kw;
        kw["timeout_sec"] = timeout_sec;
        // a replaced driver's result: it goes as call_parking drops
        const host::PyRef result(host::call_parking(chores_.attr("_driver").attr("find_chat_subwindow"),
                                                    py::make_tuple(chores_.attr("_title")), std::move(kw)));
        const py::object& win = result.obj;
        if (py::isinstance<Element>(win)) return win.cast<Element>();
        const int t = PyObject_IsTrue(win.ptr());
        if (t < 0) throw py::error_already_set();
        if (t == 0) return std::nullopt;
        throw py::type_error("find_chat_subwindow gave " + popout_args::type_name(win) + ", not an Element");
    }

private:
    py::object chores_;
};

// A message record (any object; None included).
class PyRecord final : public ic::Record {
public:
    explicit PyRecord(py::object msg) : msg_(std::move(msg)) {}
    ~PyRecord() override {
        host::GilHold gil;
        host::drop_parking(msg_);
    }
    bool is_none() override { return msg_.is_none(); }
    ic::Candidate node() override {
        host::GilHold gil;
        return candidate(py::getattr(msg_, "_node", py::none()));
    }
    bool mtype_is(const char* member) override {
        host::GilHold gil;
        py::object kinds = py::module_::import("pellix.infra.uia.bubble_text").attr("MessageType");
        return !msg_.attr("mtype").not_equal(kinds.attr(member));
    }

private:
    py::object msg_;
};

inline py::object optional_str(const std::optional<Text>& t) { return t ? py::object(to_py_str(*t)) : py::none(); }

}  // namespace pellix::bindings::item_chores_args
