// The focus-changed handlers one UI Automation client has registered. "A UI Automation client
// should not use multiple threads to add or remove event handlers" (the documentation of
// AddFocusChangedEventHandler and its removals): every add and remove runs on the registry's one
// long-lived thread in the multi-threaded apartment, in the order asked, and the list changes
// there together with the call, so it always says what UI Automation holds.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/backend.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/serving_thread.h"
#include "platform/win32/uia_focus_sink.h"

namespace pellix::platform::win32 {

class FocusRegistry {
public:
    // The client's own event calls, made on the registry's thread.
    class Calls {
    public:
        virtual ~Calls() = default;
        virtual HRESULT add(IUIAutomationFocusChangedEventHandler* sink) = 0;
        virtual HRESULT remove(IUIAutomationFocusChangedEventHandler* sink) = 0;
        virtual HRESULT remove_all() = 0;
    };

    // Each throws what the call's HRESULT maps to (hresult_errors.h), or PlatformError when the
    // thread cannot be had. Once a removal returns, no removed handler runs or begins.
    void add(Calls& calls, std::shared_ptr<FocusHandler> h);
    // Every registration of `h` goes: one added twice does not stay registered once.
    void remove(Calls& calls, const std::shared_ptr<FocusHandler>& h);
    void remove_all(Calls& calls);

    bool has_others(const std::shared_ptr<FocusHandler>& own) const;
    // Ends the thread (at interpreter exit); the next add or remove starts it again.
    void stop() { thread_.stop(); }
    // The thread's id while it runs, else 0.
    DWORD thread_id() const { return thread_.thread_id(); }

private:
    struct Registration {
        std::shared_ptr<FocusHandler> handler;
        ComPtr<FocusSink> sink;
    };

    ServingThread thread_{true};
    mutable std::mutex mutex_;   // registrations_: changed on thread_, read anywhere
    std::vector<Registration> registrations_;
};

}  // namespace pellix::platform::win32
