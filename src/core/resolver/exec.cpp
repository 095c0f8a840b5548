// Running one strategy of the selector document against the client's UI tree.
#include "core/deskkit/deskkit.h"
#include "core/resolver/resolver.h"
#include "core/resolver/props.h"
#include "host/errors.h"
#include "host/pyre.h"
#include "host/pystr.h"
#include "host/sleep.h"

namespace pellix::core::resolver {

namespace {

constexpr double DEFAULT_BUDGET = 0.6;
constexpr double MIN_BUDGET = 0.05;
constexpr double PASS_PAUSE = 0.03;
constexpr long WINDOW_CAP = 18000;
constexpr long CONTROL_CAP = 8000;
constexpr long ANCHOR_CAP = 6000;
constexpr long NEAR_CAP = 2500;
constexpr long HOP_CAP = 2500;
constexpr long LIST_ITEM_CAP = 6000;
constexpr long ALL_CAP = 12000;


// max() as the host computes it: the first argument unless the second is greater.
double host_max(double a, double b) { return b > a ? b : a; }

// Polls `pass` until it hits or the deadline (tested before each pass) has passed.
template <class Pass>
Node poll(double deadline, Pass&& pass) {
    while (props::clock().now() < deadline) {
        if (auto hit = pass()) return *hit;
        host::interruptible_sleep(PASS_PAUSE);
    }
    return std::nullopt;
}

}  // namespace

Want want_of(const Object& v) {
    Want w;
    w.active = v.truthy();
    w.none = v.is_none();
    w.text = v.as_text();
    return w;
}

TextList text_list(const Object& v) {
    TextList out;
    if (!v.truthy()) return out;
    out.empty = false;
    if (auto t = v.as_text()) {
        out.items.push_back(*t);   // one text is one entry, not a list of its characters
        return out;
    }
    for (const Object& item : v.elements()) out.items.push_back(item.as_text());
    return out;
}

bool SelectorResolver::name_in_ok(const Node& node, const TextList& arr) {
    if (arr.empty) return true;
    const Text nm = props::name(node);
    for (const auto& item : arr.items) {
        if (!item) host::throw_type_error("'in <string>' requires string as left operand");
        if (props::contains(nm, *item)) return true;
    }
    return false;
}

bool SelectorResolver::match_attrs(const Node& node, const Expect& expect) {
    try {
        // The first three compare the property as it is (an absent one equals only none); the
        // Name reads as the empty text when absent.
        auto exact = [&](const std::optional<Want>& want, platform::Prop<Text> (platform::Uia::*read)(const Element&)) {
            if (!want) return true;
            if (!node) return want->equals(Text());
            auto v = (props::uia().*read)(*node);
            if (!v) return want->none;
            return want->equals(*v);
        };
        if (!exact(expect.control_type, &platform::Uia::control_type_name)) return false;
        if (!exact(expect.class_name, &platform::Uia::class_name)) return false;
        if (!exact(expect.automation_id, &platform::Uia::automation_id)) return false;
        if (expect.name && !expect.name->equals(props::name(node))) return false;
        return true;
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

Expect SelectorResolver::expect_from_map(const Object& expect) {
    Expect e;
    auto entry = [&](const char* key) -> std::optional<Want> {
        if (!expect.contains(key)) return std::nullopt;
        return want_of(expect.get(key));
    };
    e.control_type = entry("ControlTypeName");
    e.class_name = entry("ClassName");
    e.automation_id = entry("AutomationId");
    e.name = entry("Name");
    return e;
}

Expect SelectorResolver::expect_of(const Object& s) const {
    // Only values that test true set a condition.
    Expect e;
    auto cond = [](const Object& v) -> std::optional<Want> {
        Want w = want_of(v);
        if (!w.active) return std::nullopt;
        return w;
    };
    e.control_type = cond(norm_type(s.get("control_type", Object::text(u""))));
    e.class_name = cond(s.get("class_name"));
    e.automation_id = cond(s.get("automation_id"));
    e.name = cond(s.get("name"));
    return e;
}

bool SelectorResolver::extra_name_filter(const Text& name, const Object& s) {
    Object expected = s.get("name");
    Object list = s.get("name_in");
    Object pattern = s.get("name_regex");
    if (!expected.is_none()) {
        auto t = expected.as_text();
        if (!t || *t != name) return false;
    }
    TextList entries = text_list(list);
    if (!entries.empty) {
        bool found = false;
        for (const auto& item : entries.items)
            if (item && *item == name) found = true;
        if (!found) return false;
    }
    if (!pattern.truthy()) return true;
    try {
        return host::Regex::compile(pattern).search(name);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;   // not a valid pattern: no match
    }
}

Node SelectorResolver::exec_strategy(const Object& s, const Node& main) const {
    Object kind = s.get("by");
    const double budget = s.get("timeout", Object::number(DEFAULT_BUDGET)).to_float();
    const double deadline = props::clock().now() + host_max(budget, MIN_BUDGET);
    auto k = kind.as_text();
    if (!k) return std::nullopt;
    if (*k == u"window") return exec_window(s, deadline);
    if (*k == u"control") return exec_control(s, main, deadline);
    if (*k == u"near_text") return exec_near_text(s, main, deadline);
    if (*k == u"path") return exec_path(s, main);
    if (*k == u"list_item") return exec_list_item(s, main, deadline);
    return std::nullopt;
}

Node SelectorResolver::exec_window(const Object& s, double deadline) const {
    const Want cls = want_of(s.get("class_name"));
    const TextList name_in = text_list(s.get("name_in"));
    return poll(deadline, [&]() -> std::optional<Node> {
        // Windows are always searched from the desktop root, taken anew for each pass.
        Walk walk(default_root(), WINDOW_CAP);
        while (auto n = walk.next()) {
            if (props::control_type(*n) != u"WindowControl") continue;
            if (cls.active && !cls.equals(props::class_name(*n))) continue;
            if (!name_in_ok(*n, name_in)) continue;
            return *n;
        }
        return std::nullopt;
    });
}

Node SelectorResolver::exec_control(const Object& s, const Node& main, double deadline) const {
    const Expect expect = expect_of(s);
    const TextList name_in = text_list(s.get("name_in"));
    return poll(deadline, [&]() -> std::optional<Node> {
        Walk walk(main, CONTROL_CAP);
        while (auto n = walk.next())
            if (match_attrs(*n, expect) && name_in_ok(*n, name_in)) return *n;
        return std::nullopt;
    });
}

Node SelectorResolver::exec_near_text(const Object& s, const Node& main, double deadline) const {
    const TextList anchor_in = text_list(s.get("anchor_in"));
    const Want target = want_of(norm_type(s.get("control_type", Object::text(u""))));
    return poll(deadline, [&]() -> std::optional<Node> {
        std::vector<Element> anchors;
        Walk walk(main, ANCHOR_CAP);
        while (auto n = walk.next())
            if (props::control_type(*n) == u"TextControl" && name_in_ok(*n, anchor_in)) anchors.push_back(**n);
        for (const Element& anchor : anchors) {
            // Nearness: the anchor's siblings first, then the walk from its grandparent.
            std::optional<Element> parent = props::uia().parent(anchor);
            for (const Element& c : children_safe(parent))
                if (target.hits(props::control_type(c))) return Node(c);
            std::optional<Element> grandparent;
            if (parent) grandparent = props::uia().parent(*parent);
            Node base = grandparent ? grandparent : parent ? parent : main;
            Walk near(base, NEAR_CAP);
            while (auto n = near.next())
                if (target.hits(props::control_type(*n))) return *n;
        }
        return std::nullopt;
    });
}

Node SelectorResolver::exec_path(const Object& s, const Node& main) const {
    Node cur = main;
    // Only an absent `path` means no hops; any value that is not a sequence of maps (null
    // included) is a document fault that reaches the caller.
    for (const Object& hop : s.get("path", Object::list({})).elements()) {
        const Expect expect = expect_of(hop);
        std::optional<Node> found;
        Walk walk(cur, HOP_CAP);
        while (auto n = walk.next()) {
            if (match_attrs(*n, expect)) {
                found = *n;
                break;
            }
        }
        if (!found) return std::nullopt;
        cur = *found;
    }
    if (cur) {
        const Text nm = host::str_strip(props::name(cur));
        if (!extra_name_filter(nm, s)) return std::nullopt;
    }
    if (deskkit::is_alive(cur)) return cur;
    return std::nullopt;
}

Node SelectorResolver::exec_list_item(const Object& s, const Node& main, double deadline) const {
    const Want target = want_of(norm_type(s.get("control_type", Object::text(u"ListItem"))));
    const Want name = want_of(s.get("name"));
    // Compiled once per call, before the first pass; a faulty pattern raises here.
    Object name_regex = s.get("name_regex");
    Object child_regex = s.get("child_text_regex");
    std::optional<host::Regex> name_pat, child_pat;
    if (name_regex.truthy()) name_pat = host::Regex::compile(name_regex);
    if (child_regex.truthy()) child_pat = host::Regex::compile(child_regex);

    auto hit = [&](const Node& n) {
        if (!target.hits(props::control_type(n))) return false;
        const Text nm = props::name(n);
        if (name.active && name.equals(nm)) return true;
        if (name_pat && name_pat->match(nm)) return true;
        if (!child_pat) return false;
        for (const Element& c : children_safe(n))
            if (props::control_type(c) == u"TextControl" && child_pat->match(props::name(c))) return true;
        return false;
    };
    return poll(deadline, [&]() -> std::optional<Node> {
        Walk walk(main, LIST_ITEM_CAP);
        while (auto n = walk.next())
            if (hit(*n)) return *n;
        return std::nullopt;
    });
}

std::vector<Node> SelectorResolver::exec_strategy_all(const Object& s, const Node& main) const {
    auto k = s.get("by").as_text();
    if (k && *k == u"control") {
        const Expect expect = expect_of(s);
        const TextList name_in = text_list(s.get("name_in"));
        std::vector<Node> out;
        Walk walk(main, ALL_CAP);
        while (auto n = walk.next())
            if (match_attrs(*n, expect) && name_in_ok(*n, name_in)) out.push_back(*n);
        return out;
    }
    if (k && *k == u"path") {
        Node r = exec_strategy(s, main);
        if (r) return {r};
        return {};
    }
    return {};
}

}  // namespace pellix::core::resolver
