#include "host/sleep.h"

#include <algorithm>

#include "host/gil.h"
#include "host/gil_gate.h"
#include "host/python.h"
#include "platform/backend.h"

namespace pellix::host {

namespace {

// A slice that ended this much later (or earlier) on the clock than planned (a busy GIL, a slow or
// early wake-up) changes what is left, so that slicing neither stretches nor cuts the sleep. Far
// above the rounding of the virtual clock, whose slices therefore add up to the requested time.
constexpr double kLate = 1e-6;

}  // namespace

void check_signals() {
    // Only the main thread handles signals. Elsewhere the GIL is not even taken: a thread queued
    // for a lock runs this between slices, and taking the GIL at exit would park it in the queue.
    if (!Py_IsInitialized() || !gil_gate::on_main_thread()) return;
    GilHold gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void interruptible_sleep(double seconds) {
    if (!(seconds > 0)) return;
    platform::Clock& clock = platform::backend().clock();
    const bool held = Py_IsInitialized() && gil_held();
    auto sleep = [&](double s) {
        if (held) {
            nogil([&] { clock.sleep(s); });
        } else {
            clock.sleep(s);
        }
    };
    if (!Py_IsInitialized() || !gil_gate::on_main_thread()) {
        sleep(seconds);
        return;
    }
    const double deadline = clock.now() + seconds;
    double left = seconds;
    for (;;) {
        check_signals();
        if (!(left > 0)) return;
        const double slice = std::min(left, SIGNAL_CHECK_SEC);
        sleep(slice);
        left -= slice;
        // The deadline rules both ways: a slice that ended late shortens what is left, one that
        // ended early (a platform sleep that woke before its time) lengthens it again.
        const double remaining = deadline - clock.now();
        if (remaining < left - kLate || remaining > left + kLate) left = remaining;
    }
}

}  // namespace pellix::host
