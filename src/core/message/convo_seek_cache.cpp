// The per-window cache of message lists and the search that fills it.
#include "core/message/convo_seek.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::convo_seek {

using platform::backend;

TimelineCache& timeline_cache() {
    static TimelineCache cache;
    return cache;
}

namespace {

bool is_list(const Element& n) {
    return backend().uia().control_type_name(n).value_or(Text()) == u"ListControl";
}

}  // namespace

std::optional<Element> get_timeline_list(const std::optional<Element>& win) {
    if (!win || !*win) return std::nullopt;
    // The window's own existence test is not guarded: a listener ends on its error.
    if (!platform::helpers::exists(*win, 0.0, 0.0)) return std::nullopt;
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(*win);   // 0 when unreadable
    auto& cache = timeline_cache();

    if (hwnd != 0) {
        if (auto cached = cache.find(hwnd)) {
            try {
                if (platform::helpers::exists(*cached, 0.0, 0.0)) return cached;
                // A list that merely no longer exists keeps its entry until a search replaces it.
            } catch (...) {
                host::rethrow_if_interrupt();
                cache.erase(hwnd);
            }
        }
    }

    auto found = [&](const Element& list) {
        if (hwnd != 0) cache.store(hwnd, list);
        return std::optional<Element>(list);
    };
    try {
        for (const auto& child : children(win))
            if (is_list(child)) return found(child);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        auto walk = iter_bfs(*win, LIST_SEARCH_NODES);
        while (auto n = walk.next())
            if (is_list(*n)) return found(*n);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return std::nullopt;
}

}  // namespace pellix::core::convo_seek
