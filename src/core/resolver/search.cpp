// Named lookups of the main window's parts that need more than the document: the session list
// (a cheap walk for its known shape first) and the chat search box (a chain of sources from the
// cheapest and least intrusive to the expansion of a collapsed box and Ctrl+F).
#include "core/deskkit/deskkit.h"
#include "core/resolver/resolver.h"
#include "core/resolver/props.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "platform/portable/helpers.h"

namespace pellix::core::resolver {

namespace {

constexpr long SESSION_LIST_CAP = 1000;
constexpr double DEFAULT_SEARCH_BOX_WAIT = 2.5;
constexpr long MAIN_SCAN_CAP = 4000;
constexpr long DESKTOP_SCAN_CAP = 12000;
constexpr double EXPAND_WAIT_FLOOR = 0.3;
constexpr double EXPAND_LOOKUP = 0.3;
constexpr double EXPAND_PAUSE = 0.05;
constexpr double AFTER_CTRL_F = 0.25;
const Text SEARCH_CLASS = u"mmui::XValidatorTextEdit";


// A name that reads as the search box's: "搜索" anywhere, or "search" in any letter case.
bool search_like(const Text& nm) {
    return props::contains(nm, u"搜索") || props::contains(host::str_lower(nm), u"search");
}

// The whole (trimmed) name of the collapsed search button.
bool search_button_name(const Text& trimmed) {
    return trimmed == u"搜索" || host::str_lower(trimmed) == u"search";
}

// int(value or 0) of a numeric property; 0 when it cannot be read.
template <class T>
long long int_prop_or_zero(const Node& n, platform::Prop<T> (platform::Uia::*read)(const Element&)) {
    if (!n) return 0;
    try {
        auto v = (props::uia().*read)(*n);
        return v ? static_cast<long long>(*v) : 0;
    } catch (...) {
        host::rethrow_if_interrupt();
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- session list

Node SelectorResolver::get_session_list(const Node& root) {
    Node main = root ? root : get_main_window();
    if (!main) {
        log_.warning("get_session_list: main_window is None");
        return std::nullopt;
    }
    const std::string key = cache_key(u"SESSION_LIST", main);
    Node cached = cache_get(key);
    if (deskkit::is_alive(cached)) return cached;

    auto is_session_list = [](const Node& n) {
        try {
            if (props::control_type(n) != u"ListControl") return false;
            if (props::class_name(n) != u"mmui::XTableView") return false;
            const Text aid = props::automation_id(n);
            return aid.empty() || aid == u"session_list";
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    };
    Node fast = first_match(main, is_session_list, SESSION_LIST_CAP);
    if (deskkit::is_alive(fast)) {
        cache_put(key, *fast);
        return fast;
    }

    Node r;
    try {
        r = resolve_one(u"SESSION_LIST", main, Object());
    } catch (const SelectorNotFound&) {
        r.reset();
    }
    if (deskkit::is_alive(r)) {
        log_.info("SESSION_LIST 命中：JSON strategy");
        cache_put(key, *r);
        return r;
    }
    log_.error("SESSION_LIST 最终未命中");
    return std::nullopt;
}

// ---------------------------------------------------------------- chat search box

Node SelectorResolver::get_chat_search_box(const Node& root) {
    Node main = root;
    if (!main) main = get_main_window();
    if (!main) main = default_root();
    const std::string key = cache_key(u"CHAT_SEARCH_BOX", main);
    Node cached = cache_get(key);
    if (deskkit::is_alive(cached)) return cached;

    auto found = [&](const Node& hit) {
        cache_put(key, *hit);
        return hit;
    };

    // 1. The document, granted its own wait.
    const double timeout =
        timeouts_.get("chat_search_box", Object::number(DEFAULT_SEARCH_BOX_WAIT)).to_float();
    Node r = wait_for(u"CHAT_SEARCH_BOX", main, timeout, Object());
    if (deskkit::is_alive(r)) return found(r);

    auto pred_edit = [](const Node& n) {
        try {
            if (props::control_type(n) != u"EditControl") return false;
            const Text nm = props::name(n);
            return !nm.empty() && search_like(nm);
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    };
    auto pred_global = [](const Node& n) {
        try {
            if (props::control_type(n) != u"EditControl") return false;
            if (props::class_name(n) != SEARCH_CLASS) return false;
            const Text nm = props::name(n);
            return !nm.empty() && search_like(nm);
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    };

    // 2. The main window, then the whole desktop.
    r = first_match(main, pred_edit, MAIN_SCAN_CAP);
    if (deskkit::is_alive(r)) return found(r);
    r = first_match(default_root(), pred_global, DESKTOP_SCAN_CAP);
    if (deskkit::is_alive(r)) return found(r);

    // 3. A collapsed box: press its "搜索" button.
    r = expand_collapsed_search(main);
    if (deskkit::is_alive(r)) return found(r);

    // 4. Ctrl+F, only once the main window is known to be in front: the keys go to whatever holds
    //    the keyboard focus, and must never reach another program.
    const long long fg_hwnd = int_prop_or_zero(main, &platform::Uia::native_window_handle);
    if (fg_hwnd == 0) {
        log_.warning("CHAT_SEARCH_BOX 兜底：拿不到主窗句柄，跳过 Ctrl+F");
    } else if (!deskkit::bring_to_front_force(static_cast<platform::Handle>(fg_hwnd))) {
        log_.warning(
            "CHAT_SEARCH_BOX 兜底：微信主窗没能提到前台（系统前台限制/机器卡），跳过 Ctrl+F，避免把按键发给别的程序");
    } else {
        try {
            log_.debug("CHAT_SEARCH_BOX 兜底：主窗已在前台，发送 Ctrl+F 激活搜索框");
            platform::helpers::type_keys(u"^f");
            host::interruptible_sleep(AFTER_CTRL_F);
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.warning("CHAT_SEARCH_BOX Ctrl+F 发送异常：%s", {host::exception_value()});
        }
    }
    r = first_match(main, pred_global, MAIN_SCAN_CAP);
    if (deskkit::is_alive(r)) {
        log_.info("CHAT_SEARCH_BOX 命中：Ctrl+F + BFS");
        return found(r);
    }

    log_.error("CHAT_SEARCH_BOX 最终未命中（JSON + BFS + Ctrl+F 全部失败）");
    diagnose_search_box_failure(main);
    return std::nullopt;
}

Node SelectorResolver::expand_collapsed_search(const Node& main, double timeout_sec) {
    const long long want_pid = int_prop_or_zero(main, &platform::Uia::process_id);
    auto pred_search_btn = [want_pid](const Node& n) {
        try {
            if (host::str_strip(props::control_type(n)) != u"ButtonControl") return false;
            if (!search_button_name(host::str_strip(props::name(n)))) return false;
            if (want_pid != 0) {
                // A missing ProcessId (0) is accepted; one whose read fails is not: this button
                // gets pressed, and a wrong one can start a call.
                const auto pid_prop = props::uia().process_id(*n);
                const long long pid = pid_prop ? static_cast<long long>(*pid_prop) : 0;
                if (pid != 0 && pid != want_pid) return false;
            }
            return true;
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    };
    Node btn = first_match(main, pred_search_btn, MAIN_SCAN_CAP);
    if (!deskkit::is_alive(btn)) return std::nullopt;

    log_.info("CHAT_SEARCH_BOX：搜索框处于折叠状态，点击『搜索』按钮展开");
    bool invoked = false;
    try {
        if (auto p = props::uia().pattern(*btn, platform::PatternKind::Invoke)) {
            props::uia().invoke(*p);
            invoked = true;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
        log_.debug("搜索按钮 Invoke 失败，改用 Click: %s", {host::exception_value()});
    }
    if (!invoked) {
        // The real cursor clicks whatever lies at the button: only with the main window in front
        // and nothing over it.
        try {
            deskkit::click_element_in_front(*btn);
        } catch (...) {
            host::rethrow_if_interrupt();
            log_.warning("CHAT_SEARCH_BOX：点击『搜索』按钮失败: %s", {host::exception_value()});
            return std::nullopt;
        }
    }

    const double deadline = props::clock().now() + (timeout_sec > EXPAND_WAIT_FLOOR ? timeout_sec : EXPAND_WAIT_FLOOR);
    while (props::clock().now() < deadline) {
        Node r = wait_for(u"CHAT_SEARCH_BOX", main, EXPAND_LOOKUP, Object());
        if (deskkit::is_alive(r)) {
            log_.info("CHAT_SEARCH_BOX 命中：展开折叠的搜索框后找到输入框");
            return r;
        }
        host::interruptible_sleep(EXPAND_PAUSE);
    }
    log_.warning("CHAT_SEARCH_BOX：点了『搜索』按钮，但 %.1fs 内输入框仍未出现", {timeout_sec});
    return std::nullopt;
}

}  // namespace pellix::core::resolver
