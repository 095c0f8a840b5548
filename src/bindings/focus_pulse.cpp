// pellix.infra.uia.focus_pulse: the accessibility pulse and its shared instance.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "bindings/common.h"
#include "core/focus_pulse/focus_pulse.h"
#include "platform/backend.h"

namespace py = pybind11;
using pellix::core::focus_pulse::UIAEventPulse;
namespace pulse = pellix::core::focus_pulse;

namespace {

using pellix::bindings::nogil;
using pellix::bindings::released;

// str(obj) as UTF-16 code units; lone surrogates pass through.
std::u16string text_of(const py::handle& obj) { return pellix::bindings::text_from_py(py::str(obj)); }

}  // namespace

PYBIND11_MODULE(focus_pulse, m) {
    pellix::bindings::import_platform();
    m.doc() = "accessibility pulse: a resident system-wide focus-changed subscription";

    m.attr("COINIT_APARTMENTTHREADED") = pulse::COINIT_APARTMENTTHREADED;

    // The COM entry and exit of the calling thread, as the pulse thread makes them.
    m.def(
        "_CO_INIT",
        [](py::object reserved, int flags) {
            const bool null_pointer = reserved.is_none() || (py::isinstance<py::int_>(reserved) &&
                                                             reserved.cast<long long>() == 0);
            if (!null_pointer)
                throw py::value_error("the reserved argument must be None");
            const auto apartment = (flags & pulse::COINIT_APARTMENTTHREADED)
                                       ? pellix::platform::Apartment::SingleThreaded
                                       : pellix::platform::Apartment::MultiThreaded;
            return nogil([&] { return pellix::platform::backend().com().co_initialize(apartment); });
        },
        py::arg("reserved"), py::arg("flags"));
    m.def("_CO_UNINIT", [] { nogil([] { pellix::platform::backend().com().co_uninitialize(); }); });

    m.attr("logger") =
        py::module_::import("pellix.logger").attr("get_logger")(pulse::LOGGER_NAME);

    py::class_<UIAEventPulse, std::shared_ptr<UIAEventPulse>>(m, "UIAEventPulse")
        .def(py::init([](const py::object& debug) {
                 return std::make_shared<UIAEventPulse>(py::bool_(debug));
             }),
             py::arg("debug") = false)
        .def("is_active", released(&UIAEventPulse::is_active))
        .def("start", released(&UIAEventPulse::start))
        .def("stop", released(&UIAEventPulse::stop))
        .def_property_readonly("_debug", &UIAEventPulse::debug)
        .def_property_readonly("_active", released(&UIAEventPulse::active_flag))
        .def("_log", [](const UIAEventPulse& self, const py::args& parts) {
            if (!self.debug()) return;   // off: the parts are not even converted
            std::vector<std::u16string> texts;
            texts.reserve(parts.size());
            for (const py::handle& part : parts)
                texts.push_back(text_of(part));
            nogil([&] { self.log(texts); });
        });

    m.attr("uia_event_pulse") = pulse::shared_pulse();
}
