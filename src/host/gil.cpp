#include "host/gil.h"

#include <Python.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/gil_gate.h"

namespace pellix::host {

namespace {

// How long closing the gate waits for the threads that passed it to take the GIL. They only wait
// for the GIL, which the closing thread gives up meanwhile, so this bound is never reached unless
// some thread keeps the GIL without ever letting it go.
constexpr auto kDrainLimit = std::chrono::seconds(5);

struct Gate {
    std::mutex mu;   // held for a few instructions, never while waiting for the GIL
    std::condition_variable drained;
    bool closed = false;
    unsigned long finalising_thread = 0;   // may take the GIL when closed; 0 until known
    int passing = 0;                       // threads between the gate and the GIL
};

Gate& gate() {
    static Gate* g = new Gate();   // never destroyed: used until the process ends
    return *g;
}

std::atomic<unsigned long> main_thread{0};

bool interpreter_finalising() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// The thread state that holds the GIL now, whichever thread that is (none: nullptr).
PyThreadState* gil_holder() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

// True: the caller may take the GIL, and calls leave() once it holds it.
bool enter() {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mu);
    if ((g.closed || interpreter_finalising()) &&
        PyThread_get_thread_ident() != g.finalising_thread) {
        return false;
    }
    ++g.passing;
    return true;
}

void leave() {
    Gate& g = gate();
    bool drained;
    {
        std::lock_guard<std::mutex> lock(g.mu);
        drained = --g.passing == 0 && g.closed;
    }
    if (drained) g.drained.notify_all();
}

}  // namespace

namespace gil_detail {

void* release() { return PyEval_SaveThread(); }

bool retake(void* state) {
    if (!enter()) return false;
    PyEval_RestoreThread(static_cast<PyThreadState*>(state));
    leave();
    return true;
}

void park() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace gil_detail

bool gil_held() {
    PyThreadState* mine = PyGILState_GetThisThreadState();   // nullptr before the interpreter starts
    return mine != nullptr && mine == gil_holder();
}

GilHold::GilHold() {
    if (gil_held()) {
        state_ = PyGILState_Ensure();   // nested: takes nothing
        return;
    }
    if (!enter()) gil_detail::park();
    state_ = PyGILState_Ensure();
    leave();
}

GilHold::~GilHold() { PyGILState_Release(static_cast<PyGILState_STATE>(state_)); }

namespace gil_gate {

void set_main_thread(unsigned long ident) {
    main_thread = ident;
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mu);
    if (!g.closed) g.finalising_thread = ident;
}

bool on_main_thread() {
    const unsigned long main = main_thread;
    return main != 0 && PyThread_get_thread_ident() == main;
}

void close() {
    Gate& g = gate();
    {
        std::lock_guard<std::mutex> lock(g.mu);
        g.closed = true;
        g.finalising_thread = PyThread_get_thread_ident();
    }
    PyThreadState* state = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(g.mu);
        g.drained.wait_for(lock, kDrainLimit, [&] { return g.passing == 0; });
    }
    PyEval_RestoreThread(state);
}

}  // namespace gil_gate

}  // namespace pellix::host
