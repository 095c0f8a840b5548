// Client window discovery: the walk over the desktop's top-level windows, the owning process and
// its image, the client process test, and the main-window and Qt shell window searches.
#include <algorithm>

#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

constexpr int kTextUnits = 512;
constexpr int kClassUnits = 256;
constexpr std::uint32_t kImageUnits = 520;
constexpr std::uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr std::uint32_t PROCESS_QUERY_INFORMATION = 0x0400;
constexpr double kFastSearchWait = 0.5;
constexpr double kFastSearchInterval = 0.1;

// An open process handle, closed on every way out. The success road closes it explicitly so that
// an error of CloseHandle reaches the caller; after an error the closing error is dropped.
class ProcessHandle {
public:
    explicit ProcessHandle(Handle h) : h_(h) {}
    ~ProcessHandle() {
        if (!h_) return;
        try {
            platform::backend().process().close_handle(h_);
        } catch (...) {
        }
    }
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    Handle get() const { return h_; }
    void close() {
        Handle h = h_;
        h_ = 0;
        platform::backend().process().close_handle(h);
    }

private:
    Handle h_;
};

// The title test: "微信" in the Name, or "weixin" in its lower-cased form.
bool title_ok(const Text& name) {
    return name.find(u"微信") != Text::npos || host::str_lower(name).find(u"weixin") != Text::npos;
}

}  // namespace

std::vector<WindowRecord> WeChatDriver::enum_windows() const {
    auto& windows = platform::backend().windows();
    std::vector<WindowRecord> out;
    for (Handle h : windows.enum_windows())
        out.push_back(WindowRecord{h, windows.window_text(h, kTextUnits), windows.window_class(h, kClassUnits)});
    return out;
}

std::uint32_t WeChatDriver::get_pid(Handle hwnd) const {
    return platform::backend().windows().window_thread_process_id(hwnd).pid;
}

std::optional<Text> WeChatDriver::get_image(std::uint32_t pid) const {
    auto& process = platform::backend().process();
    Handle h = process.open_process(PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    if (!h) h = process.open_process(PROCESS_QUERY_INFORMATION, false, pid);
    if (!h) return std::nullopt;
    ProcessHandle handle(h);
    std::optional<Text> image = process.query_image_name(handle.get(), 0, kImageUnits);
    handle.close();
    return image;
}

bool WeChatDriver::is_client_image(const std::optional<Text>& image) const {
    if (!image || image->empty()) return false;
    auto slash = image->find_last_of(u'\\');
    Text file = host::str_lower(slash == Text::npos ? *image : image->substr(slash + 1));
    auto allowed = allowed_exe();
    return std::find(allowed.begin(), allowed.end(), file) != allowed.end();
}

// The six tests in their order; the first window that passes them all.
std::optional<Handle> WeChatDriver::find_client_window(const Text& wanted_class) const {
    auto& uia = platform::backend().uia();
    for (const WindowRecord& rec : enum_windows()) {
        const std::uint32_t pid = get_pid(rec.hwnd);
        if (pid == 0) continue;
        if (!is_client_image(get_image(pid))) continue;
        std::optional<Element> e;
        try {
            e = uia.element_from_handle(rec.hwnd);
        } catch (...) {
            host::rethrow_if_interrupt();   // no element
        }
        if (!e) continue;
        // Errors of these two reads end the search.
        const Text cls = uia.class_name(*e).value_or(Text());
        const Text name = uia.name(*e).value_or(Text());
        if (!title_ok(name) || cls != wanted_class) continue;
        if (wanted_class == MAIN_WINDOW_CLASS) {
            log_.debug("[_find_wechat_hwnd] 命中主窗: hwnd=0x%08X, class=%s, title=%r",
                       {static_cast<unsigned long long>(rec.hwnd), cls, name});
        } else {
            log_.info("✅️成功找到微信主窗口程序！！！");
        }
        return rec.hwnd;
    }
    return std::nullopt;
}

std::optional<Handle> WeChatDriver::find_wechat_hwnd() const { return find_client_window(MAIN_WINDOW_CLASS); }

std::optional<Handle> WeChatDriver::find_wechat_qt_shell_hwnd() const { return find_client_window(QT_SHELL_CLASS); }

std::optional<Handle> WeChatDriver::find_wechat_hwnd_fast() const {
    auto& uia = platform::backend().uia();
    const std::vector<platform::Condition> tries = {
        {Text(u"WindowControl"), std::nullopt, Text(MAIN_WINDOW_CLASS), std::nullopt},
        {Text(u"WindowControl"), Text(u"微信"), std::nullopt, std::nullopt},
        {Text(u"WindowControl"), Text(u"Weixin"), std::nullopt, std::nullopt},
    };
    for (const auto& condition : tries) {
        try {
            platform::helpers::Finder finder;
            finder.condition = condition;
            if (finder.exists(kFastSearchWait, kFastSearchInterval)) {
                if (auto e = finder.element()) return uia.native_window_handle(*e).value_or(0);
            }
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }
    try {
        return find_wechat_hwnd();
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

Text WeChatDriver::get_weixin_window_name(Handle hwnd) const {
    auto& uia = platform::backend().uia();
    auto e = uia.element_from_handle(hwnd);
    if (!e) return Text();
    return uia.name(*e).value_or(Text());
}

}  // namespace pellix::core::driver
