// Windows Imaging Component declarations (the PNG encoder of saved pictures). As for UI
// Automation, the build generates them with widl from the system's interface definitions into its
// binary tree, where they shadow mingw-w64's own header.
#pragma once

#include "platform/win32/win32_api.h"

#include <ole2.h>
#include <wincodec.h>
