// Lookups of logical names: the lookup cache keyed by logical name and root window, liveness of
// cached entries, waiting, and the getters of the main window, chat input and send button.
#include <algorithm>
#include <iterator>

#include "core/deskkit/deskkit.h"
#include "core/deskkit/window_cache.h"
#include "core/resolver/resolver.h"
#include "core/resolver/props.h"
#include "host/errors.h"
#include "host/sleep.h"

namespace pellix::core::resolver {

namespace {

constexpr double MIN_WAIT = 0.05;
constexpr double WAIT_PAUSE = 0.05;

std::string utf8(const Text& t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char32_t c = t[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        }
        // A lone surrogate keeps its own (generalised UTF-8) bytes so that keys stay distinct.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The window handle a key was made with (the number after its last "::"); 0 for none.
platform::Handle key_window(const std::string& key) {
    const auto at = key.rfind("::");
    if (at == std::string::npos) return 0;
    try {
        return static_cast<platform::Handle>(std::stoull(key.substr(at + 2)));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::string SelectorResolver::cache_key(const Text& logical_name, const Node& root) const {
    platform::Handle hwnd = 0;
    if (root) {
        try {
            auto h = props::uia().native_window_handle(*root);
            hwnd = h ? *h : 0;
        } catch (...) {
            host::rethrow_if_interrupt();
            hwnd = 0;
        }
    }
    return utf8(logical_name) + "::" + std::to_string(hwnd);
}

void SelectorResolver::clear_cache() {
    std::lock_guard<std::mutex> lock(cache_mu_);
    cache_.clear();
}

std::optional<Element> SelectorResolver::cache_get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(cache_mu_);
    for (const auto& [k, e] : cache_)
        if (k == key) return e;
    return std::nullopt;
}

// A new key first drops the entries of windows gone (each main window that came back from the tray
// has a new handle), so the cache holds the windows that exist, not every one ever looked into. An
// entry whose element still answers stays (the desktop root, which is no window of its own).
void SelectorResolver::cache_put(const std::string& key, const Element& e) {
    std::vector<std::pair<std::string, Element>> others;
    {
        std::lock_guard<std::mutex> lock(cache_mu_);
        for (auto& [k, old] : cache_) {
            if (k == key) {
                old = e;
                return;
            }
            const platform::Handle h = key_window(k);
            if (h != 0 && h != key_window(key)) others.emplace_back(k, old);
        }
    }
    std::vector<std::string> gone;
    for (const auto& [k, old] : others)
        if (!deskkit::may_be_window(key_window(k)) && !deskkit::is_alive(old)) gone.push_back(k);
    others.clear();
    std::vector<std::pair<std::string, Element>> dropped;   // released after the lock
    std::lock_guard<std::mutex> lock(cache_mu_);
    auto it = std::stable_partition(cache_.begin(), cache_.end(), [&](const auto& kv) {
        return std::find(gone.begin(), gone.end(), kv.first) == gone.end();
    });
    std::move(it, cache_.end(), std::back_inserter(dropped));
    cache_.erase(it, cache_.end());
    for (auto& [k, old] : cache_) {
        if (k == key) {   // stored meanwhile by another lookup
            old = e;
            return;
        }
    }
    cache_.emplace_back(key, e);
}

std::vector<std::pair<std::string, Element>> SelectorResolver::cache_snapshot() const {
    std::lock_guard<std::mutex> lock(cache_mu_);
    return cache_;
}

Node SelectorResolver::cached(const Text& logical_name, const Node& root) const {
    Node hit = cache_get(cache_key(logical_name, root ? root : Node(default_root())));
    return deskkit::is_alive(hit) ? hit : std::nullopt;
}

Node SelectorResolver::resolve_one(const Text& logical_name, const Node& root, const Object& vars) {
    return lookup(logical_name, root, vars, false);
}

Node SelectorResolver::resolve_one_asked(const Text& logical_name, const Node& root, const Object& vars) {
    return lookup(logical_name, root, vars, true);
}

std::optional<platform::Condition> SelectorResolver::exact_condition(const Object& s) const {
    if (s.get("by").as_text() != std::optional<Text>(u"control") || !text_list(s.get("name_in")).empty)
        return std::nullopt;
    const Expect expect = expect_of(s);
    platform::Condition c;
    bool any = false;
    // a condition that is not a text equals no property: the walk finds nothing either
    auto take = [&](const std::optional<Want>& want, std::optional<Text>& into) {
        if (!want) return true;
        if (!want->text) return false;
        into = want->text;
        any = true;
        return true;
    };
    if (!take(expect.control_type, c.control_type) || !take(expect.class_name, c.class_name) ||
        !take(expect.automation_id, c.automation_id) || !take(expect.name, c.name) || !any)
        return std::nullopt;
    return c;
}

Node SelectorResolver::lookup(const Text& logical_name, const Node& root, const Object& vars, bool ask_first) {
    const Node base = root ? root : Node(default_root());
    const std::string key = cache_key(logical_name, base);
    // A live cached element is handed out without building or running the chain.
    Node cached = cache_get(key);
    if (deskkit::is_alive(cached)) return cached;

    Object chain;
    try {
        chain = get(logical_name, vars);
    } catch (const SelectorNotFound&) {
        return std::nullopt;
    }
    const std::vector<Object> strategies = chain.elements();
    if (ask_first && base) {
        const auto cond = strategies.empty() ? std::nullopt : exact_condition(strategies.front());
        if (cond) {
            Node asked;
            try {
                asked = props::uia().find_first(*base, *cond, std::nullopt);
            } catch (...) {
                host::rethrow_if_interrupt();   // the chain searches as ever
            }
            if (deskkit::is_alive(asked)) {
                cache_put(key, *asked);
                return asked;
            }
        }
    }
    Node hit;
    for (const Object& s : strategies) {
        Node r = exec_strategy(s, base);
        if (deskkit::is_alive(r)) {
            hit = r;
            break;
        }
    }
    // A hit that died between the two tests is returned but not stored.
    if (hit && deskkit::is_alive(hit)) cache_put(key, *hit);
    return hit;
}

std::vector<Node> SelectorResolver::resolve_all(const Text& logical_name, const Node& root,
                                                const Object& vars) const {
    Object chain;
    try {
        chain = get(logical_name, vars);
    } catch (const SelectorNotFound&) {
        return {};
    }
    const Node base = root ? root : Node(default_root());
    for (const Object& s : chain.elements()) {
        auto found = exec_strategy_all(s, base);
        if (!found.empty()) return found;
    }
    return {};
}

Node SelectorResolver::wait_for(const Text& logical_name, const Node& root, double timeout,
                                const Object& vars) {
    const double deadline = props::clock().now() + (timeout > MIN_WAIT ? timeout : MIN_WAIT);
    while (props::clock().now() < deadline) {
        Node r = resolve_one(logical_name, root, vars);
        if (deskkit::is_alive(r)) return r;
        host::interruptible_sleep(WAIT_PAUSE);
    }
    return std::nullopt;
}

Node SelectorResolver::get_main_window() { return resolve_one(u"MAIN_WINDOW", std::nullopt, Object()); }

Node SelectorResolver::get_chat_input(const Node& root) {
    Node main = root ? root : get_main_window();
    if (!main) return std::nullopt;
    return resolve_one(u"CHAT_INPUT", main, Object());
}

Node SelectorResolver::get_send_button(const Node& root) {
    Node main = root ? root : get_main_window();
    if (!main) return std::nullopt;
    return resolve_one(u"SEND_BUTTON", main, Object());
}

}  // namespace pellix::core::resolver
