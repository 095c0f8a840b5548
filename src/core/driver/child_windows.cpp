// Pop-out windows by chat title: the handle lookup over the client's top-level windows, the
// lookup with its cache, clearing the cache, and the focus operation on a window named exactly
// like a chat.
//
// Listener threads look pop-outs up while a send holds the caller's thread: every cache operation
// takes the cache mutex for that single step only. Platform calls, log lines and the destruction
// of removed elements happen outside it.
#include <algorithm>

#include "core/driver/driver.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {
constexpr double kSwitchWait = 1.0;
constexpr double kSwitchInterval = 0.1;
}  // namespace

bool is_own_chat_window(const Element& window, const Text& title) {
    try {
        const auto name = platform::backend().uia().name(window);
        return name && host::str_strip(*name) == title;
    } catch (...) {
        host::rethrow_if_interrupt();   // a window that closed meanwhile is nobody's
        return false;
    }
}

std::optional<Handle> WeChatDriver::find_wechat_child_hwnd(const std::optional<Text>& target_title) const {
    auto hit = find_child_window(target_title);
    if (!hit) return std::nullopt;
    return hit->hwnd;
}

std::optional<ChildWindowHit> WeChatDriver::find_child_window(const std::optional<Text>& target_title) const {
    auto& uia = platform::backend().uia();
    const bool any = !target_title || target_title->empty();
    // A window whose Name equals the title wins over one whose Name only contains it ("Ann" must
    // not bind "Joanna" while "Ann" is open); the first containing one is the fallback, for a
    // client that decorates a pop-out's name.
    std::optional<ChildWindowHit> first_containing;
    for (const WindowRecord& rec : enum_windows()) {
        try {
            const std::uint32_t pid = get_pid(rec.hwnd);
            if (pid == 0) continue;
            if (!is_client_image(get_image(pid))) continue;
            auto e = uia.element_from_handle(rec.hwnd);
            if (!e) continue;
            const Text cls = host::str_strip(uia.class_name(*e).value_or(Text()));
            const Text name = host::str_strip(uia.name(*e).value_or(Text()));
            if (cls != POPOUT_CLASS) continue;
            if (any || name == *target_title) return ChildWindowHit{rec.hwnd, !any, pid};
            if (!first_containing && name.find(*target_title) != Text::npos)
                first_containing = ChildWindowHit{rec.hwnd, false, pid};
        } catch (...) {
            host::rethrow_if_interrupt();
            // A window met before the error already answered the lookup.
            if (first_containing) return first_containing;
            throw;
        }
    }
    return first_containing;
}

std::optional<Element> WeChatDriver::find_chat_subwindow(const std::optional<Text>& title) {
    return find_chat_window(title, false);
}

std::optional<Element> WeChatDriver::find_chat_window(const std::optional<Text>& title, bool exact_only) {
    if (!title || title->empty()) return std::nullopt;
    if (auto hit = cache_lookup(*title)) {
        log_.debug("从缓存中找到子窗口：%s", {*title});
        return hit->window;
    }
    auto h = find_child_window(title);
    if (!h || (exact_only && !h->exact)) return std::nullopt;
    auto e = platform::backend().uia().element_from_handle(h->hwnd);
    // A handle that has lost its window meanwhile gives no element: nothing worth keeping.
    if (!e) return std::nullopt;
    // Only the chat's own window is kept: one whose name merely contains the title (another
    // chat's, "Ann (2)" for "Ann") is looked up afresh each time, so that the chat's own window
    // wins as soon as it opens.
    if (h->exact) cache_store(*title, ChildWindowEntry{e, h->hwnd, *title, h->pid});
    return e;
}

// A hit costs one Win32 call: the handle must still be a window of the same process. A stale
// entry is dropped, and the caller walks the windows again.
std::optional<ChildWindowEntry> WeChatDriver::cache_lookup(const Text& title) {
    auto entry = cache_entry(title);
    if (!entry) return std::nullopt;
    const std::uint32_t pid = platform::backend().windows().window_thread_process_id(entry->hwnd).pid;
    if (pid != 0 && pid == entry->pid && entry->window) return entry;
    std::vector<std::pair<Text, ChildWindowEntry>> removed;   // destroyed after unlocking
    std::lock_guard<std::mutex> g(cache_mu_);
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const auto& kv) {
        return kv.first == title && kv.second.hwnd == entry->hwnd;   // not an entry stored meanwhile
    });
    if (it != cache_.end()) {
        removed.push_back(std::move(*it));
        cache_.erase(it);
    }
    return std::nullopt;
}

std::optional<ChildWindowEntry> WeChatDriver::cache_entry(const Text& title) const {
    std::lock_guard<std::mutex> g(cache_mu_);
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const auto& kv) { return kv.first == title; });
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

void WeChatDriver::cache_store(const Text& title, ChildWindowEntry entry) {
    std::lock_guard<std::mutex> g(cache_mu_);
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const auto& kv) { return kv.first == title; });
    if (it != cache_.end()) std::swap(it->second, entry);   // the later store wins; the old value dies after unlocking
    else cache_.emplace_back(title, std::move(entry));
}

void WeChatDriver::clear_child_window_cache(std::optional<Handle> hwnd, const std::optional<Text>& title) {
    std::vector<std::pair<Text, ChildWindowEntry>> removed;   // destroyed after unlocking
    std::lock_guard<std::mutex> g(cache_mu_);
    if (cache_.empty()) return;
    auto take = [&](auto pred) {
        auto it = std::stable_partition(cache_.begin(), cache_.end(), [&](const auto& kv) { return !pred(kv); });
        std::move(it, cache_.end(), std::back_inserter(removed));
        cache_.erase(it, cache_.end());
    };
    if (title && !title->empty()) {
        take([&](const auto& kv) { return kv.first == *title; });
    } else if (hwnd && *hwnd != 0) {
        take([&](const auto& kv) { return kv.second.hwnd == *hwnd; });
    } else {
        take([](const auto&) { return true; });
    }
}

std::vector<std::pair<Text, ChildWindowEntry>> WeChatDriver::child_window_cache() const {
    std::lock_guard<std::mutex> g(cache_mu_);
    return cache_;
}

bool WeChatDriver::switch_to_chat_window(const Text& recipient) const {
    if (hwnd() == 0) {
        log_.warning("主窗口未找到，无法切换聊天窗口。");
        return false;
    }
    try {
        platform::helpers::Finder finder;
        finder.condition.control_type = Text(u"WindowControl");
        finder.condition.name = recipient;
        finder.max_depth = 1;
        if (finder.exists(kSwitchWait, kSwitchInterval)) {
            if (auto e = finder.element()) platform::backend().uia().set_focus(*e);
            log_.info("已切换到与 %s 的聊天窗口。", {recipient});
            return true;
        }
        log_.warning("未找到与 %s 的聊天窗口。", {recipient});
        return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.warning("切换聊天窗口失败: %s", {host::exception_value()});
        return false;
    }
}

}  // namespace pellix::core::driver
