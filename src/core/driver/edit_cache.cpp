#include "core/driver/edit_cache.h"

#include "host/errors.h"
#include "platform/backend.h"

namespace pellix::core::driver {

namespace {

// Whether the handle still names a window; an error of the test says nothing, so the entry stays.
bool may_exist(platform::Handle hwnd) {
    try {
        return platform::backend().windows().is_window(hwnd);
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;
    }
}

}  // namespace

std::optional<platform::Element> EditCache::find(platform::Handle hwnd) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(hwnd);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void EditCache::store(platform::Handle hwnd, const platform::Element& edit) {
    std::vector<platform::Handle> others;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.first != hwnd) others.push_back(entry.first);
    }
    std::vector<platform::Handle> gone;
    for (platform::Handle h : others)
        if (!may_exist(h)) gone.push_back(h);
    std::vector<platform::Element> dropped;   // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (platform::Handle h : gone) {
        auto it = entries_.find(h);
        if (it == entries_.end()) continue;
        dropped.push_back(std::move(it->second));
        entries_.erase(it);
    }
    entries_.insert_or_assign(hwnd, edit);
}

void EditCache::erase(platform::Handle hwnd) {
    std::optional<platform::Element> dropped;   // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(hwnd);
    if (it == entries_.end()) return;
    dropped = std::move(it->second);
    entries_.erase(it);
}

std::vector<std::pair<platform::Handle, platform::Element>> EditCache::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

void EditCache::clear() {
    std::map<platform::Handle, platform::Element> dropped;   // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(entries_);
}

EditCache& edit_cache() {
    static EditCache* cache = new EditCache();   // used up to exit
    return *cache;
}

}  // namespace pellix::core::driver
