// Guards of the driver's synthesized keys, which go to whatever window is in front: closing a
// leftover search pop-over with Escape (only while it is seen open inside the main window and the
// search box holds the keyboard), closing it with the activation click when the focus is
// uncertain, forcing the main window to the front before an Enter, and the test made before the
// first keystroke of each sequence that the main window is in front (and, for keys meant for one
// box, that the box holds the keyboard), so that Ctrl+A, Backspace and a paste never reach another
// program (nor a pop-out's input box with the user's draft in it, nor another control).
#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"

namespace pellix::core::driver {

namespace {
constexpr double kAfterEscape = 0.06;
constexpr double kAfterForce = 0.08;
}  // namespace

bool keys_reach_box(Handle window, const Element& box, bool may_force, KeysRefused* refused) {
    KeysRefused why;
    const deskkit::KeysTo to = deskkit::keys_reach_element(window, box, may_force, &why.foreground);
    if (to == deskkit::KeysTo::Target) return true;
    why.focus_elsewhere = to == deskkit::KeysTo::OtherElement;
    if (refused) *refused = why;
    return false;
}

void log_keys_refused(const host::Logger& log, const KeysRefused& why, const char* window_line, const char* focus_line,
                      std::vector<host::Value> args) {
    if (why.focus_elsewhere) {
        log.error(focus_line, std::move(args));
        return;
    }
    args.insert(args.begin(), host::Value(static_cast<unsigned long long>(why.foreground)));
    log.error(window_line, std::move(args));
}

bool WeChatDriver::keys_reach_main_box(const Element& box, bool may_force, const char* window_line,
                                       const char* focus_line, std::vector<host::Value> args) const {
    KeysRefused why;
    if (keys_reach_box(hwnd(), box, may_force, &why)) return true;
    log_keys_refused(log_, why, window_line, focus_line, std::move(args));
    return false;
}

bool WeChatDriver::keys_reach_main(bool may_force, Handle* foreground) const {
    return deskkit::keys_reach(hwnd(), may_force, foreground);
}

bool WeChatDriver::search_box_cleared(const Element& box, double settle, const char* line,
                                      const host::Value& name) const {
    const typepost::ClearResult cleared = typepost::clear_box(box, settle);
    if (cleared) return true;
    log_.error(line, {cleared.reason(), text_head_value(cleared.left), name});
    return false;
}

void WeChatDriver::dismiss_search_popover(long long tries) const {
    const long long passes = tries > 1 ? tries : 1;
    for (long long i = 0; i < passes; ++i) {
        SearchTriple t = get_search_list(false);
        if (!t.popover || !t.view) return;
        // Only into the search box: with another window in front the Escape would land there, and
        // with another control of the main window holding the keyboard (the user clicked into it)
        // it would hide the whole main window to the tray.
        std::optional<Element> box;
        try {
            box = resolver_->find_one(u"CHAT_SEARCH_BOX", root(), no_placeholders());
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        if (!box || deskkit::keys_reach_element(hwnd(), *box, false) != deskkit::KeysTo::Target) return;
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
