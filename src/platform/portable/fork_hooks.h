// Handlers around fork() for state that threads own. The child of fork() has only the thread
// that forked: what other threads owned (their places, their counts, a lock one of them held)
// must be forgotten there, or the child waits for threads it does not have. POSIX only: Windows
// has no fork(), and nothing is registered there.
#pragma once

namespace pellix::platform {

// pthread_atfork(prepare, parent, child). `prepare` takes the locks that `child` renews: each must
// be one that its holders keep for a few instructions only, never while waiting for the GIL,
// which the forking thread may hold. `parent` gives them back; `child` renews them and forgets the
// other threads. Handlers registered later prepare first and run last after the fork.
void at_fork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace pellix::platform
