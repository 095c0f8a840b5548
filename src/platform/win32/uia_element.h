// The Win32 backend's element and pattern objects: owning references to UI Automation's.
#pragma once

#include "platform/types.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/uia_api.h"

namespace pellix::platform::win32 {

class UiaElement final : public ElementImpl {
public:
    explicit UiaElement(ComPtr<IUIAutomationElement> e) : com(std::move(e)) {}
    ComPtr<IUIAutomationElement> com;
};

class UiaPattern final : public PatternImpl {
public:
    explicit UiaPattern(ComPtr<IUnknown> p) : com(std::move(p)) {}
    ComPtr<IUnknown> com;   // the pattern interface of the Pattern's kind
};

// An Element over a reference the caller owns (null gives an empty Element).
inline Element wrap(ComPtr<IUIAutomationElement> e) {
    if (!e) return Element();
    return Element(std::make_shared<UiaElement>(std::move(e)));
}

}  // namespace pellix::platform::win32
