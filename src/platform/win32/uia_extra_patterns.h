// Pattern interfaces the library uses that the system's UI Automation definitions (wine 8) leave
// out: Invoke, Toggle and ScrollItem. Declared here in their documented method order, with the
// documented IIDs (defined in the translation unit that includes <initguid.h> first). A header set
// that has them (the Windows SDK) defines the interface guards, and its declarations are used.
#pragma once

#include "platform/win32/win32_api.h"

#include <unknwn.h>

#ifndef __IUIAutomationInvokePattern_INTERFACE_DEFINED__
#define __IUIAutomationInvokePattern_INTERFACE_DEFINED__
DEFINE_GUID(IID_IUIAutomationInvokePattern, 0xfb377fbe, 0x8ea6, 0x46d5, 0x9c, 0x73, 0x64, 0x99,
            0x64, 0x2d, 0x30, 0x59);
struct IUIAutomationInvokePattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
#endif

#ifndef __IUIAutomationTogglePattern_INTERFACE_DEFINED__
#define __IUIAutomationTogglePattern_INTERFACE_DEFINED__
DEFINE_GUID(IID_IUIAutomationTogglePattern, 0x94cf8058, 0x9b8d, 0x4ab9, 0x8b, 0xfd, 0x4c, 0xd0,
            0xa3, 0x3c, 0x8c, 0x70);
// ToggleState values: 0 off, 1 on, 2 indeterminate (an enum, passed as a 32-bit int).
struct IUIAutomationTogglePattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentToggleState(int* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CachedToggleState(int* state) = 0;
};
namespace pellix::platform::win32 {
using ToggleStateValue = int;
}
#else
namespace pellix::platform::win32 {
using ToggleStateValue = enum ToggleState;
}
#endif

#ifndef __IUIAutomationScrollItemPattern_INTERFACE_DEFINED__
#define __IUIAutomationScrollItemPattern_INTERFACE_DEFINED__
DEFINE_GUID(IID_IUIAutomationScrollItemPattern, 0xb488300f, 0xd015, 0x4f19, 0x9c, 0x29, 0xbb,
            0x59, 0x5e, 0x36, 0x45, 0xef);
struct IUIAutomationScrollItemPattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ScrollIntoView() = 0;
};
#endif
