// Waits on a caller's thread. Every sleep the library makes on the thread that called it goes
// through interruptible_sleep (new modules' waits and polls included), never straight to the
// platform clock: on the main thread Ctrl+C then interrupts it as it interrupts the host's
// time.sleep, instead of waiting out a long send interval.
#pragma once

namespace pellix::host {

// How often a sleep on the main thread wakes to run the pending signal handlers.
inline constexpr double SIGNAL_CHECK_SEC = 0.05;

// Sleeps `seconds` on the platform clock (nothing when not positive), without the GIL; the caller
// may hold it or not. On the main thread, which handles signals, the sleep is cut into slices of
// SIGNAL_CHECK_SEC: before each slice and after the last one the pending signal handlers run, and
// their error (KeyboardInterrupt) passes to the caller. Under the simulated clock's virtual mode
// the slices add up to `seconds` exactly (one clock sleep per slice). On any other thread it is
// one plain platform sleep.
void interruptible_sleep(double seconds);

// Runs the pending signal handlers and raises their error, as the host does between two
// instructions. Takes the GIL briefly (unless held); off the main thread it does nothing, and
// takes no GIL either.
void check_signals();

}  // namespace pellix::host
