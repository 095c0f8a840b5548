// The system's own view of threads: the name it shows for one (/proc/<pid>/task/<tid>/comm on
// Linux), and whether one has ended. A host thread that a join has let go of (Python's join
// returns once the interpreter is done with the thread) still runs for a moment in the system:
// whoever must leave no thread behind waits for that too.
#pragma once

#include <cstdint>

namespace pellix::platform {

// Names the calling thread; at most 15 characters are kept. Nothing where the system has no such
// name. The backend's own native threads carry one, so that a thread left running is told apart
// from the host's threads, which all show the program's name.
void name_this_thread(const char* name);

// Waits at most `timeout_sec` seconds of real time (a wait on the system, not on the simulated
// clock) until the thread of this process whose system id is `native_id` has ended; true when it
// has (or no such thread exists).
bool wait_native_thread_gone(std::uint64_t native_id, double timeout_sec);

}  // namespace pellix::platform
