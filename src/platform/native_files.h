// The real file system of the machine the library runs on, by its own rules: POSIX where the
// simulated desktop runs (sim/posix_files.cpp), Win32 on Windows (win32/win32_files.cpp). Both
// backends hand it out (the simulated one through its journal): the simulation does not simulate
// files.
#pragma once

#include "platform/backend.h"

namespace pellix::platform {

Files& native_files();

}  // namespace pellix::platform
