// pellix.wechat: the method guard. _require_driver(return_on_fail) gives a guard; the guard wraps a
// facade operation into one that keeps the operation's name, documentation and signature and lets
// it run only once its arguments were found right (core/wechat/arguments.cpp) and the facade holds
// a driver.
#include <string>
#include <utility>

#include "bindings/collector.h"
#include "bindings/common.h"
#include "bindings/wechat/parts.h"
#include "core/wechat/wechat.h"
#include "host/pyobject_py.h"

namespace pellix::bindings::wechat {

namespace {

namespace fw = core::wechat;

struct DriverGuard {
    py::object return_on_fail;
    ~DriverGuard() { drop_held(return_on_fail); }
};

struct GuardedOperation {
    py::object fn;
    py::object return_on_fail;
    ~GuardedOperation() { drop_held(fn, return_on_fail); }
};

void traverse_guarded(const GuardedOperation& g, HeldVisitor& visit) {
    visit(g.fn);
    visit(g.return_on_fail);
}
void clear_guarded(GuardedOperation& g) { drop_held(g.fn, g.return_on_fail); }
void traverse_guard(const DriverGuard& d, HeldVisitor& visit) { visit(d.return_on_fail); }
void clear_guard(DriverGuard& d) { drop_held(d.return_on_fail); }

}  // namespace

void bind_guard(py::module_& m) {
    py::class_<GuardedOperation>(m, "_GuardedOperation", py::dynamic_attr(),
                                 collected<GuardedOperation, &traverse_guarded, &clear_guarded>())
        .def("__call__",
             [](py::object self, py::args args, py::kwargs kwargs) -> py::object {
                 auto& g = self.cast<GuardedOperation&>();
                 if (args.empty()) throw py::type_error("a guarded operation is called on its facade");
                 const host::Object facade = host::wrap(args[0]);
                 const host::Object name = host::wrap(py::getattr(self, "__name__", py::getattr(g.fn, "__name__")));
                 // Wrong input is answered before the driver is looked for: nothing of the client is
                 // touched for it. Arguments that do not fit the signature raise as a call would.
                 const fw::Text op = name.as_text().value_or(fw::Text());
                 if (fw::checks_arguments(op)) {
                     py::object bound =
                         py::module_::import("inspect").attr("signature")(g.fn).attr("bind")(*args, **kwargs);
                     bound.attr("apply_defaults")();
                     const host::Object arguments = host::wrap(py::dict(bound.attr("arguments")));
                     if (nogil([&] { return fw::refuse_wrong_input(op, arguments); })) return g.return_on_fail;
                 }
                 if (!nogil([&] { return fw::require_driver(facade, name); })) return g.return_on_fail;
                 return g.fn(*args, **kwargs);
             })
        .def(
            "__get__",
            [](py::object self, py::object obj, py::object /*owner*/) -> py::object {
                if (obj.is_none()) return self;
                return py::module_::import("types").attr("MethodType")(self, obj);
            },
            py::arg("obj"), py::arg("owner") = py::none());
    py::class_<DriverGuard>(m, "_DriverGuard", collected<DriverGuard, &traverse_guard, &clear_guard>())
        .def("__call__", [](DriverGuard& d, py::object fn) {
            py::object guarded = py::cast(GuardedOperation{fn, d.return_on_fail});
            py::module_::import("functools").attr("update_wrapper")(guarded, fn);
            return guarded;
        }, py::arg("fn"));
    m.def(
        "_require_driver", [](py::object return_on_fail) { return DriverGuard{std::move(return_on_fail)}; },
        py::arg("return_on_fail") = false,
        "The guard of one facade operation: the operation runs once the facade holds a driver; "
        "otherwise a warning naming it is logged and return_on_fail is returned.");
}

void guard_method(py::module_& m, py::object cls, const char* name, py::object return_on_fail) {
    // Its signature is the wrapped operation's (__wrapped__, set by the guard).
    py::object guarded = m.attr("_require_driver")(return_on_fail)(py::getattr(cls, name));
    guarded.attr("__qualname__") = py::str(py::getattr(cls, "__name__")) + py::str(".") + py::str(name);
    py::setattr(cls, name, guarded);
}

}  // namespace pellix::bindings::wechat
