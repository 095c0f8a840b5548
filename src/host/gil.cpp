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

// How long closing the gate waits for the threads that passed it and for the GilHold scopes of
// other threads. Those only wait for the GIL, which the closing thread gives up meanwhile, or run
// a little Python code, so this bound is reached only by a thread that keeps the GIL for ever.
constexpr auto kDrainLimit = std::chrono::seconds(5);

struct Gate {
    std::mutex mu;   // held for a few instructions, never while waiting for the GIL
    std::condition_variable drained;
    bool closed = false;
    unsigned long finalising_thread = 0;   // may take the GIL when closed; 0 until known
    int passing = 0;                       // threads between the gate and the GIL
    // Threads inside a GilHold scope. The Python code such a scope runs may give the GIL up for a
    // moment and take it back; once finalisation has begun, the interpreter would end the thread
    // there, unwinding the C++ frames of the scope. The gate closes only when they have left.
    int holding = 0;
};

Gate& gate() {
    static Gate* g = new Gate();   // never destroyed: used until the process ends
    return *g;
}

std::atomic<unsigned long> main_thread{0};

thread_local int hold_depth = 0;   // GilHold scopes open on this thread

bool drained_locked(const Gate& g, int own_holds) {
    return g.passing == 0 && g.holding == own_holds;
}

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
    bool closed;
    {
        std::lock_guard<std::mutex> lock(g.mu);
        --g.passing;
        closed = g.closed;
    }
    if (closed) g.drained.notify_all();
}

void count_holding(int delta) {
    Gate& g = gate();
    bool closed;
    {
        std::lock_guard<std::mutex> lock(g.mu);
        g.holding += delta;
        closed = g.closed;
    }
    if (closed) g.drained.notify_all();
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
    // A parked thread leaves its GilHold scopes for good: closing the gate must not wait for it.
    if (hold_depth > 0) {
        hold_depth = 0;
        count_holding(-1);
    }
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
    } else {
        if (!enter()) gil_detail::park();
        state_ = PyGILState_Ensure();
        leave();
    }
    if (hold_depth++ == 0) count_holding(1);
}

GilHold::~GilHold() {
    // Not holding it here means the interpreter ended this thread while the scope ran Python code
    // (the gate waited for the scope and gave up): there is nothing to give back then.
    if (gil_held()) PyGILState_Release(static_cast<PyGILState_STATE>(state_));
    if (hold_depth > 0 && --hold_depth == 0) count_holding(-1);
}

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
    const int own_holds = hold_depth > 0 ? 1 : 0;
    PyThreadState* state = PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(g.mu);
        g.drained.wait_for(lock, kDrainLimit, [&] { return drained_locked(g, own_holds); });
    }
    PyEval_RestoreThread(state);
}

}  // namespace gil_gate

}  // namespace pellix::host
