#include "platform/win32/dpi_scope.h"

namespace pellix::platform::win32 {

namespace {

// DPI_AWARENESS_CONTEXT values and DPI_AWARENESS / MONITOR_DPI_TYPE members.
void* const kPerMonitorAwareV2 = reinterpret_cast<void*>(static_cast<INT_PTR>(-4));
void* const kPerMonitorAware = reinterpret_cast<void*>(static_cast<INT_PTR>(-3));
constexpr int kDpiAwarenessUnaware = 0;
constexpr int kMonitorEffectiveDpi = 0;

// The user32 / shcore functions of Windows 8.1 and 10, looked up once: older systems lack them.
struct DpiCalls {
    using SetContextFn = void*(WINAPI*)(void*);
    using WindowContextFn = void*(WINAPI*)(HWND);
    using AwarenessFn = int(WINAPI*)(void*);
    using WindowDpiFn = UINT(WINAPI*)(HWND);
    using MonitorDpiFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

    SetContextFn set_thread_context = nullptr;
    WindowContextFn window_context = nullptr;
    AwarenessFn awareness_of = nullptr;
    WindowDpiFn window_dpi = nullptr;
    MonitorDpiFn monitor_dpi = nullptr;

    DpiCalls() {
        if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
            set_thread_context = find<SetContextFn>(user32, "SetThreadDpiAwarenessContext");
            window_context = find<WindowContextFn>(user32, "GetWindowDpiAwarenessContext");
            awareness_of = find<AwarenessFn>(user32, "GetAwarenessFromDpiAwarenessContext");
            window_dpi = find<WindowDpiFn>(user32, "GetDpiForWindow");
        }
        // Loaded for good: the pointer stays valid as long as the process.
        if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
            monitor_dpi = find<MonitorDpiFn>(shcore, "GetDpiForMonitor");
        }
    }

    template <class Fn>
    static Fn find(HMODULE module, const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }
};

const DpiCalls& dpi_calls() {
    static const DpiCalls calls;
    return calls;
}

}  // namespace

PerMonitorDpiScope::PerMonitorDpiScope() {
    const auto set = dpi_calls().set_thread_context;
    if (!set) return;
    // Version 2 needs Windows 10 1703; earlier systems (and wine 8) refuse it and take version 1.
    previous_ = set(kPerMonitorAwareV2);
    if (!previous_) previous_ = set(kPerMonitorAware);
}

PerMonitorDpiScope::~PerMonitorDpiScope() {
    if (previous_) dpi_calls().set_thread_context(previous_);
}

std::optional<unsigned> window_dpi(HWND hwnd) {
    const DpiCalls& calls = dpi_calls();
    if (!calls.window_dpi) return std::nullopt;
    const UINT dpi = calls.window_dpi(hwnd);
    if (dpi == 0 || !calls.window_context || !calls.awareness_of || !calls.monitor_dpi) return dpi;
    void* context = calls.window_context(hwnd);
    if (!context || calls.awareness_of(context) != kDpiAwarenessUnaware) return dpi;
    // GetDpiForMonitor answers a caller that is not DPI-aware (Windows' own python.exe declares
    // no awareness) 96 whatever the scale; the monitor is found in physical pixels as well.
    PerMonitorDpiScope physical;
    UINT x = 0, y = 0;
    HMONITOR monitor = ::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    if (!monitor || FAILED(calls.monitor_dpi(monitor, kMonitorEffectiveDpi, &x, &y)) || x == 0) return dpi;
    return x;
}

}  // namespace pellix::platform::win32
