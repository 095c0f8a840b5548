// Bringing back a main window hidden in the tray: the client keeps running without it, and
// answers a second start of its own program file by showing the window again. The program file
// is taken from the running client's process, not from an assumed installation folder.
#include <algorithm>

#include "core/driver/driver.h"
#include "host/errors.h"

namespace pellix::core::driver {

namespace {
constexpr double kShortestWait = 1.0;
constexpr double kSearchPause = 0.3;
}  // namespace

bool WeChatDriver::revive_main_window(double timeout_sec, const host::Value& timeout_shown) {
    if (auto h = find_wechat_hwnd()) {
        set_hwnd(*h);
        return true;
    }

    // Every top-level window counts here, hidden ones too: the client's tray icon window stays
    // when its main window is gone.
    std::optional<Text> program;
    for (const WindowRecord& rec : enum_windows()) {
        const std::uint32_t pid = get_pid(rec.hwnd);
        if (pid == 0) continue;
        const Text image = get_image(pid).value_or(Text());
        if (image.empty()) continue;
        if (is_client_image(image)) {
            program = image;
            break;
        }
    }
    if (!program) {
        log_.error("[唤起主窗] 没找到正在运行的微信进程,无法唤起——微信可能是真的退出了,需要人工启动");
        return false;
    }

    log_.warning("[唤起主窗] 主窗口不见了(多半被收进托盘),重新拉起: %s", {*program});
    try {
        platform::backend().process().shell_execute(*program);
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.error("[唤起主窗] 启动失败: %s", {host::exception_value()});
        return false;
    }

    auto& clock = platform::backend().clock();
    const double deadline = clock.now() + std::max(kShortestWait, timeout_sec);
    while (clock.now() < deadline) {
        if (auto h = find_wechat_hwnd()) {
            set_hwnd(*h);
            log_.info("[唤起主窗] 已恢复, hwnd=0x%08X", {static_cast<unsigned long long>(*h)});
            activate_by_click(*h);
            return true;
        }
        pause(kSearchPause);
    }
    log_.error("[唤起主窗] 等了 %.1fs 主窗仍未出现", {timeout_shown});
    return false;
}

}  // namespace pellix::core::driver
