// The display scale of a chat window, the avatar's offsets at that scale, the avatar's point kept
// inside the item, and the client's process id read from an element.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/deskkit/deskkit.h"
#include "core/face_tapper/parts.h"
#include "host/errors.h"

namespace pellix::core::face_tapper {

namespace {

constexpr double REFERENCE_DPI = 96.0;
constexpr std::uint32_t FALLBACK_DPI = 144;
constexpr double MIN_SCALE = 0.8;
constexpr double MAX_SCALE = 2.5;
constexpr double MEASURED_AT_SCALE = 1.5;   // the offsets were measured at 150 %
constexpr std::int32_t LOGPIXELSX = 88;

}  // namespace

std::int64_t round_half_even(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

double get_dpi_scale_for_hwnd(Handle hwnd) {
    auto& display = platform::backend().display();
    std::uint32_t dpi = 0;
    if (hwnd != 0) {
        try {
            // absent: this system's user32 has no GetDpiForWindow
            dpi = display.dpi_for_window(hwnd).value_or(0);
        } catch (...) {
            host::rethrow_if_interrupt();
            dpi = 0;
        }
    }
    if (dpi == 0) {
        try {
            const Handle dc = display.get_dc(hwnd);
            if (dc != 0) {
                std::int32_t caps = 0;
                try {
                    caps = display.device_caps(dc, LOGPIXELSX);
                } catch (...) {
                    display.release_dc(hwnd, dc);
                    throw;
                }
                display.release_dc(hwnd, dc);
                dpi = caps > 0 ? static_cast<std::uint32_t>(caps) : 0;
            }
        } catch (...) {
            host::rethrow_if_interrupt();
            dpi = 0;
        }
    }
    if (dpi == 0) dpi = FALLBACK_DPI;
    double scale = static_cast<double>(dpi) / REFERENCE_DPI;
    if (scale < MIN_SCALE) scale = MIN_SCALE;
    else if (scale > MAX_SCALE) scale = MAX_SCALE;
    return scale;
}

std::pair<std::int64_t, std::int64_t> FaceTapper::avatar_offsets(const std::optional<Element>& win,
                                                                  const Constants& k) const {
    const Handle hwnd = win ? deskkit::get_hwnd_from_ctrl(*win) : 0;
    const double scale = get_dpi_scale_for_hwnd(hwnd);
    // division first, exactly in this order, then rounded half to even
    return {round_half_even((k.avatar_offset_x_150 / MEASURED_AT_SCALE) * scale),
            round_half_even((k.avatar_offset_y_150 / MEASURED_AT_SCALE) * scale)};
}

Point FaceTapper::calc_avatar_point(const std::optional<Element>& win, const std::optional<Element>& item,
                                    const Constants& k) const {
    if (!item) throw platform::ElementGone("BoundingRectangle", 0, "item is None");
    const auto r = deskkit::get_rect(*item);
    const std::int64_t left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    if (right - left <= 0 || bottom - top <= 0) throw std::runtime_error("消息项矩形宽高异常");
    const auto [ox, oy] = avatar_offsets(win, k);
    return detail::keep_inside(left, top, right, bottom, left + ox, top + oy, k);
}

std::uint32_t FaceTapper::get_pid_from_ctrl(const std::optional<Element>& ctrl) {
    if (!ctrl) return 0;
    try {
        return platform::backend().uia().process_id(*ctrl).value_or(0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return 0;
    }
}

}  // namespace pellix::core::face_tapper
