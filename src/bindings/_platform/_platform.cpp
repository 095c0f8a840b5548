// pellix._platform: owner of the platform layer's Python classes (Element and the platform
// exceptions). Every deliverable imports it at load, so the exception translators exist before any
// deliverable can raise, and the interpreter exit handling (exit hooks, the GIL gate) is registered
// before any library thread can run.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "bindings/common.h"
#include "host/python.h"
#include "host/threads.h"
#include "platform/backend.h"
#include "platform/sim/sim.h"

namespace py = pybind11;
using namespace pellix::platform;

PYBIND11_MODULE(_platform, m) {
    pellix::host::register_exit_handling();   // first: nothing else is registered should it fail
    // Hooks run in reverse order, so this one runs last: the backend's own threads (the clipboard
    // owner window's, the UI Automation event thread) end after every library thread that may
    // still hand them a call.
    pellix::host::add_exit_hook([] { stop_backend_threads(); });
    m.doc() = "platform layer: elements and platform errors";

    static py::exception<PlatformError> platform_error(m, "PlatformError", PyExc_Exception);
    static py::exception<ElementGone> element_gone(m, "ElementGone", platform_error.ptr());
    static py::exception<CallTimedOut> call_timed_out(m, "CallTimedOut", platform_error.ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ElementGone& e) {
            py::set_error(element_gone, e.what());
        } catch (const CallTimedOut& e) {
            py::set_error(call_timed_out, e.what());
        } catch (const PlatformError& e) {
            py::set_error(platform_error, e.what());
        } catch (const pellix::host::PyCallError& e) {
            e.restore();   // the caller's own error, as its code raised it
        } catch (const py::cast_error& e) {
            // An argument of the wrong type, in whichever module it was converted: the host's
            // TypeError, as a Python function would raise (pybind11 alone says RuntimeError).
            std::string text = e.what();
            const auto hint = text.find(" (#define PYBIND11_DETAILED_ERROR_MESSAGES");   // a build hint, not the error
            if (hint != std::string::npos) text.erase(hint);
            py::set_error(PyExc_TypeError, text.c_str());
        }
    });

    pellix::bindings::bind_element(m);

    m.def(
        "_core_backend_address",
        [] { return reinterpret_cast<std::uintptr_t>(&backend()); },
        "Address of the process's platform backend (one shared core library per process).");
    m.def(
        "_backend_name", [] { return simulated_backend_active() ? "simulated" : "win32"; },
        "Which backend the modules act on: 'simulated' (pellix._sim loaded, or not Windows) or "
        "'win32'.");
}
