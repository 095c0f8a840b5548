// Guards of the driver's synthesized keys, which go to whatever window is in front: closing a
// leftover search pop-over with Escape (only while it is seen open inside the main window, where
// the search box holds the keyboard), closing it with the activation click when the focus is
// uncertain, forcing the main window to the front before an Enter, and the test made before the
// first keystroke of each sequence that the main window is in front, so that Ctrl+A, Backspace and
// a paste never reach another program (nor a pop-out's input box with the user's draft in it).
#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"

namespace pellix::core::driver {

namespace {
constexpr double kAfterEscape = 0.06;
constexpr double kAfterForce = 0.08;
}  // namespace

bool WeChatDriver::main_in_front(Handle* foreground) const { return deskkit::in_front(hwnd(), foreground); }

bool WeChatDriver::keys_reach_main(bool may_force, Handle* foreground) const {
    return deskkit::keys_reach(hwnd(), may_force, foreground);
}

void WeChatDriver::dismiss_search_popover(long long tries) const {
    const long long passes = tries > 1 ? tries : 1;
    for (long long i = 0; i < passes; ++i) {
        SearchTriple t = get_search_list(false);
        if (!t.popover || !t.view) return;
        // Only into the main window: with another window in front the Escape would land there.
        if (!main_in_front()) return;
        try {
            typepost::send_escape();
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        pause(kAfterEscape);
    }
}

void WeChatDriver::ensure_foreground_for_keys(const Text& why) const {
    const Handle h = hwnd();
    if (h == 0) return;
    Handle fg = 0;
    if (deskkit::in_front(h, &fg)) return;
    log_.debug("[%s] 前台不是微信（fg=0x%X），先置前台再发按键", {why, static_cast<unsigned long long>(fg)});
    try {
        deskkit::bring_to_front_force(h);
        pause(kAfterForce);
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.debug("[%s] 置前台失败: %r", {why, host::exception_value()});
    }
}

void WeChatDriver::dismiss_search_popover_by_click() const {
    const Handle h = hwnd();
    if (h == 0) return;
    try {
        activate_by_click(h);
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.debug("收起搜索弹层失败: %r", {host::exception_value()});
    }
}

}  // namespace pellix::core::driver
