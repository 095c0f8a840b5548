// The process-wide re-entrant locks (SEND_GATE, MEDIA_CLIPBOARD_LOCK) and their guard. Each lock
// exists once in the core library, so C++ modules and Python (`with SEND_GATE:`) share it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pellix::core {

// Re-entrant lock that records its owner thread and depth: the owner may take it again without
// blocking and must release it as often as it took it; other threads wait until then.
//
// Fair: threads that wait for it queue in arrival order, and the last release hands it straight
// to the front of the queue, so a thread that gives it up and asks again at once queues behind
// those already waiting instead of taking it back ahead of them. A thread only takes it without
// queueing when it is free and nobody waits, or when it holds it already.
class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    // Takes the lock when it is free and nobody waits, or when the caller holds it; never waits.
    bool try_acquire();
    // Waits as long as it takes.
    void acquire();
    // Waits at most `timeout_sec` seconds (real time); true when taken.
    bool acquire_for(double timeout_sec);
    // Waits in slices of `slice_sec` seconds (> 0) and calls `between` from the waiting thread,
    // with no lock held, after each slice that ended without the lock; the thread keeps its place
    // in the queue meanwhile. At most `timeout_sec` seconds when it is not negative (or NaN),
    // otherwise as long as it takes. An exception from `between` ends the wait and passes on,
    // the thread leaving the queue (and giving back the lock if it was handed over meanwhile).
    bool acquire_in_slices(double slice_sec, const std::function<void()>& between,
                           double timeout_sec = -1);
    // Gives up one level. Throws std::logic_error when the calling thread does not hold it.
    void release();

    bool owned_by_caller() const;
    bool locked() const;
    std::size_t depth_of_caller() const;   // 0 when the caller does not hold it
    std::size_t waiting() const;           // threads queued for it

private:
    struct Waiter;
    class Place;
    friend struct ForkRenewal;

    bool take_now_locked(std::thread::id me);   // mu_ held, as are the members below
    bool wait_turn(std::unique_lock<std::mutex>& lk, double timeout_sec, double slice_sec,
                   const std::function<void()>* between);
    void give_back_level_locked();

    mutable std::mutex mu_;
    std::condition_variable turn_;
    std::thread::id owner_{};
    std::size_t depth_ = 0;
    std::deque<Waiter*> queue_;   // front: next to be handed the lock; never empty while free
};

// A new lock that lives until the process ends (never destroyed). After fork() the child's copy
// is fresh: the levels and places in the queue of the threads that the child does not have are
// gone; the forking thread keeps its own levels and gives them back as usual.
ReentrantLock& new_process_lock();

// RAII: holds the lock for the scope. C++ callers of the core never hold the GIL, so a plain
// blocking acquire is right here.
class LockGuard {
public:
    explicit LockGuard(ReentrantLock& lock) : lock_(lock) { lock_.acquire(); }
    ~LockGuard() { lock_.release(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    ReentrantLock& lock_;
};

// RAII for a caller's thread, which may be the host's main thread: waits in short slices and runs
// the pending signal handlers between them, so that Ctrl+C ends a long wait (their error passes).
// Call it without the GIL.
class InterruptibleLockGuard {
public:
    explicit InterruptibleLockGuard(ReentrantLock& lock);
    ~InterruptibleLockGuard() { lock_.release(); }
    InterruptibleLockGuard(const InterruptibleLockGuard&) = delete;
    InterruptibleLockGuard& operator=(const InterruptibleLockGuard&) = delete;

private:
    ReentrantLock& lock_;
};

}  // namespace pellix::core
