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
    // Sleep may wake before its time (the timer's tick rounds both ways): sleep to a deadline on
    // the monotonic clock, each slice rounded up, until the deadline has passed.
    const double deadline = now() + seconds;
    for (double left = seconds; left > 0; left = deadline - now()) {
        const double ms = std::ceil(left * 1000.0);
        // capped below INFINITE
        ::Sleep(ms >= static_cast<double>(INFINITE - 1) ? INFINITE - 1 : static_cast<DWORD>(ms));
    }
}

}  // namespace pellix::platform::win32
