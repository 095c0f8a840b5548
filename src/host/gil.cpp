#include "host/gil.h"

#include <Python.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/gil_gate.h"
#include "platform/portable/fork_hooks.h"

namespace pellix::host {

namespace {

// How long closing the gate waits for the threads that passed it and for the GilHold scopes of
// other threads. Those wait for the GIL, which the closing thread gives up meanwhile, or run
// Python code: a caller's callback blocked in a sleep or a network call reaches this bound. Such
// a thread is ended by the interpreter when it takes the GIL back, and parks there (call_parking
// in host/python.h) or passes the unwind through every handler to the nearest nogil, where it parks.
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

std::atomic<unsigned long> main_thread{0};

thread_local int hold_depth = 0;   // GilHold scopes open on this thread

void renew_gate_in_fork_child();

Gate*& gate_ptr() {
    static Gate* g = [] {
        platform::at_fork(nullptr, nullptr, &renew_gate_in_fork_child);
        return new Gate();   // never destroyed: used until the process ends
    }();
    return g;
}

Gate& gate() { return *gate_ptr(); }

// The child of fork() has only the forking thread, which the host makes its main thread: a new,
// open gate that counts that thread's own scopes (the old one's mutex may be held by a thread the
// child does not have).
void renew_gate_in_fork_child() {
    Gate* g = new Gate();
    g->finalising_thread = PyThread_get_thread_ident();
    g->holding = hold_depth > 0 ? 1 : 0;
    gate_ptr() = g;
    if (main_thread != 0) main_thread = g->finalising_thread;
}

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

bool refused_locked(const Gate& g) {
    return (g.closed || interpreter_finalising()) && PyThread_get_thread_ident() != g.finalising_thread;
}

// True: the caller may take the GIL, and calls leave() once it holds it. `opens_scope`: the caller
// opens its first GilHold scope, counted here at once, so that closing the gate never sees the
// thread neither passing nor holding.
bool enter(bool opens_scope) {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mu);
    if (refused_locked(g)) return false;
    ++g.passing;
    if (opens_scope) ++g.holding;
    return true;
}

// A first GilHold scope opened by a thread that holds the GIL already (it runs Python code): true
// when counted, false when the gate is closed to the thread.
bool open_scope_holding_gil() {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mu);
    if (refused_locked(g)) return false;
    ++g.holding;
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
    if (!enter(false)) return false;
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

namespace {

// Opens a GilHold scope: takes the GIL (unless held) and counts the scope. False, with nothing
// taken or counted, when the gate is closed to the calling thread.
bool open_hold(int& state) {
    const bool first = hold_depth == 0;
    if (gil_held()) {
        // Takes nothing, but a first scope still passes the gate: its Python code may give the
        // GIL up and take it back.
        if (first && !open_scope_holding_gil()) return false;
        state = PyGILState_Ensure();
    } else {
        if (!enter(first)) return false;
        state = PyGILState_Ensure();
        leave();
    }
    ++hold_depth;
    return true;
}

void close_hold(int state) {
    // Not holding it here means the interpreter ended this thread while the scope ran Python code
    // (the gate waited for the scope and gave up): there is nothing to give back then.
    if (gil_held()) PyGILState_Release(static_cast<PyGILState_STATE>(state));
    if (hold_depth > 0 && --hold_depth == 0) count_holding(-1);
}

}  // namespace

GilHold::GilHold() {
    if (open_hold(state_)) return;
    if (gil_held()) PyEval_SaveThread();
    gil_detail::park();
}

GilHold::~GilHold() { close_hold(state_); }

GilHoldUnlessFinalising::GilHoldUnlessFinalising() { held_ = open_hold(state_); }

GilHoldUnlessFinalising::~GilHoldUnlessFinalising() {
    if (held_) close_hold(state_);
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
