// The operation lock and send pacing. SEND_GATE is the outermost lock of the system: a sequence
// that also needs MEDIA_CLIPBOARD_LOCK takes SEND_GATE first.
#pragma once

#include "core/input/send_gate_lock.h"

namespace pellix::core::send_gate {

// The process-wide operation lock, held by the facade around each send attempt and around opening
// and closing chat windows.
ReentrantLock& SEND_GATE();

// Blocks until settings.send_interval seconds have passed since the last mark_send_done(), or
// returns at once. Errors of loading the settings or converting the value pass to the caller.
// Call it with no lock held: it sleeps.
void wait_send_interval();

// Records the end of a send attempt, successful or not.
void mark_send_done();

}  // namespace pellix::core::send_gate
