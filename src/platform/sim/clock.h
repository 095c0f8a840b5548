// The simulated clock and the timer queue of timed reactions.
//
// Real mode: system monotonic time, optionally sped up (`speed`); timed reactions run on the
// client thread. Virtual mode: time moves only when the driving thread (the one that switched the
// mode) sleeps or a script advances it; due reactions run in time order on the advancing thread;
// other threads' sleeps wait until virtual time reaches their end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace pellix::platform::simulated {

class SimClock {
public:
    SimClock();

    double now();
    double wall_now();
    void sleep(double seconds);

    void use_virtual();
    void use_real();
    bool is_virtual();
    void set_speed(double k);
    double speed();
    // Moves virtual time forward, running due reactions in order (real mode: a plain sleep).
    void advance(double seconds);

    // Timed reactions.
    std::uint64_t schedule(double delay, std::function<void()> fn);
    void cancel(std::uint64_t id);
    std::optional<double> next_due();

    // Real-mode runner body: runs due reactions until `stop` turns true.
    void run_loop(const std::function<bool()>& stop);
    // Real mode: runs, on the calling thread, the reactions already due, so that whoever looks at
    // the desktop sees every reaction of the past however late the runner thread is (a loaded
    // machine, a clock running faster than real time). Bounded: gives up waiting after a moment
    // for a reaction another thread is running. Nothing on a thread that is running reactions.
    void catch_up();
    void wake();

    // Back to real mode at speed 1 with no pending reactions (time keeps increasing).
    void reset();

    // Around fork() (platform/sim/fork.cpp): the locks taken, the reactions' one first (before the
    // desktop's lock), then given back in the parent and renewed in the child.
    void before_fork_reactions();
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

private:
    double real_now_locked() const;
    std::pair<bool, std::function<void()>> pop_due_locked(double limit);
    // Takes and runs the earliest reaction due by now (real mode); false when there is none.
    // The caller holds running_.
    bool run_one_due();

    std::mutex m_;
    std::condition_variable cv_;
    // Held while a reaction is taken and run, so reactions run one at a time and in due order
    // whichever thread runs them; taken before m_ and before the desktop's lock.
    std::timed_mutex running_;
    bool virtual_ = false;
    std::thread::id driver_;
    double vnow_ = 0;
    double speed_ = 1.0;
    double base_now_ = 0;
    std::chrono::steady_clock::time_point base_steady_;
    std::uint64_t next_id_ = 1;
    // (due, id) -> reaction; ids keep equal due times in scheduling order
    std::map<std::pair<double, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace pellix::platform::simulated
