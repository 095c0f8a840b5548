// Timed reactions of the client stand-in: run under the desktop lock after `delay` seconds of the
// simulated clock, unless the desktop was reset (or the client restarted) meanwhile.
#pragma once

#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

template <class Fn>
void Client::later(double delay, Fn fn) {
    std::uint64_t gen = generation_;
    s_.clock().schedule(delay, [this, gen, fn]() mutable {
        auto lk = s_.lock();
        if (gen != generation_) return;
        fn();
    });
}

}  // namespace pellix::platform::simulated
