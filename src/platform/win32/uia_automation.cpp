#include "platform/win32/uia_automation.h"

#include "platform/win32/apartment.h"
#include "platform/win32/hresult_errors.h"

#include <objbase.h>

namespace pellix::platform::win32 {

namespace {

// The settings of CUIAutomation8 (IUIAutomation2), best effort: the original client lacks them.
void configure(IUIAutomation* automation) {
    ComPtr<IUIAutomation2> v2;
    if (FAILED(automation->QueryInterface(IID_IUIAutomation2, v2.put_void())) || !v2) return;
    // No focus moves of its own before Invoke, Toggle or SetValue: a menu entry would lose its
    // menu, and set_focus is the library's explicit call.
    v2->put_AutoSetFocus(FALSE);
    // A provider that stops answering costs the library's budget, not UI Automation's 20 s.
    v2->put_ConnectionTimeout(kUiaCallBudgetMs);
    v2->put_TransactionTimeout(kUiaCallBudgetMs);
}

}  // namespace

ComPtr<IUIAutomation> create_automation() {
    keep_process_mta();
    ComPtr<IUIAutomation> automation;
    HRESULT hr8 = S_OK, hr = S_OK;
    run_in_apartment(COINIT_MULTITHREADED, [&] {
        hr8 = ::CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IUIAutomation, automation.put_void());
        if (SUCCEEDED(hr8) && automation) return;
        // Systems before Windows 8 have only the original client.
        hr = ::CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IUIAutomation, automation.put_void());
    });
    if (automation) {
        configure(automation.get());
        return automation;
    }
    const auto code8 = static_cast<std::uint32_t>(FAILED(hr8) ? hr8 : E_NOINTERFACE);
    const auto code = static_cast<std::uint32_t>(FAILED(hr) ? hr : E_NOINTERFACE);
    throw PlatformError("CoCreateInstance", code,
                        "UI Automation is unavailable: CoCreateInstance(CUIAutomation8) failed "
                        "(HRESULT " + hex32(code8) + "), CoCreateInstance(CUIAutomation) failed "
                        "(HRESULT " + hex32(code) + ")");
}

}  // namespace pellix::platform::win32
