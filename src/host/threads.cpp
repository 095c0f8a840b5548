#include "host/threads.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "host/gil.h"
#include "host/gil_gate.h"
#include "host/pycall.h"
#include "host/python.h"
#include "platform/portable/fork_hooks.h"
#include "platform/portable/native_threads.h"

namespace pellix::host {

namespace {

struct ExitHooks {
    std::mutex mu;
    std::map<int, std::function<void()>> hooks;
    int next_id = 1;
};

void hooks_before_fork();
void hooks_after_fork();

ExitHooks& exit_hooks() {
    static ExitHooks* hooks = [] {
        platform::at_fork(&hooks_before_fork, &hooks_after_fork, &hooks_after_fork);
        return new ExitHooks();   // never destroyed: used at interpreter exit
    }();
    return *hooks;
}

// The registry's mutex, held by its users for a few instructions only, is whole in a fork child.
void hooks_before_fork() { exit_hooks().mu.lock(); }
void hooks_after_fork() { exit_hooks().mu.unlock(); }

// The registration with the interpreter's atexit. Touched only with the GIL held.
struct ExitRegistration {
    bool registered = false;
    bool registering = false;   // the GIL may change hands while atexit.register runs
    bool exiting = false;       // the atexit callback has run
};

ExitRegistration& registration() {
    static ExitRegistration* r = new ExitRegistration();   // never destroyed
    return *r;
}

void run_exit_hooks() {
    std::map<int, std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(exit_hooks().mu);
        hooks.swap(exit_hooks().hooks);
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        try {
            it->second();
        } catch (...) {
            rethrow_if_forced_unwind();
        }
    }
}

// True once the interpreter's exit has begun: threading._shutdown, which Py_FinalizeEx runs
// before the atexit callbacks, has set its flag. GIL held; a Python error is cleared.
bool interpreter_shutting_down() {
    PyObject* threading = PyDict_GetItemString(PyImport_GetModuleDict(), "threading");   // borrowed
    if (!threading) return false;
    PyObject* flag = PyObject_GetAttrString(threading, "_SHUTTING_DOWN");
    const int on = flag ? PyObject_IsTrue(flag) : -1;
    Py_XDECREF(flag);
    if (on < 0) PyErr_Clear();
    return on > 0;
}

// The hooks end loops for good (a listener's, a pulse's): they run only when the interpreter
// really exits. Atexit callbacks run by hand leave every loop running, as they leave the gate open.
void on_exit(const py::object& /*token*/) {
    if (!interpreter_shutting_down()) return;
    registration().exiting = true;
    nogil([] { run_exit_hooks(); });
}

int register_again(void*) {
    try {
        register_exit_handling();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("pellix exit handling");
    } catch (const std::exception&) {
        // nothing to report it to; the next add_exit_hook tries again
    }
    return 0;
}

// The token is an argument of the atexit callback: atexit drops it once every callback has run,
// right before finalisation starts, or when the callbacks are run or cleared by hand. Only the
// former closes the gate; otherwise the interpreter goes on, and the handling is registered again
// from the main thread's next pending call (not here, inside atexit's own clean-up).
void on_token_dropped(void*) {
    ExitRegistration& r = registration();
    r.registered = false;
    const bool exiting = std::exchange(r.exiting, false);
    if (exiting && interpreter_shutting_down()) {
        gil_gate::close();
        return;
    }
    if (Py_AddPendingCall(&register_again, nullptr) != 0) PyErr_Clear();
}

}  // namespace

void register_exit_handling() {
    GilHold gil;
    ExitRegistration& r = registration();
    if (r.registered || r.registering) return;
    r.registering = true;
    try {
        py::object main = py::module_::import("threading").attr("main_thread")();
        gil_gate::set_main_thread(main.attr("ident").cast<unsigned long>());
        py::capsule token(&r, &on_token_dropped);
        py::module_::import("atexit").attr("register")(py::cpp_function(&on_exit), token);
    } catch (...) {
        r.registering = false;
        throw;
    }
    r.registering = false;
    r.registered = true;
}

namespace {
thread_local int callback_depth = 0;
}  // namespace

CallbackScope::CallbackScope() { ++callback_depth; }
CallbackScope::~CallbackScope() { --callback_depth; }
bool inside_callback() { return callback_depth > 0; }

bool has_started(const Object& thread) {
    return !call(import_attr("builtins", "getattr"), {thread.value(), "ident", nullptr}).is_none();
}

bool is_calling_thread(const Object& thread) {
    const Object current = call(import_attr("threading", "current_thread"), {});
    return call(import_attr("operator", "is_"), {current.value(), thread.value()}).truthy();
}

ThreadsGone::ThreadsGone(const std::vector<Object>& threads) {
    const Object getattr = import_attr("builtins", "getattr");
    for (const Object& t : threads) {
        if (t.is_none() || is_calling_thread(t)) continue;
        const Object alive = call(getattr, {t.value(), "is_alive", nullptr});
        const Object id = call(getattr, {t.value(), "native_id", nullptr});
        if (alive.is_none() || id.is_none()) continue;
        platform::NativeThreadWatch native(static_cast<std::uint64_t>(id.to_int()));
        // Alive after the hold was taken: the thread held is this one, which ran all along.
        if (!native.holds() || !call(alive, {}).truthy()) continue;
        held_.push_back(Held{t, std::move(native)});
    }
}

void ThreadsGone::wait(double timeout_sec) const {
    const Object getattr = import_attr("builtins", "getattr");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_sec);
    for (const Held& h : held_) {
        if (call(call(getattr, {h.thread.value(), "is_alive", nullptr}), {}).truthy()) continue;
        const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (!h.native.wait_gone(left)) return;
    }
}

void start_named_thread(const std::string& name, std::function<void()> body) {
    start_named_thread(name, std::move(body), nullptr);
}

void start_named_thread(const std::string& name, std::function<void()> body,
                        std::function<void()> left) {
    GilHold gil;
    py::cpp_function target([body = std::move(body), left = std::move(left)]() {
        // Runs once the thread holds the GIL again, whether `body` returned or threw.
        auto on_left = [&left] {
            if (!left) return;
            try {
                left();
            } catch (...) {
                rethrow_if_forced_unwind();
            }
        };
        try {
            nogil([&] { body(); });
        } catch (...) {
            on_left();
            throw;
        }
        on_left();
    });
    py::object thread_cls = py::module_::import("threading").attr("Thread");
    py::object t = thread_cls(py::arg("target") = target, py::arg("name") = name,
                              py::arg("daemon") = true);
    t.attr("start")();
}

int add_exit_hook(std::function<void()> hook) {
    int id;
    {
        std::lock_guard<std::mutex> lock(exit_hooks().mu);
        id = exit_hooks().next_id++;
        exit_hooks().hooks.emplace(id, std::move(hook));
    }
    try {
        register_exit_handling();   // done at import already; tried again after a failure
    } catch (...) {
        remove_exit_hook(id);
        throw;
    }
    return id;
}

void remove_exit_hook(int id) {
    std::function<void()> dropped;   // destroyed after the lock is let go
    std::lock_guard<std::mutex> lock(exit_hooks().mu);
    auto it = exit_hooks().hooks.find(id);
    if (it == exit_hooks().hooks.end()) return;
    dropped = std::move(it->second);
    exit_hooks().hooks.erase(it);
}

}  // namespace pellix::host
