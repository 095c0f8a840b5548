// The one place the Win32 backend includes the system headers, with the settings every file of
// the backend shares, plus the conversions between the platform's types and Win32's.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace pellix::platform::win32 {

// Text is UTF-16 code units and so is wchar_t on Windows: conversions are plain copies, which
// keeps lone surrogates intact.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

inline std::wstring wide(const Text& t) { return std::wstring(t.begin(), t.end()); }

inline Text text_of(const wchar_t* p, std::size_t n) {
    return Text(reinterpret_cast<const char16_t*>(p), n);
}

inline Text text_of(const wchar_t* p) { return p ? text_of(p, wcslen(p)) : Text(); }

template <class H = HWND>
inline H to_native(Handle h) { return reinterpret_cast<H>(h); }

template <class H>
inline Handle to_handle(H h) { return reinterpret_cast<Handle>(h); }

}  // namespace pellix::platform::win32
