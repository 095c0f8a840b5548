// Property reads of the resolver: one platform round trip each; an absent property (or a none
// element) reads as the empty text. Failures of the platform pass as exceptions. Also the text
// tests and the clock that the resolver's sources share.
#pragma once

#include "core/resolver/resolver.h"

namespace pellix::core::resolver::props {

inline platform::Uia& uia() { return platform::backend().uia(); }

inline Text or_empty(const platform::Prop<Text>& p) { return p ? *p : Text(); }

inline Text control_type(const Node& n) { return n ? or_empty(uia().control_type_name(*n)) : Text(); }
inline Text class_name(const Node& n) { return n ? or_empty(uia().class_name(*n)) : Text(); }
inline Text automation_id(const Node& n) { return n ? or_empty(uia().automation_id(*n)) : Text(); }
inline Text name(const Node& n) { return n ? or_empty(uia().name(*n)) : Text(); }

inline bool contains(const Text& hay, const Text& needle) { return hay.find(needle) != Text::npos; }
inline bool starts_with(const Text& s, const Text& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

inline platform::Clock& clock() { return platform::backend().clock(); }

}  // namespace pellix::core::resolver::props
