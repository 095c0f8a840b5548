// The input box of each chat pop-out a reply has gone through, by window handle: one map for the
// process, shared by the listeners, their reply functions and the session-list watcher. It holds
// only windows that exist: a store drops the entries of windows gone since, and the driver drops a
// pop-out's entry when it closes it, so it never grows with the number of pop-outs ever opened.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace pellix::core::driver {

class EditCache {
public:
    std::optional<platform::Element> find(platform::Handle hwnd) const;
    // Stores (or replaces) the window's entry, after dropping those of windows that no longer exist.
    void store(platform::Handle hwnd, const platform::Element& edit);
    void erase(platform::Handle hwnd);
    std::vector<std::pair<platform::Handle, platform::Element>> entries() const;
    void clear();

private:
    // The mutex is held for one operation on the map, never across a platform call.
    mutable std::mutex mutex_;
    std::map<platform::Handle, platform::Element> entries_;
};

EditCache& edit_cache();

}  // namespace pellix::core::driver
