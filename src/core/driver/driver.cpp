// Driver construction, the main-window search with its accessibility pulse rules, the main-window
// focus, and the class constants read through the driver object.
#include "core/driver/driver.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/deskkit/deskkit.h"
#include "core/focus_pulse/focus_pulse.h"
#include "host/errors.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

const char* const kShellOnly =
    "检测到微信外壳窗口，但 UIA 主窗未启用。\n请在当前窗口完成登录（或关闭微信重开）后，再点击一次启动。";

}  // namespace

WeChatDriver::WeChatDriver(std::optional<Text> weixin_name, std::shared_ptr<const ClassAttributes> attributes)
    : attributes_(std::move(attributes)) {
    // The document first: a missing one fails before any window is searched.
    resolver_ = std::make_unique<resolver::SelectorResolver>(host::Object(), host::Object());
    if (weixin_name && !weixin_name->empty()) weixin_name_ = std::move(weixin_name);
    find_wechat_window();
}

// ---------------------------------------------------------------- fields

std::optional<Handle> WeChatDriver::hwnd_field() const {
    if (!has_hwnd_) return std::nullopt;
    return hwnd_.load();
}

void WeChatDriver::set_hwnd(std::optional<Handle> h) {
    hwnd_ = h.value_or(0);
    has_hwnd_ = h.has_value();
    main_pid_ = 0;   // the new handle's process is noted when it is first tested
}

std::optional<std::string> WeChatDriver::last_send_fail_stage() const {
    std::lock_guard<std::mutex> g(stage_mu_);
    return last_send_fail_stage_;
}

void WeChatDriver::set_last_send_fail_stage(std::optional<std::string> stage) {
    std::lock_guard<std::mutex> g(stage_mu_);
    last_send_fail_stage_ = std::move(stage);
}

std::optional<Text> WeChatDriver::last_entered_chat() const {
    std::lock_guard<std::mutex> g(stage_mu_);
    return last_entered_chat_;
}

void WeChatDriver::set_last_entered_chat(std::optional<Text> title) {
    std::lock_guard<std::mutex> g(stage_mu_);
    last_entered_chat_ = std::move(title);
    entered_title_.reset();
}

std::optional<Text> WeChatDriver::entered_title() const {
    std::lock_guard<std::mutex> g(stage_mu_);
    return entered_title_;
}

void WeChatDriver::set_attributes(std::shared_ptr<const ClassAttributes> attributes) {
    {
        std::lock_guard<std::mutex> g(attrs_mu_);
        attributes_.swap(attributes);
    }
    // the old reader (which may hold host objects) is released here, outside the lock
}

host::Object WeChatDriver::class_attribute(const char* name) const {
    std::shared_ptr<const ClassAttributes> attrs;
    {
        std::lock_guard<std::mutex> g(attrs_mu_);
        attrs = attributes_;
    }
    return attrs ? attrs->get(name) : host::Object();
}

std::vector<Text> WeChatDriver::allowed_exe() const {
    host::Object v = class_attribute("ALLOWED_EXE");
    if (v.is_none()) return {ALLOWED_EXE};
    std::vector<Text> out;
    for (const host::Object& member : v.elements())
        if (auto t = member.as_text()) out.push_back(*t);
    return out;
}

long long WeChatDriver::activate_click_offset() const {
    host::Object v = class_attribute("ACTIVATE_CLICK_OFFSET");
    return v.is_none() ? ACTIVATE_CLICK_OFFSET : v.to_int();
}

double WeChatDriver::send_slow_sec() const {
    host::Object v = class_attribute("SEND_SLOW_SEC");
    return v.is_none() ? SEND_SLOW_SEC : v.to_float();
}

std::vector<std::pair<double, double>> WeChatDriver::chat_input_poke_ratios() const {
    host::Object v = class_attribute("CHAT_INPUT_POKE_RATIOS");
    if (v.is_none()) return {CHAT_INPUT_POKE_RATIOS.begin(), CHAT_INPUT_POKE_RATIOS.end()};
    std::vector<std::pair<double, double>> out;
    for (const host::Object& pair : v.elements()) {
        auto xy = pair.elements();
        if (xy.size() != 2) throw std::invalid_argument("CHAT_INPUT_POKE_RATIOS holds (x, y) pairs");
        out.emplace_back(xy[0].to_float(), xy[1].to_float());
    }
    return out;
}

int truncated_coordinate(double v) {
    if (!std::isfinite(v)) throw std::out_of_range("coordinate is not a finite number");
    const double t = std::trunc(v);
    if (t < INT32_MIN || t > INT32_MAX) throw std::out_of_range("coordinate beyond 32 bits");
    return static_cast<int>(t);
}

void WeChatDriver::pause(double seconds) { host::interruptible_sleep(seconds); }

// ---------------------------------------------------------------- main-window search

void WeChatDriver::find_wechat_window() {
    focus_pulse::UIAEventPulse& pulse = focus_pulse::uia_event_pulse();
    if (auto h = find_wechat_hwnd(); h && *h != 0) {
        if (pulse.is_active()) pulse.stop();
        log_.info("微信启动成功");
        set_hwnd(*h);
        focus_main();
        return;
    }
    if (auto shell = find_wechat_qt_shell_hwnd(); shell && *shell != 0) {
        log_.warning("检测到微信 Qt51514QWindowIcon 外壳，但未发现 mmui::MainWindow。");
        if (pulse.is_active()) {
            log_.info("核心程序已在运行。请完成登录/重开微信后，再点一次启动。");
        } else {
            pulse.start();
            log_.info("请完成登录/重开微信后，再点一次启动。");
        }
        throw std::runtime_error(kShellOnly);
    }
    if (pulse.is_active()) pulse.stop();
    throw std::runtime_error(NO_CLIENT_WINDOW);
}

void WeChatDriver::ensure_main_window() {
    const Handle h = hwnd();
    if (h != 0) {
        // Windows reuses handles: a handle that now names another process's window is as dead.
        const std::uint32_t pid = platform::backend().windows().window_thread_process_id(h).pid;
        const std::uint32_t known = main_pid_.load();
        if (pid != 0 && (known == 0 || pid == known)) {
            main_pid_ = pid;
            return;
        }
        log_.warning("[主窗句柄] 主窗口句柄 0x%08X 已不是微信的窗口（多半收进托盘后又打开，换了新句柄），重新查找主窗口",
                     {static_cast<unsigned long long>(h)});
    }
    const std::optional<Handle> found = find_wechat_hwnd();
    set_hwnd(found);
    if (found)
        log_.info("[主窗句柄] 已重新找到主窗口, hwnd=0x%08X", {static_cast<unsigned long long>(*found)});
    else
        log_.error("[主窗句柄] 没找到微信主窗口（可能还在托盘里，可调用 revive_main_window() 唤起）");
}

void WeChatDriver::focus_main() const {
    const Handle h = hwnd();
    if (h == 0) return;
    if (!deskkit::bring_to_front_force(h)) {
        log_.warning("_focus_main: bring_to_front_force 仍失败（系统前台限制/权限/全屏应用占用）");
    } else {
        pause(0.05);
    }
    try {
        platform::backend().uia().set_focus(root());   // root(): the element of the handle, tested
    } catch (...) {
        host::rethrow_if_interrupt();
    }
}

}  // namespace pellix::core::driver
