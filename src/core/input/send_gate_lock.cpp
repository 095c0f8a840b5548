#include "core/input/send_gate_lock.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/sleep.h"
#include "platform/portable/fork_hooks.h"

namespace pellix::core {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond this a bounded wait is an endless one (and its deadline cannot overflow the clock).
constexpr double kLongestBoundedWaitSec = 1e9;

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

// A thread queued for the lock. `granted`: the lock was handed to it (owner and depth set).
struct ReentrantLock::Waiter {
    std::thread::id id;
    bool granted = false;
};

// A waiting thread's place in the queue, for the length of its wait; created and destroyed with
// mu_ held. Unless the wait took the lock, its end leaves the queue, and gives back the level
// handed over meanwhile (a wait ended by an exception from the check between slices). The lock is
// never free while the queue holds anyone, so leaving it has nobody to wake.
class ReentrantLock::Place {
public:
    Place(ReentrantLock& lock, std::thread::id me) : lock_(lock) {
        waiter_.id = me;
        lock_.queue_.push_back(&waiter_);
    }
    ~Place() {
        if (taken_) return;
        if (waiter_.granted) {
            lock_.give_back_level_locked();
        } else {
            leave();
        }
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Its turn came: the lock was handed over, or the thread holds it already (it took it again
    // from the check between slices, as a signal handler may, while this wait was queued).
    bool ready() const {
        return waiter_.granted || (lock_.depth_ > 0 && lock_.owner_ == waiter_.id);
    }
    // Takes the lock when ready; the level then belongs to the caller.
    bool take() {
        if (!ready()) return false;
        if (!waiter_.granted) {
            leave();
            ++lock_.depth_;
        }
        taken_ = true;
        return true;
    }

private:
    void leave() {
        auto& q = lock_.queue_;
        q.erase(std::find(q.begin(), q.end(), &waiter_));
    }

    ReentrantLock& lock_;
    Waiter waiter_;
    bool taken_ = false;
};

bool ReentrantLock::take_now_locked(std::thread::id me) {
    if (depth_ == 0 && queue_.empty()) {
        owner_ = me;
        depth_ = 1;
        return true;
    }
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    return false;
}

void ReentrantLock::give_back_level_locked() {
    if (--depth_ > 0) return;
    owner_ = std::thread::id{};
    if (queue_.empty()) return;
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    owner_ = next->id;
    depth_ = 1;
    turn_.notify_all();   // one condition for every waiter: each looks for its own turn
}

bool ReentrantLock::wait_turn(std::unique_lock<std::mutex>& lk, double timeout_sec,
                              double slice_sec, const std::function<void()>* between) {
    std::optional<Clock::time_point> deadline;
    if (timeout_sec >= 0 && timeout_sec <= kLongestBoundedWaitSec) {
        deadline = Clock::now() + seconds(timeout_sec);
    }
    Place place(*this, std::this_thread::get_id());
    for (;;) {
        const auto now = Clock::now();
        if (deadline && now >= *deadline) return false;
        auto until = deadline;
        if (between) {
            until = std::min(deadline.value_or(Clock::time_point::max()), now + seconds(slice_sec));
        }
        if (until) {
            turn_.wait_until(lk, *until, [&] { return place.ready(); });
        } else {
            turn_.wait(lk, [&] { return place.ready(); });
        }
        if (place.take()) return true;
        if (between) {
            {
                lk.unlock();
                struct Relock {
                    std::unique_lock<std::mutex>& lk;
                    ~Relock() { lk.lock(); }
                } relock{lk};
                (*between)();
            }
            if (place.take()) return true;   // handed over while the check ran
        }
    }
}

bool ReentrantLock::try_acquire() {
    std::lock_guard<std::mutex> lk(mu_);
    return take_now_locked(std::this_thread::get_id());
}

void ReentrantLock::acquire() {
    std::unique_lock<std::mutex> lk(mu_);
    if (!take_now_locked(std::this_thread::get_id())) wait_turn(lk, -1, 0, nullptr);
}

bool ReentrantLock::acquire_for(double timeout_sec) {
    std::unique_lock<std::mutex> lk(mu_);
    if (take_now_locked(std::this_thread::get_id())) return true;
    if (!(timeout_sec > 0)) return false;
    return wait_turn(lk, timeout_sec, 0, nullptr);
}

bool ReentrantLock::acquire_in_slices(double slice_sec, const std::function<void()>& between,
                                      double timeout_sec) {
    std::unique_lock<std::mutex> lk(mu_);
    if (take_now_locked(std::this_thread::get_id())) return true;
    return wait_turn(lk, timeout_sec, slice_sec, &between);
}

void ReentrantLock::release() {
    std::lock_guard<std::mutex> lk(mu_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        throw std::logic_error("cannot release un-acquired lock");
    }
    give_back_level_locked();
}

bool ReentrantLock::owned_by_caller() const {
    std::lock_guard<std::mutex> lk(mu_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}

bool ReentrantLock::locked() const {
    std::lock_guard<std::mutex> lk(mu_);
    return depth_ > 0;
}

std::size_t ReentrantLock::depth_of_caller() const {
    std::lock_guard<std::mutex> lk(mu_);
    return (depth_ > 0 && owner_ == std::this_thread::get_id()) ? depth_ : 0;
}

std::size_t ReentrantLock::waiting() const {
    std::lock_guard<std::mutex> lk(mu_);
    return queue_.size();
}

InterruptibleLockGuard::InterruptibleLockGuard(ReentrantLock& lock) : lock_(lock) {
    lock_.acquire_in_slices(host::SIGNAL_CHECK_SEC, host::check_signals);
}

// The process locks, made fresh in a fork child. Around fork() every lock's mutex is held by the
// forking thread (held elsewhere only for a few instructions, never while waiting for anything), so
// the child finds each lock's state whole; it keeps what belongs to the forking thread.
struct ForkRenewal {
    std::mutex mu;
    std::vector<ReentrantLock*> locks;

    static ForkRenewal& get() {
        static ForkRenewal* r = new ForkRenewal();   // never destroyed
        return *r;
    }

    ForkRenewal() { platform::at_fork(&prepare, &parent, &child); }

    static void prepare() {
        get().mu.lock();
        for (ReentrantLock* l : get().locks) l->mu_.lock();
    }
    static void parent() {
        for (ReentrantLock* l : get().locks) l->mu_.unlock();
        get().mu.unlock();
    }
    static void child() {
        const std::thread::id me = std::this_thread::get_id();
        for (ReentrantLock* l : get().locks) {
            new (&l->turn_) std::condition_variable();   // its waiters are gone: none to wait for
            if (l->depth_ > 0 && l->owner_ != me) {
                l->owner_ = std::thread::id{};
                l->depth_ = 0;
            }
            auto& q = l->queue_;
            q.erase(std::remove_if(q.begin(), q.end(), [&](const ReentrantLock::Waiter* w) { return w->id != me; }), q.end());
            if (l->depth_ == 0 && !q.empty()) {   // never free while someone waits
                l->depth_ = 1;
                l->give_back_level_locked();
            }
            l->mu_.unlock();
        }
        get().mu.unlock();
    }
};

ReentrantLock& new_process_lock() {
    auto* lock = new ReentrantLock();
    ForkRenewal& r = ForkRenewal::get();
    std::lock_guard<std::mutex> lk(r.mu);
    r.locks.push_back(lock);
    return *lock;
}

}  // namespace pellix::core
