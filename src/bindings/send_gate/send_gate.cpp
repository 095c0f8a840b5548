// pellix.infra.uia.send_gate: the process-wide operation lock and send pacing.
#include <pybind11/pybind11.h>

#include "bindings/common.h"
#include "bindings/send_gate/lock.h"
#include "core/input/send_gate.h"

namespace py = pybind11;
namespace sg = pellix::core::send_gate;

PYBIND11_MODULE(send_gate, m) {
    pellix::bindings::import_platform();
    pellix::bindings::bind_reentrant_lock(m);

    m.attr("SEND_GATE") = py::cast(&sg::SEND_GATE(), py::return_value_policy::reference);
    m.def(
        "wait_send_interval",
        [] { pellix::bindings::nogil([] { sg::wait_send_interval(); }); },
        "Wait until settings.send_interval has passed since the last finished send.");
    m.def("mark_send_done", pellix::bindings::released(&sg::mark_send_done),
          "Record that a send attempt has just finished.");
    m.attr("__all__") = py::make_tuple("SEND_GATE", "wait_send_interval", "mark_send_done");
}
