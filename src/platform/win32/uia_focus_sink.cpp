#include "platform/win32/uia_focus_sink.h"

#include "platform/win32/uia_element.h"

namespace pellix::platform::win32 {

ComPtr<FocusSink> FocusSink::create(std::shared_ptr<FocusHandler> handler) {
    auto sink = ComPtr<FocusSink>::adopt(new FocusSink(std::move(handler)));
    // Without the marshaler the sink still works in the MTA; with it, it is agile everywhere.
    ::CoCreateFreeThreadedMarshaler(static_cast<IUnknown*>(sink.get()), sink->marshaler_.put());
    return sink;
}

void FocusSink::deactivate() {
    std::unique_lock<std::mutex> lock(gate_);
    active_ = false;
    idle_.wait(lock, [this] { return running_ == 0; });
}

HRESULT STDMETHODCALLTYPE FocusSink::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IUIAutomationFocusChangedEventHandler)) {
        *out = static_cast<IUIAutomationFocusChangedEventHandler*>(this);
        AddRef();
        return S_OK;
    }
    if (IsEqualIID(riid, IID_IMarshal) && marshaler_) {
        return marshaler_->QueryInterface(riid, out);
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FocusSink::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE FocusSink::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE FocusSink::HandleFocusChangedEvent(IUIAutomationElement* sender) {
    // Nothing may cross back into UI Automation's thread as an exception: neither the handler's
    // errors nor the gate's own (a failed lock).
    try {
        {
            std::lock_guard<std::mutex> lock(gate_);
            if (!active_) return S_OK;
            ++running_;
        }
        try {
            // The handler runs with no lock of ours held.
            handler_->on_focus_changed(wrap(ComPtr<IUIAutomationElement>::share(sender)));
        } catch (...) {
        }
        // Notified under the lock: once deactivate() sees no call running its caller may drop
        // the last reference, so this call must not touch the sink after releasing the gate.
        std::lock_guard<std::mutex> lock(gate_);
        if (--running_ == 0) idle_.notify_all();
    } catch (...) {
    }
    return S_OK;
}

}  // namespace pellix::platform::win32
