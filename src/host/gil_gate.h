// host/ internals: the life cycle of the gate every GIL acquisition passes (host/gil.h), for the
// interpreter exit handling (host/threads.cpp) and the interruptible sleep (host/sleep.cpp).
#pragma once

namespace pellix::host::gil_gate {

// Records the interpreter's main thread (Python's thread ident): it handles signals, and it is
// the thread allowed to take the GIL should finalisation start without the gate closed.
// GIL held.
void set_main_thread(unsigned long ident);

// True on the main thread recorded above.
bool on_main_thread();

// Closes the gate for every thread but the caller, which goes on to finalise the interpreter;
// first lets the threads that passed the gate take the GIL. GIL held; it is given up meanwhile.
void close();

}  // namespace pellix::host::gil_gate
