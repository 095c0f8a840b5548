// UI-tree walk and element identity.
#include <cstdio>

#include "core/deskkit/deskkit.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::deskkit {

using platform::backend;

BfsWalk::BfsWalk(std::optional<Element> root, std::int64_t max_nodes) : max_nodes_(max_nodes) {
    if (root && *root) queue_.push_back(std::move(*root));
}

std::optional<Element> BfsWalk::next() {
    // The children of the element handed out last are listed only now that more is asked for.
    if (pending_) {
        Element parent = std::move(*pending_);
        pending_.reset();
        try {
            for (auto& child : backend().uia().children(parent)) queue_.push_back(std::move(child));
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    if (queue_.empty() || count_ >= max_nodes_) {
        queue_.clear();
        return std::nullopt;
    }
    Element e = std::move(queue_.front());
    queue_.pop_front();
    ++count_;
    pending_ = e;
    return e;
}

BfsWalk iter_bfs(std::optional<Element> root, std::int64_t max_nodes) {
    return BfsWalk(std::move(root), max_nodes);
}

namespace {

std::string hex_key(const std::vector<std::int32_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        const std::int64_t v = ids[i];
        char buf[24];
        std::snprintf(buf, sizeof buf, "%s%llX", v < 0 ? "-" : "",
                      static_cast<unsigned long long>(v < 0 ? -v : v));
        out += buf;
    }
    return out;
}

}  // namespace

std::optional<std::string> read_runtime_id_hex(const Element& node) {
    auto& uia = backend().uia();
    try {
        auto ids = uia.runtime_id(node);
        if (!ids.empty()) return hex_key(ids);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    auto prop = uia.runtime_id_property(node);
    if (prop && !prop->empty()) return hex_key(*prop);
    return std::nullopt;
}

std::optional<std::string> runtime_id_hex(const Element& node) {
    return host::guarded([&] { return read_runtime_id_hex(node); }, std::optional<std::string>());
}

bool is_alive(const std::optional<Element>& ctrl) {
    if (!ctrl || !*ctrl) return false;
    try {
        (void)backend().uia().bounding_rectangle(*ctrl);
        return platform::helpers::exists(*ctrl, 0.0, 0.0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

void scroll_into_view(const Element& node) {
    auto& uia = backend().uia();
    try {
        if (auto item = uia.pattern(node, platform::PatternKind::ScrollItem)) {
            uia.scroll_into_view(*item);
            return;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        uia.set_focus(node);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

}  // namespace pellix::core::deskkit
