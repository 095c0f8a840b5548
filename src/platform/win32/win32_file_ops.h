// The pieces of the Win32 file operations that tests reach directly.
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/win32/win32_api.h"

namespace pellix::platform::win32 {

// The path as the file functions are given it: a path whose full path (GetFullPathNameW: a
// relative one joined to the current folder) has MAX_PATH - 12 units or more (the limit of a
// directory name) becomes that full path with the "\\?\" prefix ("\\?\UNC\" for a share), which
// the system takes up to 32767 units long whether or not long-path support is switched on.
// Shorter paths, and paths that carry a device prefix already, are passed as they are.
std::wstring native_path(const Text& path);

// Sets a fresh copy's access and last write times through a handle that shares everything: an
// indexer or a virus scanner that opened the new file first must not make the copy fail. 0, or
// the error of the open, the setting or the close.
DWORD stamp_copy_times(const std::wstring& path, const FILETIME& accessed, const FILETIME& written);

}  // namespace pellix::platform::win32
