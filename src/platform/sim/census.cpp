#include "platform/sim/census.h"

#include <atomic>

namespace pellix::platform::simulated {

namespace {
std::atomic<std::int64_t> g_nodes{0};
std::atomic<std::int64_t> g_windows{0};

std::atomic<std::int64_t>& tally(Counted::Kind kind) { return kind == Counted::NodeKind ? g_nodes : g_windows; }
}  // namespace

Counted::Counted(Kind kind) : kind_(kind) { tally(kind_).fetch_add(1, std::memory_order_relaxed); }
Counted::Counted(const Counted& other) : kind_(other.kind_) { tally(kind_).fetch_add(1, std::memory_order_relaxed); }
Counted::~Counted() { tally(kind_).fetch_sub(1, std::memory_order_relaxed); }

LiveObjects live_objects() {
    return LiveObjects{g_nodes.load(std::memory_order_relaxed), g_windows.load(std::memory_order_relaxed)};
}

}  // namespace pellix::platform::simulated
