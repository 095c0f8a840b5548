// What the sources of item_chores share: the module's logger, the wait on the caller's thread and
// the existence test with no wait.
#pragma once

#include "host/log.h"
#include "platform/types.h"

namespace pellix::core::item_chores::detail {

const host::Logger& logger();

// A wait on the caller's thread (Ctrl+C interrupts it on the main thread); NaN and infinities are
// refused (ValueError), anything not positive waits nothing.
void pause(double seconds);

// The existence test with no wait; an error counts as gone, as a test that raises does.
bool exists_now(const platform::Element& e);

}  // namespace pellix::core::item_chores::detail
