// HRESULTs of failed COM / UI Automation calls turned into the platform's exceptions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/win32/win32_api.h"

namespace pellix::platform::win32 {

inline constexpr HRESULT kUiaTimeout = static_cast<HRESULT>(0x80131505);
inline constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);

// "0x80040154"
std::string hex32(std::uint32_t value);

// Whether a failed call means the element (or the window or process behind it) is gone: besides
// UIA_E_ELEMENTNOTAVAILABLE, a destroyed window or an exited provider answers with the invalid
// window handle error, RPC_E_DISCONNECTED, RPC_S_SERVER_UNAVAILABLE, CO_E_OBJNOTCONNECTED or
// RPC_E_SERVER_DIED(_DNE).
bool is_vanished(HRESULT hr);

// ElementGone for a vanished element (is_vanished), CallTimedOut for UIA_E_TIMEOUT, PlatformError
// otherwise; the message names the operation and the HRESULT.
[[noreturn]] void throw_hresult(const char* op, HRESULT hr);

inline void check(const char* op, HRESULT hr) {
    if (FAILED(hr)) throw_hresult(op, hr);
}

// Runs `read`, turning every PlatformError it throws into ElementGone with the same operation,
// code and message: for reads whose callers fall back to another source on ElementGone (the
// runtime id), where any failure means "cannot be read".
template <class Read>
auto unreadable_as_gone(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const ElementGone&) {
        throw;
    } catch (const PlatformError& e) {
        throw ElementGone(e.op(), e.code(), e.what());
    }
}

// A Win32 call that could not be made at all; code is the GetLastError value.
[[noreturn]] void throw_win32(const char* op, std::uint32_t error, const std::string& what = {});

}  // namespace pellix::platform::win32
