#include "platform/sim/clock.h"

#include <algorithm>
#include <cstdio>

namespace pellix::platform::simulated {

namespace {
// Whether this thread is running a reaction: a reaction's own look at the desktop catches up
// nothing (it would wait for itself).
thread_local bool in_reaction = false;

struct ReactionScope {
    ReactionScope() { in_reaction = true; }
    ~ReactionScope() { in_reaction = false; }
    ReactionScope(const ReactionScope&) = delete;
    ReactionScope& operator=(const ReactionScope&) = delete;
};

// A failing reaction must not take the runner (or the advancing caller) down with it.
void run_reaction(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulated desktop: a timed reaction failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "simulated desktop: a timed reaction failed\n");
    }
}

// The steady clock in seconds from a fixed point at first use, shifted to 2^20: the clock's own
// epoch is arbitrary (boot on Linux, something far larger under Windows), and a time that crosses
// a power of two loses its last bit, so that t + 1 + 1 != t + 2 and a virtual wait could take
// one poll more than planned. From 2^20 on, every time of the next twelve days shares one binary
// exponent, and sums of whole and half seconds stay exact.
constexpr double kClockOrigin = 1048576.0;

double steady_seconds(std::chrono::steady_clock::time_point t) {
    static const auto origin = std::chrono::steady_clock::now();
    return kClockOrigin + std::chrono::duration<double>(t - origin).count();
}

// A real-time sleep that never ends before the time asked for, as the platform's own sleep does.
// The thread library under Windows sleeps whole milliseconds rounded down: a sleep of the rest of
// a deadline then ends at once, over and over, and the caller's loop spins instead of waiting.
void sleep_real(double seconds) {
    using namespace std::chrono;
    // Capped at about 31 years, within what the steady clock's nanoseconds can hold.
    const auto rest = duration_cast<steady_clock::duration>(duration<double>(std::min(seconds, 1e9)));
    const auto until = steady_clock::now() + rest;
    for (auto now = steady_clock::now(); now < until; now = steady_clock::now())
        std::this_thread::sleep_for(ceil<milliseconds>(until - now));
}
}  // namespace

SimClock::SimClock() {
    base_steady_ = std::chrono::steady_clock::now();
    base_now_ = steady_seconds(base_steady_);
}

double SimClock::real_now_locked() const {
    auto el = std::chrono::duration<double>(std::chrono::steady_clock::now() - base_steady_).count();
    return base_now_ + el * speed_;
}

double SimClock::now() {
    std::lock_guard<std::mutex> lock(m_);
    return virtual_ ? vnow_ : real_now_locked();
}

double SimClock::wall_now() {
    double offset;
    {
        std::lock_guard<std::mutex> lock(m_);
        double mono = virtual_ ? vnow_ : real_now_locked();
        offset = mono - steady_seconds(std::chrono::steady_clock::now());
    }
    auto wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return wall + offset;
}

void SimClock::sleep(double seconds) {
    if (!(seconds > 0)) return;
    std::unique_lock<std::mutex> lock(m_);
    if (!virtual_) {
        double k = speed_;
        lock.unlock();
        sleep_real(seconds / k);
        return;
    }
    if (std::this_thread::get_id() == driver_) {
        lock.unlock();
        advance(seconds);
        return;
    }
    double end = vnow_ + seconds;
    cv_.wait(lock, [&] { return !virtual_ || vnow_ >= end; });
}

void SimClock::use_virtual() {
    std::lock_guard<std::mutex> lock(m_);
    if (!virtual_) vnow_ = real_now_locked();
    virtual_ = true;
    driver_ = std::this_thread::get_id();
    cv_.notify_all();
}

void SimClock::use_real() {
    std::lock_guard<std::mutex> lock(m_);
    if (virtual_) {
        base_now_ = vnow_;
        base_steady_ = std::chrono::steady_clock::now();
    }
    virtual_ = false;
    cv_.notify_all();
}

