// A long-lived thread of the backend's own, for the calls Windows wants made on one thread: it runs
// the calls handed to it one at a time, in the order they came, and between calls pumps the
// messages of the windows made on it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/win32_api.h"

namespace pellix::platform::win32 {

class ServingThread {
public:
    // How long stop() waits for the thread by default: a UI Automation call's budget.
    static constexpr unsigned long kStopWaitMs = 2000;

    // enter_mta: the thread enters the multi-threaded apartment (CoInitializeEx) for its life.
    explicit ServingThread(bool enter_mta);
    ~ServingThread();   // stop()
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;

    // Runs `call` on the thread and waits for it; what it throws is thrown here. The first call
    // starts the thread, as does the first call after stop(). Made from the thread itself (inside
    // a call), it runs at once. Throws PlatformError when no thread can be had.
    void run(const std::function<void()>& call);

    // Runs `call` on the thread and waits for it at most `wait_ms`: true when it ended within that
    // time (what it threw is thrown here), false when it had not; it then runs to its end on its
    // own, holding its copy of `call`. Nothing is handed over while an earlier call is still
    // running or waiting there (false at once): what was asked long ago must not act late. Made
    // from the thread itself, it runs at once.
    bool run_within(const std::function<void()>& call, unsigned long wait_ms);

    // Ends the thread once the calls handed over before have run, waiting for it at most
    // `wait_ms`; a thread still busy then (a call that hangs) is left to end on its own. Harmless
    // when none runs.
    void stop(unsigned long wait_ms = kStopWaitMs);

    // The running thread's id; 0 when none runs.
    DWORD thread_id() const;

    struct State;   // shared with the thread, which may outlive this object after a stop that gave up

private:
    std::shared_ptr<State> started();

    const bool enter_mta_;
    mutable std::mutex mu_;   // starting and stopping
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace pellix::platform::win32
