#include "core/send_gate_lock.h"

#include <chrono>
#include <stdexcept>

#include "host/sleep.h"

namespace pellix::core {

bool ReentrantLock::take_if_free_locked(std::thread::id me) {
    if (depth_ == 0) {
        owner_ = me;
        depth_ = 1;
        return true;
    }
    if (owner_ == me) {
        ++depth_;
        return true;
    }
    return false;
}

bool ReentrantLock::try_acquire() {
    std::lock_guard<std::mutex> lk(mu_);
    return take_if_free_locked(std::this_thread::get_id());
}

void ReentrantLock::acquire() {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(mu_);
    freed_.wait(lk, [&] { return depth_ == 0 || owner_ == me; });
    take_if_free_locked(me);
}

bool ReentrantLock::acquire_for(double timeout_sec) {
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(mu_);
    if (take_if_free_locked(me)) return true;
    if (!(timeout_sec > 0)) return false;
    const auto limit = std::chrono::duration<double>(timeout_sec);
    if (!freed_.wait_for(lk, std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit),
                         [&] { return depth_ == 0; })) {
        return false;
    }
    return take_if_free_locked(me);
}

void ReentrantLock::release() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
            throw std::logic_error("cannot release un-acquired lock");
        }
        if (--depth_ > 0) return;
        owner_ = std::thread::id{};
    }
    freed_.notify_all();   // a waiter whose time-out ran out must not swallow the wake-up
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

InterruptibleLockGuard::InterruptibleLockGuard(ReentrantLock& lock) : lock_(lock) {
    while (!lock_.acquire_for(host::SIGNAL_CHECK_SEC)) host::check_signals();
}

}  // namespace pellix::core
