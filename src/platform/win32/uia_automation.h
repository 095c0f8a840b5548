// Creation of the UI Automation client object.
#pragma once

#include "platform/win32/com_ptr.h"
#include "platform/win32/uia_api.h"

namespace pellix::platform::win32 {

// How long one UI Automation call may wait for a provider (connection and transaction
// timeouts): the budget of the library's sent clicks.
inline constexpr unsigned long kUiaCallBudgetMs = 2000;

// A new client object, created in the process's MTA (kept alive for the process) whatever the
// calling thread's apartment: the helpers behind its elements live as long as the apartment they
// were made in, and an STA that uninitialises would take them along. CUIAutomation8 where the
// system has it (its IUIAutomation2 gives up on unresponsive providers with UIA_E_TIMEOUT after
// kUiaCallBudgetMs, and sets no focus of its own before a pattern action), else CUIAutomation. Throws PlatformError naming "UI Automation is unavailable" and the HRESULTs when
// neither can be created.
ComPtr<IUIAutomation> create_automation();

}  // namespace pellix::platform::win32
