// Coordinates in physical pixels whatever the process declared: UI Automation takes and returns
// physical pixels, while user32 answers a thread that is not DPI-aware in scaled (logical) ones.
#pragma once

#include "platform/win32/win32_api.h"

namespace pellix::platform::win32 {

// Runs the calling thread per-monitor DPI-aware for the scope (version 2 where the system takes
// it, else version 1) and restores the thread's previous context after. The process's own
// awareness is never changed. Without SetThreadDpiAwarenessContext (before Windows 10 1607) it
// does nothing.
class PerMonitorDpiScope {
public:
    PerMonitorDpiScope();
    ~PerMonitorDpiScope();
    PerMonitorDpiScope(const PerMonitorDpiScope&) = delete;
    PerMonitorDpiScope& operator=(const PerMonitorDpiScope&) = delete;

    // Whether the scope changed the thread's context (false where the system lacks the call).
    bool active() const { return previous_ != nullptr; }

private:
    void* previous_ = nullptr;   // DPI_AWARENESS_CONTEXT before the scope
};

// The DPI a window is shown at: GetDpiForWindow, except that a window the system scales for a
// program that is not DPI-aware answers 96 while it is drawn at its monitor's DPI, which is then
// the answer. Absent where the system lacks GetDpiForWindow.
std::optional<unsigned> window_dpi(HWND hwnd);

}  // namespace pellix::platform::win32
