// System-wide switches that ask Qt programs to expose their UI to accessibility clients. The
// library never calls them itself; a caller may.
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/log.h"

namespace pellix::core::typepost {

namespace {

const host::Logger kLog(MODULE_NAME);

constexpr std::uint32_t WM_SETTINGCHANGE = 0x001A;
constexpr std::uint32_t SPI_GETSCREENREADER = 0x0046;
constexpr std::uint32_t SPI_SETSCREENREADER = 0x0047;
constexpr std::uint32_t SPIF_UPDATEINIFILE = 0x0001;
constexpr std::uint32_t SPIF_SENDCHANGE = 0x0002;

}  // namespace

bool broadcast_environment_change(long long timeout_ms) {
    auto& b = platform::backend();
    bool written = false;
    try {
        // The key closes on every path: explicitly on success, by its owner when a step throws.
        platform::RegKey key = b.settings().reg_create_key(platform::Hive::CurrentUser, u"Environment");
        b.settings().reg_set_string(key, u"QT_ACCESSIBILITY", u"1");
        b.settings().reg_close(key);
        written = true;
        kLog.info("[broadcast_environment_change] 已写入用户环境变量: QT_ACCESSIBILITY=1");
    } catch (...) {
        host::rethrow_if_interrupt();
        kLog.warning("[broadcast_environment_change] 写入 QT_ACCESSIBILITY 失败: %s",
                     {host::exception_value()});
    }
    try {
        std::uintptr_t result = 0;
        kLog.info("[broadcast_environment_change] 广播 WM_SETTINGCHANGE(Environment), timeout=%sms",
                  {timeout_ms});
        auto r = b.windows().send_message_timeout(platform::kHwndBroadcast, WM_SETTINGCHANGE, 0,
                                                  platform::MsgArg::of_text(u"Environment"),
                                                  SMTO_ABORTIFHUNG,
                                                  static_cast<std::uint32_t>(timeout_ms));
        result = r.result;
        const long long ret = r.ok ? 1 : 0;
        kLog.info("[broadcast_environment_change] 完成, ret=%s, result=%s",
                  {ret, static_cast<unsigned long long>(result)});
        return written && r.ok;
    } catch (...) {
        host::rethrow_if_interrupt();
        kLog.warning("[broadcast_environment_change] 异常: %s", {host::exception_value()});
        return false;
    }
}

bool enable_screen_reader_flag(bool enable) {
    auto& s = platform::backend().settings();
    auto current = s.spi_get_bool(SPI_GETSCREENREADER);
    if (!current) {
        kLog.warning("[enable_screen_reader_flag] SPI_GETSCREENREADER 调用失败");
        return false;
    }
    kLog.debug("[enable_screen_reader_flag] 当前屏幕阅读器状态: %s", {*current});
    if (*current == enable) {
        kLog.debug("[enable_screen_reader_flag] 当前已是目标状态: %s", {enable});
        return true;
    }
    const bool ok = s.spi_set(SPI_SETSCREENREADER, enable ? 1u : 0u,
                              SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
    kLog.info("[enable_screen_reader_flag] SPI_SETSCREENREADER 设置结果: %s", {ok});
    return ok;
}

}  // namespace pellix::core::typepost
