// Elements kept by the handle of the window they belong to (a pop-out's message list, its input
// box), for caches that must not grow with the number of windows ever opened: a store first drops
// the entries of handles that no longer name a window, and the owner erases the entry of a window
// it closes. A handle whose window is gone but not yet noticed stays until the next store.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/types.h"

namespace pellix::core::deskkit {

// Whether the handle may still name a window: false only when the platform says it does not (an
// error of the test says nothing).
bool may_be_window(platform::Handle hwnd);

class WindowCache {
public:
    std::optional<platform::Element> find(platform::Handle hwnd) const;
    // Stores (or replaces) the window's entry, after dropping those of windows that no longer exist.
    void store(platform::Handle hwnd, const platform::Element& element);
    void erase(platform::Handle hwnd);   // an absent entry is no error
    std::vector<std::pair<platform::Handle, platform::Element>> entries() const;
    void clear();

private:
    // The mutex is held for one operation on the map, never across a platform call; elements
    // taken out are released after it.
    mutable std::mutex mutex_;
    std::map<platform::Handle, platform::Element> entries_;
};

}  // namespace pellix::core::deskkit
