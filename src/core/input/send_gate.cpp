#include "core/input/send_gate.h"

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <optional>

#include "host/settings.h"
#include "host/sleep.h"
#include "platform/backend.h"
#include "platform/portable/fork_hooks.h"

namespace pellix::core::send_gate {

namespace {

// The end of the most recent send attempt on the monotonic platform clock; none before the first,
// so the first send never waits whatever the clock's origin.
struct SendStamp {
    std::mutex mu;
    std::optional<double> last_done;
};

void stamp_before_fork();
void stamp_after_fork();

SendStamp& stamp() {
    static SendStamp* s = [] {
        platform::at_fork(&stamp_before_fork, &stamp_after_fork, &stamp_after_fork);
        return new SendStamp();   // lives as long as the process
    }();
    return *s;
}

// Held for a few instructions: whole in a fork child too, whichever thread held it.
void stamp_before_fork() { stamp().mu.lock(); }
void stamp_after_fork() { stamp().mu.unlock(); }

}  // namespace

ReentrantLock& SEND_GATE() {
    static ReentrantLock& gate = new_process_lock();   // never destroyed: used up to exit
    return gate;
}

void wait_send_interval() {
    const double interval = host::py_float(host::setting_number("send_interval", false));
    if (!(interval > 0)) return;   // zero, negative and NaN switch pacing off
    // An endless interval cannot be slept; say so rather than hang the sender for ever.
    if (std::isinf(interval)) throw std::overflow_error("send_interval is not a finite number");

    std::optional<double> last;
    {
        std::lock_guard<std::mutex> lk(stamp().mu);
        last = stamp().last_done;
    }
    if (!last) return;
    auto& clock = platform::backend().clock();
    const double wait = interval - (clock.now() - *last);
    if (wait > 0) host::interruptible_sleep(wait);
}

void mark_send_done() {
    const double now = platform::backend().clock().now();
    std::lock_guard<std::mutex> lk(stamp().mu);
    stamp().last_done = now;
}

}  // namespace pellix::core::send_gate
