#include "host/threads.h"

#include <map>
#include <mutex>

#include "host/python.h"

namespace pellix::host {

namespace {

struct ExitHooks {
    std::mutex mu;
    std::map<int, std::function<void()>> hooks;
    int next_id = 1;
    bool registered = false;   // with the interpreter's atexit
};

ExitHooks& exit_hooks() {
    static ExitHooks* hooks = new ExitHooks();   // never destroyed: used at interpreter exit
    return *hooks;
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
        }
    }
}

}  // namespace

void start_named_thread(const std::string& name, std::function<void()> body) {
    start_named_thread(name, std::move(body), nullptr);
}

void start_named_thread(const std::string& name, std::function<void()> body,
                        std::function<void()> left) {
    py::gil_scoped_acquire gil;
    py::cpp_function target([body = std::move(body), left = std::move(left)]() {
        // Destroyed after `nogil` (declared first): runs once the GIL is held again, also when
        // `body` throws.
        struct Left {
            const std::function<void()>& fn;
            ~Left() {
                if (!fn) return;
                try {
                    fn();
                } catch (...) {
                }
            }
        } on_left{left};
        py::gil_scoped_release nogil;
        body();
    });
    py::object thread_cls = py::module_::import("threading").attr("Thread");
    py::object t = thread_cls(py::arg("target") = target, py::arg("name") = name,
                              py::arg("daemon") = true);
    t.attr("start")();
}

int add_exit_hook(std::function<void()> hook) {
    bool need_registration = false;
    int id;
    {
        std::lock_guard<std::mutex> lock(exit_hooks().mu);
        id = exit_hooks().next_id++;
        exit_hooks().hooks.emplace(id, std::move(hook));
        if (!exit_hooks().registered) {
            exit_hooks().registered = true;
            need_registration = true;
        }
    }
    if (need_registration) {
        py::gil_scoped_acquire gil;
        py::module_::import("atexit").attr("register")(py::cpp_function([]() {
            py::gil_scoped_release nogil;
            run_exit_hooks();
        }));
    }
    return id;
}

void remove_exit_hook(int id) {
    std::lock_guard<std::mutex> lock(exit_hooks().mu);
    exit_hooks().hooks.erase(id);
}

}  // namespace pellix::host
