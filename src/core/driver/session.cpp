// The main window's session list and its rows: the list from the resolver, one chat's row by its
// title, the double click that opens a row's chat in a pop-out, and the double click posted where
// the first row stands.
#include "core/driver/driver.h"
#include "core/input/click_target.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

const Text kSessionPrefix = u"session_item_";
constexpr int kDirectSearchDepth = 4;
constexpr double kDirectSearchInterval = 0.1;

bool exists_now(const std::optional<Element>& e) { return e && platform::helpers::exists(*e, 0, 0); }

// How a scanned row matched the title, best first.
enum class RowMatch { None, ExactId, EqualName, FuzzyId, NamePrefix, NameContains };

}  // namespace

std::optional<Text> session_row_title(const Text& automation_id) {
    if (automation_id.size() <= kSessionPrefix.size() ||
        automation_id.compare(0, kSessionPrefix.size(), kSessionPrefix) != 0)
        return std::nullopt;
    return automation_id.substr(kSessionPrefix.size());
}

std::optional<Element> WeChatDriver::get_session_list() const {
    // Within an operation, under the main window it keeps rather than the window found again.
    auto lst = resolver_->get_session_list(kept_main());
    if (exists_now(lst)) return lst;
    auto main = resolver_->find_one(u"MAIN_WINDOW", std::nullopt, no_placeholders());
    if (!main) return std::nullopt;
    lst = resolver_->find_one(u"SESSION_LIST", main, no_placeholders());
    if (!lst) return std::nullopt;
    return exists_now(lst) ? lst : std::nullopt;
}

std::optional<Element> WeChatDriver::find_session_item(const Text& title, bool fuzzy, double timeout_sec,
                                                       double max_scan) const {
    if (title.empty()) return std::nullopt;
    const Text key = host::str_strip(kSessionPrefix + title);
    auto lst = get_session_list();
    if (!lst) return std::nullopt;
    auto& uia = platform::backend().uia();

    try {
        platform::helpers::Finder direct;
        direct.scope = lst;
        direct.condition.control_type = Text(u"ListItemControl");
        direct.condition.automation_id = key;
        direct.max_depth = kDirectSearchDepth;
        if (direct.exists(timeout_sec, kDirectSearchInterval)) {
            if (auto item = direct.element()) return item;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }

    std::vector<Element> rows;
    try {
        rows = uia.children(*lst);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    // The chat's own row (exact AutomationId), then a row named like the chat, ignoring case, win
    // over the tolerant matches wherever they stand: "Li" must not open "Lily" listed above it.
    // Among the tolerant matches the first row in list order wins.
    const Text title_lower = host::str_lower(title);
    RowMatch best = RowMatch::None;
    std::optional<Element> best_row;
    Text best_text;
    double index = 0;
    for (const Element& row : rows) {
        if (index >= max_scan) break;
        index += 1;
        try {
            const Text aid = host::str_strip(uia.automation_id(row).value_or(Text()));
            const Text name = host::str_strip(uia.name(row).value_or(Text()));
            if (aid == key) {
                log_.debug("find_session_item: 遍历命中 AutomationId -> %s", {aid});
                return row;
            }
            if (best == RowMatch::EqualName) continue;
            const Text name_lower = host::str_lower(name);
            RowMatch m = RowMatch::None;
            if (!name.empty() && name_lower == title_lower) {
                m = RowMatch::EqualName;
            } else if (best != RowMatch::None) {
                continue;   // a tolerant match is already held
            } else if (fuzzy && aid.compare(0, kSessionPrefix.size(), kSessionPrefix) == 0 &&
                       aid.find(title, kSessionPrefix.size()) != Text::npos) {
                m = RowMatch::FuzzyId;
            } else if (!name.empty() && name_lower.compare(0, title_lower.size(), title_lower) == 0) {
                m = RowMatch::NamePrefix;
            } else if (!name.empty() && fuzzy && name_lower.find(title_lower) != Text::npos) {
                m = RowMatch::NameContains;
            }
            if (m == RowMatch::None) continue;
            best = m;
            best_row = row;
            best_text = m == RowMatch::FuzzyId ? aid : name;
        } catch (...) {
            host::rethrow_if_interrupt();   // this row is skipped
        }
    }
    if (best == RowMatch::FuzzyId) {
        log_.debug("find_session_item: 模糊命中 AutomationId -> %s", {best_text});
        return best_row;
    }
    if (best != RowMatch::None) {
        log_.debug("find_session_item: 兜底命中 Name -> %s", {best_text});
        return best_row;
    }
    log_.debug("find_session_item: 未找到会话项 -> %s", {title});
    return std::nullopt;
}

bool WeChatDriver::activate_session_item(const std::optional<Element>& item, std::optional<Handle> hwnd) const {
    if (!exists_now(item)) return false;
    // Sent with a bound per message (typepost), so a hung client cannot hold the caller.
    return typepost::_mouse_double_click_center(item, hwnd);
}

bool WeChatDriver::double_click_first_session_by_offset() const {
    const Handle h = hwnd();
    if (h == 0) {
        log_.warning("双击失败：主窗口句柄不存在");
        return false;
    }
    auto& windows = platform::backend().windows();
    try {
        // Without a rectangle the handle names no window: nothing to click.
        auto r = windows.window_rect(h);
        if (!r) throw platform::PlatformError("GetWindowRect", 0, "GetWindowRect 失败");
        const double w = static_cast<double>(r->right) - r->left;
        const double height = static_cast<double>(r->bottom) - r->top;
        // A conversion that fails would put the clicks elsewhere: none then. A mirrored (right-to-left)
        // window counts its client x from its right edge, leftward: the offset goes that way.
        const auto origin = platform::helpers::client_origin(platform::backend(), h);
        if (!origin) throw platform::PlatformError("ClientToScreen", 0, "ClientToScreen 失败");
        const platform::Point screen{truncated_coordinate(origin->at.x + origin->x_step * w * FIRST_SESSION_OFFX),
                                     truncated_coordinate(origin->at.y + height * FIRST_SESSION_OFFY)};
        const auto client = click_target::client_point(h, screen);
        if (!client) throw platform::PlatformError("ScreenToClient", 0, "ScreenToClient 失败");
        pause(0.06);
        const platform::LParam lp = mouse_lparam(client->x, client->y);
        // made only when all four posts went
        int posted = 0;
        posted += windows.post_message(h, WM_LBUTTONDOWN, MK_LBUTTON, lp) ? 1 : 0;
        pause(0.02);
        posted += windows.post_message(h, WM_LBUTTONUP, 0, lp) ? 1 : 0;
        pause(0.05);
        posted += windows.post_message(h, WM_LBUTTONDOWN, MK_LBUTTON, lp) ? 1 : 0;
        pause(0.02);
        posted += windows.post_message(h, WM_LBUTTONUP, 0, lp) ? 1 : 0;
        pause(0.08);
        if (posted < 4) {
            log_.warning("双击失败：4 个鼠标消息只投递出去 %s 个", {posted});
            return false;
        }
        log_.debug("双击成功");
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.warning("双击失败：%s", {host::exception_value()});
        return false;
    }
}

}  // namespace pellix::core::driver