bool SimClock::is_virtual() {
    std::lock_guard<std::mutex> lock(m_);
    return virtual_;
}

void SimClock::set_speed(double k) {
    if (!(k > 0)) return;
    std::lock_guard<std::mutex> lock(m_);
    if (!virtual_) {
        base_now_ = real_now_locked();
        base_steady_ = std::chrono::steady_clock::now();
    }
    speed_ = k;
    cv_.notify_all();
}

double SimClock::speed() {
    std::lock_guard<std::mutex> lock(m_);
    return speed_;
}

std::pair<bool, std::function<void()>> SimClock::pop_due_locked(double limit) {
    if (timers_.empty()) return {false, {}};
    auto it = timers_.begin();
    if (it->first.first > limit) return {false, {}};
    auto fn = std::move(it->second);
    timers_.erase(it);
    return {true, std::move(fn)};
}

void SimClock::advance(double seconds) {
    std::unique_lock<std::mutex> lock(m_);
    if (!virtual_) {
        lock.unlock();
        if (seconds > 0) sleep_real(seconds / speed_);
        return;
    }
    double target = vnow_ + std::max(0.0, seconds);
    for (;;) {
        if (!virtual_) return;
        double due = timers_.empty() ? target + 1 : timers_.begin()->first.first;
        auto [found, fn] = pop_due_locked(target);
        if (!found) break;
        vnow_ = std::max(vnow_, due);
        cv_.notify_all();
        lock.unlock();
        run_reaction(fn);
        lock.lock();
    }
    if (virtual_) vnow_ = std::max(vnow_, target);
    cv_.notify_all();
}

std::uint64_t SimClock::schedule(double delay, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(m_);
    double base = virtual_ ? vnow_ : real_now_locked();
    std::uint64_t id = next_id_++;
    timers_.emplace(std::make_pair(base + std::max(0.0, delay), id), std::move(fn));
    cv_.notify_all();
    return id;
}

void SimClock::cancel(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
    }
}

std::optional<double> SimClock::next_due() {
    std::lock_guard<std::mutex> lock(m_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
}

bool SimClock::run_one_due() {
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (virtual_) return false;
        auto [found, due] = pop_due_locked(real_now_locked());
        if (!found) return false;
        fn = std::move(due);
    }
    const ReactionScope scope;
    run_reaction(fn);
    return true;
}

void SimClock::run_loop(const std::function<bool()>& stop) {
    while (!stop()) {
        {
            std::lock_guard<std::timed_mutex> one_at_a_time(running_);
            if (run_one_due()) continue;
        }
        std::unique_lock<std::mutex> lock(m_);
        if (stop()) return;
        if (virtual_ || timers_.empty()) {
            cv_.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        const double now = real_now_locked();
        const double wait = std::min((timers_.begin()->first.first - now) / speed_, 0.05);
        if (wait > 0) cv_.wait_for(lock, std::chrono::duration<double>(std::max(wait, 0.0002)));
    }
}

void SimClock::catch_up() {
    if (in_reaction) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (virtual_ || timers_.empty() || timers_.begin()->first.first > real_now_locked()) return;
    }
    std::unique_lock<std::timed_mutex> one_at_a_time(running_, std::chrono::milliseconds(50));
    if (!one_at_a_time.owns_lock()) return;
    while (run_one_due()) {
    }
}

void SimClock::wake() {
    std::lock_guard<std::mutex> lock(m_);
    cv_.notify_all();
}

void SimClock::reset() {
    std::lock_guard<std::mutex> lock(m_);
    if (virtual_) {
        base_now_ = vnow_;
        base_steady_ = std::chrono::steady_clock::now();
    } else {
        base_now_ = real_now_locked();
        base_steady_ = std::chrono::steady_clock::now();
    }
    virtual_ = false;
    speed_ = 1.0;
    timers_.clear();
    cv_.notify_all();
}

}  // namespace pellix::platform::simulated
