// The shared accessibility pulse is created on first use. Its construction takes the GIL (it
// registers an exit hook); a first use from a thread without the GIL while another thread holds
// the GIL and asks for the pulse too must not deadlock.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/focus_pulse/focus_pulse.h"

namespace {

namespace py = pybind11;
using pellix::core::focus_pulse::shared_pulse;
using pellix::core::focus_pulse::UIAEventPulse;

TEST(SharedPulse, FirstUseFromAThreadWithoutTheGilWhileAnotherHoldsIt) {
    py::scoped_interpreter interpreter;   // this thread holds the GIL from here on
    std::atomic<bool> finished{false};
    // A deadlock would hang the run: end it with a failure instead.
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished) {
            std::fprintf(stderr, "shared_pulse deadlocked\n");
            std::_Exit(1);
        }
    });
    std::shared_ptr<UIAEventPulse> from_thread;
    std::thread first([&] { from_thread = shared_pulse(); });
    // Give the thread time to enter the construction and wait there for the GIL.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::shared_ptr<UIAEventPulse> here = shared_pulse();
    PyThreadState* saved = PyEval_SaveThread();   // let the first thread take the GIL and finish
    first.join();
    PyEval_RestoreThread(saved);
    finished = true;
    watchdog.join();
    ASSERT_TRUE(here);
    EXPECT_EQ(here, from_thread);
    EXPECT_EQ(here, shared_pulse());
}

}  // namespace
