// The COM object UI Automation calls on focus changes. Free-threaded (it aggregates the free-
// threaded marshaler), so UI Automation calls it directly on its own threads and never tries to
// reach a thread sitting in a non-pumping STA.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/backend.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/uia_api.h"

namespace pellix::platform::win32 {

class FocusSink final : public IUIAutomationFocusChangedEventHandler {
public:
    // Returns a sink with one reference owned by the caller.
    static ComPtr<FocusSink> create(std::shared_ptr<FocusHandler> handler);

    const std::shared_ptr<FocusHandler>& handler() const { return handler_; }
    // After this returns no call of the handler is running and none begins.
    void deactivate();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IUIAutomationFocusChangedEventHandler
    HRESULT STDMETHODCALLTYPE HandleFocusChangedEvent(IUIAutomationElement* sender) override;

private:
    explicit FocusSink(std::shared_ptr<FocusHandler> handler) : handler_(std::move(handler)) {}
    ~FocusSink() = default;

    std::atomic<ULONG> refs_{1};
    ComPtr<IUnknown> marshaler_;
    std::shared_ptr<FocusHandler> handler_;

    std::mutex gate_;
    std::condition_variable idle_;
    bool active_ = true;
    int running_ = 0;
};

}  // namespace pellix::platform::win32
