// The Value patterns of the boxes one operation reads, kept on the operation's thread.
#include "core/input/typepost.h"

namespace pellix::core::typepost {

namespace {

// The outermost scope open on this thread (trivially destructible, as the thread's state must be).
thread_local KeptPatterns* t_open = nullptr;

}  // namespace

KeptPatterns::KeptPatterns() : outermost_(t_open == nullptr) {
    if (outermost_) t_open = this;
}

KeptPatterns::~KeptPatterns() {
    if (outermost_) t_open = nullptr;
}

std::optional<platform::Pattern> KeptPatterns::find(const Element& box) {
    if (!t_open || !box) return std::nullopt;
    for (const Entry& e : t_open->kept_)
        if (e.box.impl() == box.impl()) return e.value;
    return std::nullopt;
}

void KeptPatterns::keep(const Element& box, const platform::Pattern& value) {
    if (!t_open || !box) return;
    drop(box);
    t_open->kept_.push_back(Entry{box, value});
}

void KeptPatterns::drop(const Element& box) {
    if (!t_open) return;
    auto& kept = t_open->kept_;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->box.impl() == box.impl()) {
            kept.erase(it);
            return;
        }
    }
}

}  // namespace pellix::core::typepost
