// Clicks at computed points. The double click goes to the window as sent messages in its client
// coordinates, so the real cursor does not move and the window need not be in front.
#include <algorithm>
#include <functional>
#include <string>

#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/log.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"
#include "platform/portable/input_records.h"

namespace pellix::core::typepost {

namespace {

const host::Logger kMouseLog(MODULE_NAME);


// Client-area point of the element's centre, or none after a logged failure.
std::optional<platform::Point> client_center(const Element& ctrl, Handle hwnd) {
    auto& b = platform::backend();
    platform::Point c;
    try {
        if (!platform::helpers::exists(ctrl, 0.0, 0.0)) {
            kMouseLog.warning("[_mouse_double_click_center] 控件不存在");
            return std::nullopt;
        }
        auto r = b.uia().bounding_rectangle(ctrl);
        if (!r) throw platform::PlatformError("BoundingRectangle", 0, "BoundingRectangle 不可用");
        const long long w = static_cast<long long>(r->right) - r->left;
        const long long h = static_cast<long long>(r->bottom) - r->top;
        if (w <= 0 || h <= 0) {
            kMouseLog.warning("[_mouse_double_click_center] 控件矩形尺寸异常");
            return std::nullopt;
        }
        c.x = static_cast<std::int32_t>(r->left + w / 2);   // w > 0: division rounds down
        c.y = static_cast<std::int32_t>(r->top + h / 2);
    } catch (...) {
        host::rethrow_if_interrupt();
        kMouseLog.warning("[_mouse_double_click_center] 获取控件矩形失败: %s", {host::exception_value()});
        return std::nullopt;
    }
    try {
        auto p = b.windows().screen_to_client(hwnd, c);
        if (!p) {
            kMouseLog.warning("[_mouse_double_click_center] ScreenToClient 失败");
            return std::nullopt;
        }
        if (p->x < 0 || p->y < 0) {
            kMouseLog.warning("[_mouse_double_click_center] 客户区坐标异常: (%s, %s)", {p->x, p->y});
            return std::nullopt;
        }
        return p;
    } catch (...) {
        host::rethrow_if_interrupt();
        kMouseLog.warning("[_mouse_double_click_center] 坐标换算失败: %s", {host::exception_value()});
        return std::nullopt;
    }
}

// One message, handled by the window before it returns; a hung window or a time-out fails it.
void send_click_message(Handle hwnd, std::uint32_t msg, platform::WParam wp, platform::LParam lp) {
    auto r = platform::backend().windows().send_message_timeout(
        hwnd, msg, wp, platform::MsgArg::of(lp), SMTO_ABORTIFHUNG, CLICK_SEND_TIMEOUT_MS);
    if (!r.ok) {
        const char* name = msg == WM_LBUTTONDOWN ? "WM_LBUTTONDOWN" : "WM_LBUTTONUP";
        throw platform::CallTimedOut("SendMessageTimeoutW", 0,
                                     std::string("SendMessageTimeoutW(") + name +
                                         ") 失败或超时 (" + std::to_string(CLICK_SEND_TIMEOUT_MS) +
                                         " ms)");
    }
}

void pause_ms(double ms) {
    if (ms > 0) host::interruptible_sleep(ms / 1000.0);
}

// The two halves of a double click at a client point, each only while `still_there` holds just
// before it (none: always). The halves sent (0, 1 or 2); -1 after a failed send, logged under `who`.
int double_click_halves(Handle hwnd, platform::Point p, double interval_ms, double settle_ms,
                        const std::function<bool()>& still_there, const char* who) {
    // x in the low 16 bits, y shifted above it unmasked; both are non-negative here.
    const platform::LParam lp = (static_cast<platform::LParam>(p.y) << 16) |
                                (static_cast<platform::LParam>(p.x) & 0xFFFF);
    int sent = 0;
    try {
        for (; sent < 2; ++sent) {
            if (sent == 1) pause_ms(interval_ms);
            if (still_there && !still_there()) return sent;
            send_click_message(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, lp);
            send_click_message(hwnd, WM_LBUTTONUP, 0, lp);
        }
        pause_ms(settle_ms);
        return sent;
    } catch (...) {
        host::rethrow_if_interrupt();
        kMouseLog.warning((std::string("[") + who + "] 发送双击消息失败: %s").c_str(), {host::exception_value()});
        return -1;
    }
}

}  // namespace

bool _mouse_double_click_center(const std::optional<Element>& ctrl, std::optional<Handle> hwnd,
                                double interval_ms, double settle_ms) {
    if (!ctrl || !hwnd || *hwnd == 0) return false;
    auto p = client_center(*ctrl, *hwnd);
    if (!p) return false;
    return double_click_halves(*hwnd, *p, interval_ms, settle_ms, nullptr, "_mouse_double_click_center") == 2;
}

int _mouse_double_click_at(Handle hwnd, platform::Point client, double interval_ms, double settle_ms,
                           const std::function<bool()>& still_there) {
    if (hwnd == 0 || client.x < 0 || client.y < 0) return 0;
    return double_click_halves(hwnd, client, interval_ms, settle_ms, still_there, "_mouse_double_click_at");
}

void _mouse_left_click_at(int x, int y) {
    // the button goes down wherever the cursor is: only at the point
    platform::helpers::click_at(platform::Point{x, y});
}

}  // namespace pellix::core::typepost
