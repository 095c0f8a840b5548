// What the operations of popout_kit share: guarded reads of element properties (a read that fails
// counts as empty), the bounding rectangle, coordinate conversions, menu words and the module's
// logger.
#pragma once

#include <cstdint>
#include <vector>

#include "core/popout_kit.h"
#include "host/log.h"

namespace pellix::core::popout_kit::detail {

const host::Logger& logger();

// Trimmed ClassName / ControlTypeName / Name; a missing value or a failed read is empty text.
Text class_name_or_empty(const Element& e);
Text control_type_or_empty(const Element& e);
Text name_or_empty(const Element& e);

// The element's BoundingRectangle; an absent value throws like a failed read.
platform::Rect rect_of(const Element& e);

// A screen coordinate from a number as int() and a 32-bit POINT field take it: truncated toward
// zero, then its low 32 bits. NaN and infinities are refused.
std::int32_t to_coord(double v, const char* what);
// x + extent * ratio, truncated toward zero.
std::int32_t at_ratio(std::int32_t start, std::int64_t extent, double ratio);

// The existence test of the element helper layer with no wait: a vanished element is false, other
// platform errors pass.
bool exists_now(const Element& e);

void pause(double seconds);

const std::vector<Text>& copy_words();      // "复制", "Copy"
const std::vector<Text>& forward_words();   // "转发", "Forward"
// A non-empty name that holds one of the non-empty words.
bool matches(const Text& name, const std::vector<Text>& words);

}  // namespace pellix::core::popout_kit::detail
