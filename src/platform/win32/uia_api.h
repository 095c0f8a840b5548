// UI Automation client declarations. mingw-w64's own headers lack IUIAutomation, so the build
// generates them with widl from the system's interface definitions into its binary tree, where
// they shadow the incomplete system ones; the few pattern interfaces those definitions lack are
// declared in uia_extra_patterns.h.
#pragma once

#include "platform/win32/win32_api.h"

#include <ole2.h>
#include <uiautomationclient.h>

#include "platform/win32/uia_extra_patterns.h"

namespace pellix::platform::win32 {

// Cheap compile-time check that the complete declarations were picked up.
static_assert(sizeof(&IUIAutomation::GetRootElement) > 0, "generated UI Automation header in use");

}  // namespace pellix::platform::win32
