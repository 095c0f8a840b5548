// File items: waiting until the item's Name no longer shows a transfer in progress, and the copy
// that refuses to start a download: while the menu's first entry is a download action, the menu
// is closed with an Escape on its own window and the item tried again.
#include <algorithm>

#include "core/deskkit/deskkit.h"
#include "core/popout_kit/reads.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "host/sleep.h"

namespace pellix::core::popout_kit {

namespace {

using platform::backend;
using detail::logger;

constexpr double FILE_RIGHT_CLICK_SETTLE = 0.1;
constexpr double PROBE_SEC = 0.8;
constexpr double AFTER_ESCAPE = 0.5;
constexpr int kMovedTries = 3;   // right clicks an item that moves under them is given
constexpr std::size_t LAST_NAME_CHARS = 80;

// A first menu entry that would start or pause a download instead of copying.
bool is_download_action(const Text& first_entry) {
    const Text name = host::str_strip(first_entry);
    if (name.find(u"下载") != Text::npos || name.find(u"暂停下载") != Text::npos) return true;
    const Text lower = host::str_lower(name);
    return lower.find(u"download") != Text::npos || lower.find(u"pause") != Text::npos;
}

// The item's Name as text, empty when it has none; none when the item is gone or cannot be read.
std::optional<Text> name_if_present(const Element& item) {
    try {
        if (!detail::exists_now(item)) return std::nullopt;
        return backend().uia().name(item).value_or(Text());
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

// The wait between two checks, cut short once `given_up` is true.
void pause_unless(double seconds, const std::function<bool()>& given_up) {
    if (!given_up) {
        detail::pause(seconds);
        return;
    }
    auto& clock = backend().clock();
    const double end = clock.now() + seconds;
    for (double left = seconds; left > 0 && !given_up(); left = end - clock.now())
        detail::pause(std::min(left, host::SIGNAL_CHECK_SEC));
}

}  // namespace

bool wait_file_transfer_done(const std::optional<Element>& item, const Arg<long long>& max_tries,
                             const Arg<double>& interval, const std::function<bool()>& given_up) {
    if (!item || !*item) return false;
    const long long checks = std::max(1LL, max_tries.get());
    Text last;
    for (long long n = 1; n <= checks; ++n) {
        if (given_up && given_up()) return false;
        auto name = name_if_present(*item);
        if (!name) return false;
        last = *name;
        const Text* marker = nullptr;
        for (const auto& m : file_pending_markers()) {
            if (last.find(m) != Text::npos) {
                marker = &m;
                break;
            }
        }
        if (!marker) {
            if (n > 1) logger().info("文件已传输完成（第 %s 次检查）", {n});
            return true;
        }
        logger().debug("文件仍在传输中（%s），第 %s/%s 次检查，等待 %.1fs",
                       {*marker, n, max_tries.shown(), interval.shown()});
        // the interval is converted only when a sleep is due
        if (n < checks) pause_unless(std::max(0.0, finite(interval.get(), "interval")), given_up);
    }
    logger().warning("文件等待 %s 次后仍未传输完成，跳过保存。最后的消息文本=%r",
                     {max_tries.shown(), host::str_head(last, LAST_NAME_CHARS)});
    return false;
}

bool copy_file_item_via_menu_with_download_guard(const std::optional<Element>& item, const Arg<double>& x_ratio,
                                                 const Arg<double>& y_ratio, const Arg<double>& timeout_sec,
                                                 const Arg<long long>& max_rounds,
                                                 const Arg<double>& download_wait) {
    DownloadGuardSteps nothing_around;
    return copy_file_item_via_menu_with_download_guard(item, x_ratio, y_ratio, timeout_sec, max_rounds, download_wait,
                                                       nothing_around);
}

bool copy_file_item_via_menu_with_download_guard(const std::optional<Element>& item, const Arg<double>& x_ratio,
                                                 const Arg<double>& y_ratio, const Arg<double>& timeout_sec,
                                                 const Arg<long long>& max_rounds,
                                                 const Arg<double>& download_wait, DownloadGuardSteps& steps) {
    if (!item || !*item || !detail::exists_now(*item)) return false;
    const long long rounds = std::max(1LL, max_rounds.get());
    const double xr = detail::side_ratio(x_ratio, "x_ratio");
    const double yr = detail::side_ratio(y_ratio, "y_ratio");
    // The item's place read before each right click; the point follows an item that moved.
    auto aim = [&](platform::Rect& r) {
        try {
            r = detail::rect_of(*item);
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
        return detail::width_of(r) > 0 && detail::height_of(r) > 0;
    };
    platform::Rect r;
    if (!aim(r)) return false;
    platform::Point at = detail::ratio_point(r, xr, yr);
    const long long pid = detail::menu_process(*item, "copy_file_item_via_menu_with_download_guard");
    if (pid == 0) return false;
    const Handle own = deskkit::window_holding(*item);   // the item's pop-out: the right click goes there only

    bool menu_open = false;
    int moved = 0;
    for (long long round = 1; round <= rounds; ++round) {
        if (!steps.round_begins(round) || !aim(r)) return false;
        at = detail::ratio_point(r, xr, yr);
        if (!right_click_into(at.x, at.y, own)) return false;
        detail::pause(FILE_RIGHT_CLICK_SETTLE);
        const auto menu = get_menu_items_near_point(at.x, at.y, PROBE_SEC, pid);
        if (menu.empty()) return false;   // nothing open: no Escape
        if (!detail::item_held_still(*item, r)) {
            // a message arrived before the client took the click: the menu is another item's
            logger().warning("copy_file_item_via_menu_with_download_guard: 右键时消息项移动了，菜单是别的消息的 -> Esc 收菜单");
            try {
                dismiss_menu_guarded(menu, pid);
            } catch (...) {
                host::rethrow_if_interrupt();
            }
            detail::pause(AFTER_ESCAPE);
            if (++moved >= kMovedTries) return false;
            --round;   // not a round of the download wait
            continue;
        }
        const Text first = first_menu_item_name(menu);
        if (first.empty()) return false;  // the menu stays open
        if (!is_download_action(first)) {
            menu_open = true;             // clicked below, in this same menu
            break;
        }
        try {
            dismiss_menu_guarded(menu, pid);   // only to the menu's own window: never a stray key
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        steps.round_ends();
        try {
            detail::pause(AFTER_ESCAPE);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        detail::pause(std::max(0.0, finite(download_wait.get(), "download_wait")));
    }
    if (!menu_open) return false;   // every round showed a download action; the last menu was closed
    steps.before_copy();
    return click_copy_near_point(at.x, at.y, detail::copy_words(), timeout_sec, true, pid);
}

}  // namespace pellix::core::popout_kit
