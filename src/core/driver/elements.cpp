// The main window as a UI element (kept for one operation of the driver on its thread), the search
// box, the chat input (with the poke that makes the client build it), the send button, and the
// activation click that wakes an inactive window, with the wake that the roads clicking the main
// window make when a click of theirs brought nothing.
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "core/input/click_target.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

// The innermost operation open on this thread (trivially destructible, as the thread's state must be).
thread_local WeChatDriver::Operation* t_operation = nullptr;

}  // namespace

WeChatDriver::Operation::Operation(const WeChatDriver& driver) : driver_(driver), outer_(t_operation) {
    t_operation = this;
}

WeChatDriver::Operation::~Operation() { t_operation = outer_; }

// The outermost operation of the driver open on this thread keeps what the operation found.
WeChatDriver::Operation* WeChatDriver::Operation::outermost(const WeChatDriver& driver) {
    Operation* kept = nullptr;
    for (Operation* op = t_operation; op; op = op->outer_)
        if (&op->driver_ == &driver) kept = op;
    return kept;
}

std::optional<Element> WeChatDriver::kept_main() const {
    const Operation* kept = Operation::outermost(*this);
    const Handle h = hwnd();
    if (!kept || h == 0 || kept->kept_for_ != h) return std::nullopt;
    return kept->main_;
}

Element WeChatDriver::root() const {
    const Handle h = hwnd();
    if (h == 0) throw std::runtime_error("WeChat 窗口未就绪");
    Operation* kept = Operation::outermost(*this);
    if (kept && kept->main_ && kept->kept_for_ == h) return *kept->main_;
    auto e = platform::backend().uia().element_from_handle(h);
    if (!e || !platform::helpers::exists(*e, 0, 0)) throw std::runtime_error("UIA 附着失败");
    if (kept) {
        kept->main_ = *e;
        kept->kept_for_ = h;
    }
    return *e;
}

Element WeChatDriver::ensure_search_edit() const {
    Element main = root();
    auto edit = resolver_->get_chat_search_box(main);
    if (!edit) throw std::runtime_error("未找到搜索输入框（CHAT_SEARCH_BOX）");
    return *edit;
}

// The client builds the input anew for each chat entered: asked of the client in one search, not
// found by a walk through the window.
std::optional<Element> WeChatDriver::ensure_chat_input() const {
    if (auto edit = resolver_->resolve_one_asked(u"CHAT_INPUT", root(), no_placeholders())) return edit;
    if (!poke_chat_input_area()) return std::nullopt;
    auto edit = resolver_->resolve_one_asked(u"CHAT_INPUT", root(), no_placeholders());
    if (edit) log_.info("[_ensure_chat_input] 戳了一下输入区后才找到聊天输入框（UIA 树是惰性构建的）");
    return edit;
}

bool WeChatDriver::poke_chat_input_area() const {
    auto& uia = platform::backend().uia();
    int left, top, width, height;
    try {
        auto r = uia.bounding_rectangle(root());
        if (!r) throw std::runtime_error("BoundingRectangle is absent");
        left = r->left;
        top = r->top;
        width = r->right - left;
        height = r->bottom - top;
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.debug("_poke_chat_input_area: 取主窗矩形失败: %s", {host::exception_value()});
        return false;
    }
    if (width <= 0 || height <= 0) return false;
    int count = 0;
    for (const auto& [rx, ry] : chat_input_poke_ratios()) {
        try {
            const platform::Point p{truncated_coordinate(left + width * rx), truncated_coordinate(top + height * ry)};
            uia.element_from_point(p);
            ++count;
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    if (count > 0) log_.debug("_poke_chat_input_area: 查询了输入区 %s 个点", {count});
    return count > 0;
}

std::optional<Element> WeChatDriver::find_send_button() const {
    return resolver_->find_one(u"SEND_BUTTON", root(), no_placeholders());
}

bool WeChatDriver::activate_by_click(Handle hwnd, std::optional<long long> offset) const {
    if (hwnd == 0) return false;
    const long long off = offset ? *offset : activate_click_offset();
    auto& windows = platform::backend().windows();
    try {
        deskkit::bring_to_front_force(hwnd);   // the click is made whether or not this worked
        pause(0.15);
        auto r = windows.window_rect(hwnd);
        if (!r) {
            log_.debug("[唤起主窗] 取窗口矩形失败，跳过激活点击");
            return false;
        }
        const long long x = r->left + off;
        const long long y = r->top + off;
        if (x >= r->right || y >= r->bottom) return false;
        if (x < INT32_MIN || y < INT32_MIN) throw std::out_of_range("click point beyond screen coordinates");
        const platform::Point screen{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
        // the screen point taken for a client one would click elsewhere
        const auto client = click_target::client_point(hwnd, screen);
        if (!client) {
            log_.warning("[唤起主窗] 点 (%s,%s) 换算不到主窗客户区坐标（ScreenToClient 失败），跳过激活点击", {screen.x, screen.y});
            return false;
        }
        const platform::LParam lp = mouse_lparam(client->x, client->y);
        const bool down = windows.post_message(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, lp);
        pause(0.03);
        const bool up = windows.post_message(hwnd, WM_LBUTTONUP, 0, lp);
        pause(0.1);
        if (!down || !up) {
            log_.warning("[唤起主窗] 点 (%s,%s) 的点击没投递出去（按下=%s，抬起=%s）", {screen.x, screen.y, down, up});
            return false;
        }
        log_.info("[唤起主窗] 已在 (%s,%s) 点击激活", {screen.x, screen.y});
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.warning("[唤起主窗] 激活点击失败: %s", {host::exception_value()});
        return false;
    }
}

bool WeChatDriver::wake_main_window(const char* who) const {
    const Handle h = hwnd();
    if (h == 0) return false;
    Handle fg = 0;
    if (!keys_reach_main(true, &fg)) {
        log_.warning("[%s] 点击没有反应，微信主窗不在前台（fg=0x%X），没有唤醒它",
                     {who, static_cast<unsigned long long>(fg)});
        return false;
    }
    std::optional<platform::Rect> r;
    try {
        r = platform::backend().windows().window_rect(h);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    const long long off = activate_click_offset();
    Handle covering = 0;
    if (!r || off < INT32_MIN || off > INT32_MAX ||
        !deskkit::click_reaches(h,
                                platform::Point{static_cast<std::int32_t>(r->left + off),
                                                static_cast<std::int32_t>(r->top + off)},
                                false, &covering)) {
        log_.warning("[%s] 点击没有反应，微信主窗的左上角被别的窗口（0x%X）盖住，没有唤醒它",
                     {who, static_cast<unsigned long long>(covering)});
        return false;
    }
    log_.warning("[%s] 点击没有反应，主窗可能置前台后没有激活，点一下它的左上角唤醒，再试一次", {who});
    return activate_by_click(h);
}

}  // namespace pellix::core::driver
