#include "platform/win32/hresult_errors.h"

#include <cstdio>

namespace pellix::platform::win32 {

std::string hex32(std::uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
    return buf;
}

bool is_vanished(HRESULT hr) {
    switch (static_cast<std::uint32_t>(hr)) {
        case 0x80040201u:   // UIA_E_ELEMENTNOTAVAILABLE
        case 0x80070578u:   // HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE)
        case 0x80010108u:   // RPC_E_DISCONNECTED
        case 0x800706BAu:   // HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)
        case 0x800401FDu:   // CO_E_OBJNOTCONNECTED
        case 0x80010007u:   // RPC_E_SERVER_DIED
        case 0x80010012u:   // RPC_E_SERVER_DIED_DNE
            return true;
        default:
            return false;
    }
}

void throw_hresult(const char* op, HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    const std::string where = std::string(op) + " failed (HRESULT " + hex32(code) + ")";
    if (is_vanished(hr)) {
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
