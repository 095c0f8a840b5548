#include "platform/win32/uia_bounds.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/errors.h"

namespace pellix::platform::win32 {

namespace {

std::int32_t pixel(double d, const char* op, const char* what) {
    // Compared before rounding: converting a NaN, an infinity or an out-of-range double to an
    // integer is undefined.
    constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 0.5;
    constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 0.5;
    if (!(d > lo && d < hi)) {   // false for NaN too
        throw PlatformError(op, 0,
                            std::string(op) + ": the bounding rectangle's " + what +
                                " is not a pixel coordinate (" + std::to_string(d) + ")");
    }
    return static_cast<std::int32_t>(std::lround(d));
}

}  // namespace

Rect rect_from_bounds(double left, double top, double width, double height, const char* op) {
    // A width or height that is not finite makes the edge sum infinite or NaN: caught below.
    return Rect{pixel(left, op, "left"), pixel(top, op, "top"), pixel(left + width, op, "right"),
                pixel(top + height, op, "bottom")};
}

}  // namespace pellix::platform::win32
