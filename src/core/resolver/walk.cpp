// The resolver's own bounded breadth-first walk and the small queries beside it.
#include "core/resolver/resolver.h"
#include "core/resolver/props.h"
#include "host/errors.h"

namespace pellix::core::resolver {

Walk::Walk(Node root, long max_nodes) : max_nodes_(max_nodes) { queue_.push_back(std::move(root)); }

// GCC 12 reports the moved-from element of a nested optional as maybe uninitialised; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<Node> Walk::next() {
    if (last_) {
        // The children of the element handed out last, listed only now that the next one is asked
        // for; a listing that fails drops that subtree without a trace.
        Node parent = std::move(*last_);
        last_.reset();
        try {
            if (!parent) throw platform::PlatformError("children", 0, "no element");
            std::vector<Element> kids = props::uia().children(*parent);
            for (auto& k : kids) queue_.emplace_back(std::move(k));
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    if (head_ >= queue_.size() || count_ >= max_nodes_) return std::nullopt;
    std::optional<Node> out(std::in_place, std::move(queue_[head_]));
    queue_[head_].reset();
    ++head_;
    // Keep the queue's memory bounded by the unvisited part.
    if (head_ > 1024 && head_ * 2 > queue_.size()) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    ++count_;
    last_ = *out;
    return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Walk SelectorResolver::iter_bfs(const Node& root, long max_nodes) { return Walk(root, max_nodes); }

Node SelectorResolver::first_match(const Node& root, const std::function<bool(const Node&)>& pred,
                                   long max_nodes) {
    Walk walk(root, max_nodes);
    while (auto n = walk.next()) {
        bool hit = false;
        try {
            hit = pred(*n);
        } catch (...) {
            host::rethrow_if_interrupt();   // a failing test counts as no match
        }
        if (hit) return *n;
    }
    return std::nullopt;
}

std::vector<Node> SelectorResolver::find_children(const Node& root, const Text& control_type,
                                                  const Text& class_name, const Text& automation_id,
                                                  const Text& name, long max_nodes) const {
    const Text want_type = control_type.empty() ? Text() : norm_type_text(control_type);
    std::vector<Node> out;
    Walk walk(root, max_nodes);
    while (auto n = walk.next()) {
        try {
            if (!want_type.empty() && props::control_type(*n) != want_type) continue;
            if (!class_name.empty() && props::class_name(*n) != class_name) continue;
            if (!automation_id.empty() && props::automation_id(*n) != automation_id) continue;
            if (!name.empty() && props::name(*n) != name) continue;
            out.push_back(*n);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    return out;
}

std::vector<Element> SelectorResolver::children_safe(const Node& node) {
    if (!node) return {};
    try {
        return props::uia().children(*node);
    } catch (...) {
        host::rethrow_if_interrupt();
        return {};
    }
}

Element SelectorResolver::default_root() { return props::uia().desktop_root(); }

}  // namespace pellix::core::resolver
