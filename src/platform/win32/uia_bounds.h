// The BoundingRectangle property's doubles as a pixel rectangle.
#pragma once

#include "platform/types.h"

namespace pellix::platform::win32 {

// left, top, width and height (as UI Automation reports them) rounded to the nearest pixel as
// left, top, right, bottom. A value that is not a finite number, or an edge outside the 32-bit
// pixel range, throws PlatformError naming `op`: a broken provider must not turn into a click at
// a garbage point.
Rect rect_from_bounds(double left, double top, double width, double height, const char* op);

}  // namespace pellix::platform::win32
