// The GIL: the project's one way to give it up and to take it (bindings, host and core alike).
//
//   host::nogil(fn)      runs fn with the GIL released, then takes it back
//   host::GilHold gil;   holds the GIL for the scope (a no-op when the thread holds it already)
//
// Never use pybind11's gil_scoped_release / call_guard<gil_scoped_release>, gil_scoped_acquire or
// PyGILState_Ensure directly. While the interpreter finalises, CPython ends a daemon thread that
// asks for the GIL: with pthread_exit on Linux, whose forced unwind aborts the process when the
// request comes from a destructor (as in gil_scoped_release) and runs every C++ clean-up on the
// way without the GIL; on Windows the thread is ended without any unwinding, so C++ locks it
// holds stay held for ever. Here every (re-)acquisition passes one gate instead:
//
//  - The gate closes once all atexit callbacks of the interpreter's exit have run, just before
//    finalisation begins (atexit callbacks run by hand leave it open); the threads that passed it
//    before are let through to the GIL first, and GilHold scopes open on other threads (the
//    Python code they run may give the GIL up and take it back) are waited for, up to a limit. A
//    scope is counted as it passes the gate, a first scope of a thread that holds the GIL too.
//    (Callbacks registered before pellix was imported still see every thread running.)
//  - After that, only the finalising thread takes the GIL. Any other thread that would take it,
//    or open a scope, parks instead: it sleeps until the process ends, without the GIL, without
//    unwinding. The interpreter's own finalisation flag is tested too, in case the gate never
//    closed.
//  - A thread still inside Python code when the limit is reached (a caller's callback blocked in a
//    sleep) is ended by the interpreter when it takes the GIL back. Python code that may block is
//    run through host::call_parking, which parks the thread right there; any other forced unwind
//    passes every catch (...) (host/errors.h) up to the nearest nogil, which parks. The caller's
//    code also runs when the library drops the last reference to a caller's object (__del__, a
//    weakref.finalize callback): such references are dropped through host::drop_parking (a PyRef
//    does so), never by a destructor, which could not pass the unwind (the process would abort).
//  - A fork() child gets a new, open gate (and fresh process locks, core/input/send_gate_lock.h;
//    the other holders of threads' state renew theirs through platform/portable/fork_hooks.h).
//  - Nothing takes the GIL in a destructor here: nogil takes it back after fn returns, or in the
//    catch handler when fn throws (the exception then passes on with the GIL held).
//  - A parking thread holds no lock of this module. nogil destroys fn's result before parking,
//    so a result that owns a lock (see bindings/send_gate/lock.h) lets it go; a lock held around
//    nogil by the caller stays held, as it would by a daemon thread the host ends.
//
// Threads named by the system are Python threads (host/threads.h); their C++ loops end in exit
// hooks, which run before the gate closes.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace pellix::host {

namespace gil_detail {

// The calling thread's hold on the GIL, released; what retake() needs to take it back.
void* release();
// Takes the GIL back for the state release() gave, unless the gate is closed to this thread:
// then false, and the GIL is not taken (the caller cleans up and parks).
bool retake(void* state);
// Sleeps until the process ends.
[[noreturn]] void park();

}  // namespace gil_detail

// True when the calling thread holds the GIL (false before the interpreter starts).
bool gil_held();

// Runs `fn` with the GIL released; the calling thread must hold it. Returns fn's result or passes
// its exception, in both cases with the GIL held again. Parks while the interpreter finalises.
template <class Fn>
auto nogil(Fn&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    static_assert(!std::is_reference_v<R>, "nogil returns values: copy the result out");
    void* state = gil_detail::release();
    if constexpr (std::is_void_v<R>) {
        try {
            fn();
        } catch (...) {
            if (!gil_detail::retake(state)) gil_detail::park();
            throw;
        }
        if (!gil_detail::retake(state)) gil_detail::park();
    } else {
        std::optional<R> result;
        try {
            result.emplace(fn());
        } catch (...) {
            if (!gil_detail::retake(state)) gil_detail::park();
            throw;
        }
        if (!gil_detail::retake(state)) {
            result.reset();   // a result that owns a lock releases it before the thread parks
            gil_detail::park();
        }
        return std::move(*result);
    }
}

// Holds the GIL for its scope. Taking it parks the thread while the interpreter finalises (the
// finalising thread excepted); giving it back never blocks. The interpreter must be running.
class GilHold {
public:
    GilHold();
    ~GilHold();
    GilHold(const GilHold&) = delete;
    GilHold& operator=(const GilHold&) = delete;

private:
    int state_;   // PyGILState_STATE
};

// As GilHold, for a thread that must not park where it stands (one queued for a lock would keep
// its place, and the lock from everyone behind it, for ever): while the interpreter finalises it
// takes nothing and held() is false; the caller leaves what it holds, and parks further out.
class GilHoldUnlessFinalising {
public:
    GilHoldUnlessFinalising();
    ~GilHoldUnlessFinalising();
    GilHoldUnlessFinalising(const GilHoldUnlessFinalising&) = delete;
    GilHoldUnlessFinalising& operator=(const GilHoldUnlessFinalising&) = delete;

    bool held() const { return held_; }

private:
    int state_ = 0;   // PyGILState_STATE
    bool held_;
};

}  // namespace pellix::host
