// COM apartment state of the calling thread.
#pragma once

namespace pellix::platform::win32 {

// Whether the thread entered an apartment itself (being only implicitly in the process's MTA does
// not count).
bool thread_in_apartment();

// Makes UI Automation usable on any thread: a thread outside every apartment enters the MTA and
// stays there (it is released when the thread ends). A thread in an apartment keeps it.
void enter_mta_if_outside();

}  // namespace pellix::platform::win32
