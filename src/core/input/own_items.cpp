// The readers of the caller's chats, and the announcements of the caller's own items (own_items.h).
#include "core/input/own_items.h"

#include <algorithm>
#include <mutex>

#include "host/errors.h"

namespace pellix::core::own_items {

namespace {

struct Registry {
    std::mutex mu;
    std::vector<std::weak_ptr<Readers>> readers;
};

Registry& registry() {
    static Registry* r = new Registry();   // used up to exit
    return *r;
}

std::vector<std::shared_ptr<Readers>> live_readers() {
    Registry& r = registry();
    std::vector<std::shared_ptr<Readers>> out;
    std::lock_guard<std::mutex> lock(r.mu);
    r.readers.erase(std::remove_if(r.readers.begin(), r.readers.end(),
                                   [](const std::weak_ptr<Readers>& w) { return w.expired(); }),
                    r.readers.end());
    for (const auto& w : r.readers)
        if (auto l = w.lock()) out.push_back(std::move(l));
    return out;   // a reader let go here, after the mutex, may be destroyed on this thread
}

}  // namespace

void add_readers(const std::weak_ptr<Readers>& readers) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.readers.push_back(readers);
}

Announced::Announced(const Text& chat, const Items& items) {
    for (const auto& readers : live_readers()) {
        try {
            if (auto settle = readers->expect(chat, items)) settle_.push_back(std::move(settle));
        } catch (...) {
            host::rethrow_if_interrupt();   // a reader that failed expects nothing; the road goes on
        }
    }
}

void Announced::done(bool reached) {
    std::vector<std::function<void(bool)>> settle;
    settle.swap(settle_);
    for (const auto& s : settle) s(reached);
}

}  // namespace pellix::core::own_items
