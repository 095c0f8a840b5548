#include "platform/win32/hresult_errors.h"

#include <cstdio>

namespace pellix::platform::win32 {

std::string hex32(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
    return buf;
}

void throw_hresult(const char* op, HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    const std::string where = std::string(op) + " failed (HRESULT " + hex32(code) + ")";
    if (hr == kUiaElementNotAvailable) {
        throw ElementGone(op, code, where + ": the element is no longer available");
    }
    if (hr == kUiaTimeout) {
        throw CallTimedOut(op, code, where + ": UI Automation timed out");
    }
    throw PlatformError(op, code, where);
}

void throw_win32(const char* op, std::uint32_t error, const std::string& what) {
    std::string message = std::string(op) + " failed (error " + std::to_string(error) + ")";
    if (!what.empty()) message += ": " + what;
    throw PlatformError(op, error, message);
}

}  // namespace pellix::platform::win32
