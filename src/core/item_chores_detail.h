// What the sources of item_chores share: the module's logger and the wait on the caller's thread.
#pragma once

#include "host/log.h"

namespace pellix::core::item_chores::detail {

const host::Logger& logger();

// A wait on the caller's thread (Ctrl+C interrupts it on the main thread); NaN and infinities are
// refused (ValueError), anything not positive waits nothing.
void pause(double seconds);

}  // namespace pellix::core::item_chores::detail
