// The system's own view of threads: the name it shows for one (/proc/<pid>/task/<tid>/comm on
// Linux), and whether one has ended. A host thread that a join has let go of (Python's join
// returns once the interpreter is done with the thread) still runs for a moment in the system:
// whoever must leave no thread behind waits for that too.
#pragma once

#include <cstdint>

namespace pellix::platform {

// Names the calling thread; at most 15 characters are kept. Nothing where the system has no such
// name. The backend's own native threads carry one, so that a thread left running is told apart
// from the host's threads, which all show the program's name.
void name_this_thread(const char* name);

// One thread of this process, taken hold of while it is known to be the thread meant (its owner
// sees it running). Once a thread has ended, the system may give its id to another thread, and a
// wait by the id alone would wait for that one: the hold keeps the thread itself (Windows: a handle
// opened then, which also keeps its id from being given again while held; Linux: the thread's
// start time beside its id). Movable, not copyable; the handle is closed with the object.
class NativeThreadWatch {
public:
    NativeThreadWatch() = default;
    // The thread of this process whose system id is `native_id`, as it is now; holds nothing when
    // there is none (it has ended, or the id is no thread of this process).
    explicit NativeThreadWatch(std::uint64_t native_id);
    ~NativeThreadWatch();
    NativeThreadWatch(NativeThreadWatch&& other) noexcept;
    NativeThreadWatch& operator=(NativeThreadWatch&& other) noexcept;
    NativeThreadWatch(const NativeThreadWatch&) = delete;
    NativeThreadWatch& operator=(const NativeThreadWatch&) = delete;

    bool holds() const { return held_; }
    // Waits at most `timeout_sec` seconds of real time (a wait on the system, not on the simulated
    // clock) until the thread held has ended; true when it has, or when none is held.
    bool wait_gone(double timeout_sec) const;

private:
    void release();

    bool held_ = false;
    std::uint64_t id_ = 0;
    void* handle_ = nullptr;               // Windows: the thread's handle
    unsigned long long start_ticks_ = 0;   // Linux: the thread's start time, in clock ticks
};

}  // namespace pellix::platform
