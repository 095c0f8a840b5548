// The "ordinary errors only" rule: guards that absorb errors let an interruption of the host
// interpreter (KeyboardInterrupt, SystemExit) pass, and never the unwind that ends a thread.
#pragma once

#include <exception>

#include "platform/forced_unwind.h"

namespace pellix::host {

// Call first inside a catch (...) block that does not rethrow what it caught.
using platform::rethrow_if_forced_unwind;

// True when `exc` carries a Python KeyboardInterrupt or SystemExit.
bool is_interrupt(const std::exception_ptr& exc);

// Call inside a catch (...) block that absorbs errors: re-throws an interruption (and the unwind
// that ends a thread).
inline void rethrow_if_interrupt() {
    rethrow_if_forced_unwind();
    auto exc = std::current_exception();
    if (exc && is_interrupt(exc)) std::rethrow_exception(exc);
}

// Runs `fn`; any ordinary error is absorbed and `fallback` returned; interruptions pass.
template <class Fn, class T>
auto guarded(Fn&& fn, T fallback) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        rethrow_if_interrupt();
        return fallback;
    }
}

}  // namespace pellix::host
