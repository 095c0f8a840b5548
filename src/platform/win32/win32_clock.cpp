#include <chrono>
#include <cmath>

#include "platform/win32/win32_backend.h"

namespace pellix::platform::win32 {

double Win32Clock::now() {
    // steady_clock is QueryPerformanceCounter on Windows: monotonic and sub-microsecond.
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double Win32Clock::wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Win32Clock::sleep(double seconds) {
    if (!(seconds > 0)) return;
    // Rounded up so that a sleep never ends before the time asked for; capped below INFINITE.
    const double ms = std::ceil(seconds * 1000.0);
    const DWORD capped = ms >= static_cast<double>(INFINITE - 1) ? INFINITE - 1 : static_cast<DWORD>(ms);
    ::Sleep(capped);
}

}  // namespace pellix::platform::win32
