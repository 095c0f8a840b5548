#include "platform/win32/uia_automation.h"

#include "platform/win32/apartment.h"
#include "platform/win32/hresult_errors.h"

#include <objbase.h>

namespace pellix::platform::win32 {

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
    if (automation) return automation;
    const auto code8 = static_cast<std::uint32_t>(FAILED(hr8) ? hr8 : E_NOINTERFACE);
    const auto code = static_cast<std::uint32_t>(FAILED(hr) ? hr : E_NOINTERFACE);
    throw PlatformError("CoCreateInstance", code,
                        "UI Automation is unavailable: CoCreateInstance(CUIAutomation8) failed "
                        "(HRESULT " + hex32(code8) + "), CoCreateInstance(CUIAutomation) failed "
                        "(HRESULT " + hex32(code) + ")");
}

}  // namespace pellix::platform::win32
