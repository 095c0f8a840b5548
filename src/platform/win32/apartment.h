// COM apartment state of the calling thread, the process's multi-threaded apartment, and calls run
// in an apartment of their own.
#pragma once

#include <cstdint>
#include <functional>

namespace pellix::platform::win32 {

// Whether the thread entered an apartment itself (being only implicitly in the process's MTA does
// not count).
bool thread_in_apartment();

// Makes UI Automation usable on any thread: a thread outside every apartment enters the MTA and
// stays there (it is released when the thread ends). A thread in an apartment keeps it.
void enter_mta_if_outside();

// Keeps the process's MTA alive from the first call until the process ends (CoIncrementMTAUsage,
// looked up at run time: the import library lacks it), so that objects created in it outlive
// every thread that entered it. Throws PlatformError when it cannot.
void keep_process_mta();

// Runs `body` on a short-lived thread that enters COM with `coinit` (CoInitializeEx flags) for the
// call and leaves it after. An exception of `body` is rethrown on the calling thread; a thread or
// apartment that cannot be had is a PlatformError.
void run_in_apartment(std::uint32_t coinit, const std::function<void()>& body);

}  // namespace pellix::platform::win32
