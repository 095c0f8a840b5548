// Element and pattern objects of the simulated desktop: references to a node.
#pragma once

#include <memory>

#include "platform/sim/model.h"

namespace pellix::platform::simulated {

class SimElement : public ElementImpl {
public:
    explicit SimElement(NodeRef n) : node(std::move(n)), serial(node ? node->serial : 0) {}
    NodeRef node;
    std::uint64_t serial;
};

class SimPattern : public PatternImpl {
public:
    SimPattern(NodeRef n, PatternKind k) : node(std::move(n)), kind(k) {}
    NodeRef node;
    PatternKind kind;
};

const char* pattern_name(PatternKind k);
std::optional<PatternKind> pattern_from_name(const std::string& name);

}  // namespace pellix::platform::simulated
