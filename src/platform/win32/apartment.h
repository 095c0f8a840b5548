// COM apartment state of the calling thread, the process's multi-threaded apartment, and calls run
// in an apartment of their own.
#pragma once

#include <cstdint>
#include <functional>

namespace pellix::platform::win32 {

// Whether the thread entered an apartment itself (being only implicitly in the process's MTA does
// not count).
bool thread_in_apartment();

// Keeps the process's MTA alive from the first call until the process ends (CoIncrementMTAUsage,
// looked up at run time: the import library lacks it), so that objects created in it outlive
// every thread that entered it. It also makes UI Automation usable on any thread without touching
// the thread's COM state: a thread that never entered COM is then in the MTA implicitly, and stays
// free to enter an STA later (a GUI toolkit, OleInitialize). Throws PlatformError when it cannot.
void keep_process_mta();

// Runs `body` on a short-lived thread that enters COM with `coinit` (CoInitializeEx flags) for the
// call and leaves it after. An exception of `body` is rethrown on the calling thread; a thread or
// apartment that cannot be had is a PlatformError.
void run_in_apartment(std::uint32_t coinit, const std::function<void()>& body);

}  // namespace pellix::platform::win32
