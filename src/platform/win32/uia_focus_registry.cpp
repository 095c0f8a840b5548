#include "platform/win32/uia_focus_registry.h"

#include <algorithm>

#include "platform/win32/hresult_errors.h"

namespace pellix::platform::win32 {

void FocusRegistry::add(Calls& calls, std::shared_ptr<FocusHandler> h) {
    if (!h) throw PlatformError("AddFocusChangedEventHandler", 0, "no handler given");
    ComPtr<FocusSink> sink = FocusSink::create(h);
    thread_.run([&] {
        check("AddFocusChangedEventHandler", calls.add(sink.get()));
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.push_back(Registration{std::move(h), std::move(sink)});
    });
}

void FocusRegistry::remove(Calls& calls, const std::shared_ptr<FocusHandler>& h) {
    std::vector<ComPtr<FocusSink>> removed;
    // Deactivated whatever happens below: a removal that failed half-way leaves none of the
    // removed ones running.
    struct Deactivate {
        std::vector<ComPtr<FocusSink>>& sinks;
        ~Deactivate() {
            for (auto& s : sinks) s->deactivate();
        }
    } deactivate{removed};
    thread_.run([&] {
        std::vector<ComPtr<FocusSink>> sinks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& r : registrations_) {
                if (r.handler == h) sinks.push_back(r.sink);
            }
        }
        for (auto& sink : sinks) {   // none when never added or already removed
            check("RemoveFocusChangedEventHandler", calls.remove(sink.get()));
            std::lock_guard<std::mutex> lock(mutex_);
            registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                                [&](const Registration& r) { return r.sink.get() == sink.get(); }),
                                 registrations_.end());
            removed.push_back(sink);
        }
    });
}

void FocusRegistry::remove_all(Calls& calls) {
    std::vector<Registration> removed;
    thread_.run([&] {
        check("RemoveAllEventHandlers", calls.remove_all());
        std::lock_guard<std::mutex> lock(mutex_);
        removed.swap(registrations_);
    });
    // A call UI Automation had already started finishes first; this thread waits, not the
    // registry's.
    for (auto& r : removed) r.sink->deactivate();
}

bool FocusRegistry::has_others(const std::shared_ptr<FocusHandler>& own) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](const Registration& r) { return r.handler != own; });
}

}  // namespace pellix::platform::win32
