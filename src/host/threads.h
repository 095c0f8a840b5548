// Named threads of the system are Python threading.Thread objects (daemon, with the given name)
// whose target runs C++ with the GIL released; loops register a stop hook that runs at
// interpreter exit, before finalisation, so that they end cleanly rather than park (host/gil.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/pyobject.h"
#include "platform/portable/native_threads.h"

namespace pellix::host {

// `thread` is threading.current_thread(): the caller runs on it (a stop called from a thread's
// own callback never waits for that thread).
bool is_calling_thread(const Object& thread);

// Threads of the library that must be gone from the system too once they have ended for the host:
// a join returns once the interpreter lets go of a thread, a moment before the thread is gone.
// Each is taken hold of while it is known to be alive (platform::NativeThreadWatch), so that the
// wait never waits for another thread the system has given its id to since it ended.
class ThreadsGone {
public:
    // Holds each of `threads` (host thread objects; none, other objects, the calling thread and
    // threads not alive now are passed over).
    explicit ThreadsGone(const std::vector<Object>& threads);
    // Waits, at most `timeout_sec` seconds of real time in all, until each thread held that is no
    // longer alive for the host has also ended in the system. Threads still alive are not waited for.
    void wait(double timeout_sec) const;

private:
    struct Held {
        Object thread;
        platform::NativeThreadWatch native;
    };
    std::vector<Held> held_;
};

// The caller's code that a thread of the library calls back (a listener's callback, the
// session-list watcher's) runs inside a CallbackScope. A stop asked from there waits for no thread
// of the library: the thread it would wait for may itself be waiting, in its own callback, for
// this one (two bots each stopping the other's listening).
class CallbackScope {
public:
    CallbackScope();
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};
// The calling thread runs inside a CallbackScope.
bool inside_callback();

// The host thread object `thread` was started once (its ident is set): it runs, or it has run
// and cannot run again. Another object counts as never started.
bool has_started(const Object& thread);

// Starts threading.Thread(target=body, name=name, daemon=True). Takes the GIL itself; `body` runs
// without it. Errors of creating or starting the thread pass as exceptions.
void start_named_thread(const std::string& name, std::function<void()> body);

// As above; `left` then runs on that thread with the GIL held, after `body` has returned (or
// thrown) and the thread has taken the GIL back. From that point the thread runs only Python code,
// which interpreter finalisation may end safely; an exit hook that waits for a thread must wait
// for this point rather than for the end of `body`, since the thread re-takes the GIL after
// `body` and finalisation aborts a thread that does so inside C++. `left` must not block.
void start_named_thread(const std::string& name, std::function<void()> body,
                        std::function<void()> left);

// Registers with the interpreter's atexit, once, the callback that runs the exit hooks and, after
// the last atexit callback, closes the GIL gate (host/gil.h). pellix._platform calls it at import;
// add_exit_hook calls it again. Counts as done only once atexit.register succeeded: a failure
// passes to the caller, and the next call tries again.
void register_exit_handling();

// Adds a hook run (GIL released) by the interpreter's atexit when the interpreter really exits
// (atexit callbacks run by hand leave the hooks for the real exit); hooks run in reverse order.
// Returns an id for remove_exit_hook. Should the registration above fail, the hook is not added
// and the error passes.
int add_exit_hook(std::function<void()> hook);
void remove_exit_hook(int id);

}  // namespace pellix::host
