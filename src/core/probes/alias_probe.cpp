// Finding the contact-profile pop-up and reading the nickname it shows.
#include "core/probes/alias_probe.h"

#include <deque>

#include "host/errors.h"
#include "host/exception_text.h"
#include "host/pycall.h"
#include "host/pystr.h"

namespace pellix::core::alias_probe {

namespace {

using platform::backend;

constexpr int CLASS_BUFFER = 256;
constexpr int CONFIRM_LAST_LEVEL = 2;
constexpr std::size_t CONFIRM_CHILDREN = 12;
constexpr std::int64_t DESKTOP_WALK_BUDGET = 300;
constexpr std::int64_t PROFILE_VIEW_BUDGET = 600;
constexpr std::int64_t SEARCH_BUDGET = 2000;
constexpr char16_t LOOSE_NICK_AID[] = u"nickname_button_view";

// ClassName / AutomationId / Name, an absent value as empty text; read errors pass.
Text class_of(const Element& e) { return backend().uia().class_name(e).value_or(Text()); }
Text aid_of(const Element& e) { return backend().uia().automation_id(e).value_or(Text()); }
Text name_of(const Element& e) { return backend().uia().name(e).value_or(Text()); }

std::optional<Text> non_empty(Text t) {
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

const std::vector<FastSpec>& fast_specs() {
    static const std::vector<FastSpec> specs{
        {u"mmui::XView", u"fixed_height_v_view"},
        {u"mmui::ProfileResizeVBoxView", u"fixed_height_v_view.content_v_view"},
        {u"mmui::ContactProfileTopUi", u""},
        {u"mmui::XView", u"right_v_view"},
        {u"mmui::XView", u"right_v_view.nickname_button_view"},
        {NICK_CLASS, NICK_AID},
    };
    return specs;
}

// ---------------------------------------------------------------- windows of one process
std::vector<Handle> enum_top_windows_by_pid(std::int64_t pid) {
    auto& windows = backend().windows();
    std::vector<Handle> out;
    for (Handle h : windows.enum_windows()) {   // an error of the enumeration passes
        try {
            if (!windows.is_window_visible(h)) continue;
            if (static_cast<std::int64_t>(windows.window_thread_process_id(h).pid) == pid) out.push_back(h);
        } catch (...) {
            host::rethrow_if_interrupt();   // a window whose process cannot be read is skipped
        }
    }
    return out;
}

bool looks_profile_popup_hwnd(Handle hwnd) {
    try {
        Text cls;
        try {
            cls = backend().windows().window_class(hwnd, CLASS_BUFFER);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        if (cls != WEIXIN_POP_CLASS_MAIN && cls.rfind(WEIXIN_POP_CLASS_ALT_PREFIX, 0) != 0) return false;
        auto& uia = backend().uia();
        auto root = uia.element_from_handle(hwnd);
        if (!root) return false;
        std::vector<Element> level{*root};
        for (int depth = 0; !level.empty() && depth <= CONFIRM_LAST_LEVEL; ++depth) {
            std::vector<Element> next;
            for (const auto& node : level) {
                try {
                    const Text node_cls = class_of(node);
                    const Text aid = aid_of(node);   // both read before either is compared
                    if (node_cls == PROFILE_CLASS || aid == NICK_AID) return true;
                    auto kids = uia.children(node);
                    if (kids.size() > CONFIRM_CHILDREN) kids.resize(CONFIRM_CHILDREN);
                    next.insert(next.end(), kids.begin(), kids.end());
                } catch (...) {
                    host::rethrow_if_interrupt();   // the node and its subtree are skipped
                }
            }
            level = std::move(next);
        }
        return false;
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

Handle popup_hwnd_quick_by_pid(std::int64_t pid) {
    for (Handle h : enum_top_windows_by_pid(pid))
        if (looks_profile_popup_hwnd(h)) return h;
    return 0;
}

// ---------------------------------------------------------------- the profile view
std::vector<Element> children(const std::optional<Element>& ctrl) {
    if (!ctrl) return {};
    try {
        return backend().uia().children(*ctrl);
    } catch (...) {
        host::rethrow_if_interrupt();
        return {};
    }
}

std::optional<Element> find_contact_profile_view(const std::optional<Element>& pop_root) {
    if (!pop_root) return std::nullopt;
    std::deque<Element> queue{*pop_root};
    for (std::int64_t count = 0; !queue.empty() && count < PROFILE_VIEW_BUDGET; ++count) {
        Element node = queue.front();
        queue.pop_front();
        if (class_of(node) == PROFILE_CLASS) return node;
        for (auto& c : children(node)) queue.push_back(std::move(c));
    }
    return std::nullopt;
}

std::optional<Text> resolve_nick_fast(const std::optional<Element>& profile_root) {
    if (!profile_root) return std::nullopt;
    Element cur = *profile_root;
    for (const auto& spec : fast_specs()) {
        std::optional<Element> match;
        for (const auto& child : children(cur)) {
            if (class_of(child) != spec.class_name) continue;
            if (!spec.automation_id.empty() && aid_of(child) != spec.automation_id) continue;
            match = child;
            break;
        }
        if (!match) return std::nullopt;
        cur = *match;
    }
    return non_empty(host::str_strip(name_of(cur)));
}

std::optional<Text> resolve_nick_by_search(const std::optional<Element>& profile_root) {
    if (!profile_root) return std::nullopt;
    {
        // exact: the first element of the nickname's class and id ends the search, blank or not
        std::deque<Element> queue{*profile_root};
        for (std::int64_t count = 0; !queue.empty() && count < SEARCH_BUDGET; ++count) {
            Element node = queue.front();
            queue.pop_front();
            if (class_of(node) == NICK_CLASS && aid_of(node) == NICK_AID)
                return non_empty(host::str_strip(name_of(node)));
            for (auto& c : children(node)) queue.push_back(std::move(c));
        }
    }
    // loose: an id that holds "nickname_button_view" and a name that is not blank
    std::deque<Element> queue{*profile_root};
    for (std::int64_t count = 0; !queue.empty() && count < SEARCH_BUDGET; ++count) {
        Element node = queue.front();
        queue.pop_front();
        if (class_of(node) == NICK_CLASS && aid_of(node).find(LOOSE_NICK_AID) != Text::npos) {
            if (auto name = non_empty(host::str_strip(name_of(node)))) return name;
        }
        for (auto& c : children(node)) queue.push_back(std::move(c));
    }
    return std::nullopt;
}

std::optional<Text> read_nickname_from_popup_hwnd(Handle popup_hwnd) {
    try {
        auto pop = backend().uia().element_from_handle(popup_hwnd);
        if (!pop) return std::nullopt;
        auto view = find_contact_profile_view(pop);
        if (!view) return std::nullopt;
        if (auto nick = resolve_nick_fast(view)) return nick;
        return resolve_nick_by_search(view);
    } catch (...) {
        host::rethrow_if_interrupt();
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- through an owner object
host::Object find_profile_popup(const host::Object& owner) {
    auto children_of = [&](const host::Object& node) {
        return host::call_method(owner, "_children", {node.value()}).elements();
    };
    auto looks = [&](const host::Object& node) {
        return host::call_method(owner, "_looks_profile_popup", {node.value()}).truthy();
    };
    const host::Object root = host::object_of(host::element_value(backend().uia().desktop_root()));
    for (const auto& top : children_of(root))
        if (looks(top)) return top;
    std::deque<host::Object> queue{root};
    for (std::int64_t count = 0; !queue.empty() && count < DESKTOP_WALK_BUDGET; ++count) {
        host::Object node = queue.front();
        queue.pop_front();
        if (looks(node)) return node;
        for (auto& c : children_of(node)) queue.push_back(std::move(c));
    }
    return host::Object();
}

host::Object get_nickname_noctx(const host::Object& owner) {
    try {
        host::Object pop = host::call_method(owner, "_find_profile_popup", {});
        if (pop.is_none()) return host::Object();
        host::Object view = host::call_method(owner, "_find_contact_profile_view", {pop.value()});
        if (view.is_none()) return host::Object();
        host::Object nick = host::call_method(owner, "_resolve_nick_fast", {view.value()});
        if (nick.truthy()) return nick;
        return host::call_method(owner, "_resolve_nick_by_search", {view.value()});
    } catch (...) {
        host::rethrow_if_interrupt();
        host::print_exception_report();
        return host::Object();
    }
}

host::Object get_nickname(const host::Object& owner) {
    try {
        platform::UiaThreadScope uia_for_this_thread;
        return host::call_method(owner, "get_nickname_noctx", {});
    } catch (...) {
        host::rethrow_if_interrupt();
        host::print_exception_report();
        return host::Object();
    }
}

}  // namespace pellix::core::alias_probe
