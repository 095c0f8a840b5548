// The virtual clicks: window messages in client coordinates, so the real cursor never moves. A
// right click is posted to the window under the point, and only when that is the window it aims
// at; a left click is sent to a given window, each message bounded so that a hung client cannot
// hold the caller.
#include <algorithm>
#include <string>

#include "core/deskkit/deskkit.h"
#include "core/input/click_target.h"
#include "core/popout_kit/reads.h"
#include "host/errors.h"

namespace pellix::core::popout_kit {

namespace {

using platform::backend;
using detail::logger;

constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr platform::WParam MK_LBUTTON = 0x0001;
constexpr platform::WParam MK_RBUTTON = 0x0002;
constexpr std::uint32_t SMTO_ABORTIFHUNG = 0x0002;
constexpr std::uint32_t CLICK_SEND_TIMEOUT_MS = 2000;
constexpr double RIGHT_CLICK_GAP = 0.02;
constexpr double MOVE_SETTLE = 0.01;

// x in bits 0 to 15, y in bits 16 to 31, each its low 16 bits; computed in 64 bits, zero-extended.
platform::LParam make_lparam(std::int32_t cx, std::int32_t cy) {
    const std::uint64_t x = static_cast<std::uint32_t>(cx) & 0xFFFFu;
    const std::uint64_t y = static_cast<std::uint32_t>(cy) & 0xFFFFu;
    return static_cast<platform::LParam>((y << 16) | x);
}


const char* message_name(std::uint32_t msg) {
    switch (msg) {
        case WM_MOUSEMOVE: return "WM_MOUSEMOVE";
        case WM_LBUTTONDOWN: return "WM_LBUTTONDOWN";
        default: return "WM_LBUTTONUP";
    }
}

// One message, handled by the window before it returns; a hung window, a time-out or a failed
// send fails the click.
void send_bounded(Handle hwnd, std::uint32_t msg, platform::WParam wp, platform::LParam lp) {
    auto r = backend().windows().send_message_timeout(hwnd, msg, wp, platform::MsgArg::of(lp),
                                                      SMTO_ABORTIFHUNG, CLICK_SEND_TIMEOUT_MS);
    if (!r.ok) {
        throw platform::CallTimedOut("SendMessageTimeoutW", 0,
                                     std::string("SendMessageTimeoutW(") + message_name(msg) + ") 失败或超时 (" +
                                         std::to_string(CLICK_SEND_TIMEOUT_MS) + " ms)");
    }
}

}  // namespace

bool right_click_at(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y, Handle aim) {
    try {
        const platform::Point screen{x.get(), y.get()};
        auto& windows = backend().windows();
        Handle hwnd = 0;
        if (aim != 0) {
            // Another program, or another window of the client, over the item takes what is posted
            // to the window at the point: only the item's own window gets the click.
            Handle at = 0;
            hwnd = deskkit::click_goes_to(aim, screen, true, &at);
            if (hwnd == 0) {
                logger().warning("右键失败: 点 (%s,%s) 处是窗口 0x%X，不是消息所在的窗口 0x%X（置前后仍如此），不投递",
                                 {x.shown(), y.shown(), at, aim});
                return false;
            }
        } else {
            // exactly the window at the point, not its top-level ancestor; no process test
            hwnd = windows.window_from_point(screen);
        }
        if (hwnd == 0) {
            logger().warning("右键失败: WindowFromPoint 返回空句柄, point=(%s,%s)", {x.shown(), y.shown()});
            return false;
        }
        const auto c = click_target::client_point(hwnd, screen);
        if (!c) {
            logger().warning("右键失败: 点 (%s,%s) 换算不到窗口 0x%X 的客户区坐标（ScreenToClient 失败），不投递",
                             {x.shown(), y.shown(), hwnd});
            return false;
        }
        const platform::LParam lp = make_lparam(c->x, c->y);
        // made only when both posts went (the button-up is posted also after a refused button-down)
        const bool down = windows.post_message(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, lp);
        detail::pause(RIGHT_CLICK_GAP);
        const bool up = windows.post_message(hwnd, WM_RBUTTONUP, 0, lp);
        if (down && up) return true;
        logger().warning("右键失败: 点 (%s,%s) 投递到窗口 0x%X 没成功（按下=%s，抬起=%s）", {x.shown(), y.shown(), hwnd, down, up});
        return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("右键失败(PostMessageW): %s", {host::exception_value()});
        return false;
    }
}

bool right_click_into(const Arg<std::int32_t>& x, const Arg<std::int32_t>& y, Handle window) {
    if (window == 0) {
        logger().warning("右键失败: 读不出消息所在的窗口，点 (%s,%s) 处是什么窗口都不投递", {x.shown(), y.shown()});
        return false;
    }
    return right_click_at(x, y, window);
}

bool left_click_at_virtual(const Arg<Handle>& hwnd, const Arg<std::int32_t>& screen_x,
                           const Arg<std::int32_t>& screen_y, const Arg<bool>& pre_move,
                           const Arg<double>& down_up_gap) {
    if (!hwnd.failed() && hwnd.get() == 0) return false;
    try {
        const Handle h = hwnd.get();
        const auto c = click_target::client_point(h, platform::Point{screen_x.get(), screen_y.get()});
        if (!c) {
            logger().warning("_left_click_at_virtual 失败: 点 (%s,%s) 换算不到窗口 0x%X 的客户区坐标（ScreenToClient 失败）",
                             {screen_x.shown(), screen_y.shown(), h});
            return false;
        }
        const platform::LParam lp = make_lparam(c->x, c->y);
        // Settled before the first message: a gap that is no finite number must not leave the
        // button pressed in the client.
        const bool move = pre_move.get();
        const double gap = std::max(0.0, finite(down_up_gap.get(), "down_up_gap"));
        if (move) {
            send_bounded(h, WM_MOUSEMOVE, 0, lp);
            detail::pause(MOVE_SETTLE);
        }
        send_bounded(h, WM_LBUTTONDOWN, MK_LBUTTON, lp);
        detail::pause(gap);
        send_bounded(h, WM_LBUTTONUP, 0, lp);
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        logger().warning("_left_click_at_virtual 失败: %s", {host::exception_value()});
        return false;
    }
}

}  // namespace pellix::core::popout_kit
