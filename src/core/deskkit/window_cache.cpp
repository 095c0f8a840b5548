#include "core/deskkit/window_cache.h"

#include "host/errors.h"
#include "platform/backend.h"

namespace pellix::core::deskkit {

bool may_be_window(platform::Handle hwnd) {
    try {
        return platform::backend().windows().is_window(hwnd);
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;
    }
}

std::optional<platform::Element> WindowCache::find(platform::Handle hwnd) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(hwnd);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void WindowCache::store(platform::Handle hwnd, const platform::Element& element) {
    std::vector<platform::Handle> others;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.first != hwnd) others.push_back(entry.first);
    }
    std::vector<platform::Handle> gone;
    for (platform::Handle h : others)
        if (!may_be_window(h)) gone.push_back(h);
    std::vector<platform::Element> dropped;   // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (platform::Handle h : gone) {
        auto it = entries_.find(h);
        if (it == entries_.end()) continue;
        dropped.push_back(std::move(it->second));
        entries_.erase(it);
    }
    entries_.insert_or_assign(hwnd, element);
}

void WindowCache::erase(platform::Handle hwnd) {
    std::optional<platform::Element> dropped;   // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(hwnd);
    if (it == entries_.end()) return;
    dropped = std::move(it->second);
    entries_.erase(it);
}

std::vector<std::pair<platform::Handle, platform::Element>> WindowCache::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

void WindowCache::clear() {
    std::map<platform::Handle, platform::Element> dropped;   // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(entries_);
}

}  // namespace pellix::core::deskkit
