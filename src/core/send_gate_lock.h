// The process-wide re-entrant locks (SEND_GATE, MEDIA_CLIPBOARD_LOCK) and their guard. Each lock
// exists once in the core library, so C++ modules and Python (`with SEND_GATE:`) share it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace pellix::core {

// Re-entrant lock that records its owner thread and depth: the owner may take it again without
// blocking and must release it as often as it took it; other threads wait until then.
class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    // Takes the lock unless another thread holds it; never waits.
    bool try_acquire();
    // Waits as long as it takes.
    void acquire();
    // Waits at most `timeout_sec` seconds (real time); true when taken.
    bool acquire_for(double timeout_sec);
    // Gives up one level. Throws std::logic_error when the calling thread does not hold it.
    void release();

    bool owned_by_caller() const;
    bool locked() const;
    std::size_t depth_of_caller() const;   // 0 when the caller does not hold it

private:
    bool take_if_free_locked(std::thread::id me);   // mu_ held

    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::thread::id owner_{};
    std::size_t depth_ = 0;
};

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
