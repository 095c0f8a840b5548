// The one best text of a message item: its own name, else the best text found in its subtree.
#include <algorithm>
#include <set>

#include "core/message/bubble_text.h"
#include "host/errors.h"
#include "host/pystr.h"

namespace pellix::core::bubble_text {

using platform::backend;
using platform::PatternKind;

namespace {

// Words of the client's own controls, never a message's text.
const Text TRASH[] = {u"更多", u"更多操作", u"复制", u"撤回", u"消息免打扰"};

Text without_line_ends(Text s) {
    while (!s.empty() && (s.back() == u'\r' || s.back() == u'\n')) s.pop_back();
    return s;
}

Text last_char(const Text& s) {
    if (s.empty()) return Text();
    const std::size_t n = s.size();
    const bool pair = n >= 2 && s[n - 1] >= 0xDC00 && s[n - 1] <= 0xDFFF && s[n - 2] >= 0xD800 && s[n - 2] <= 0xDBFF;
    return s.substr(pair ? n - 2 : n - 1);
}

bool is_text_child_type(const Text& type) { return type == u"TextControl" || type == u"DocumentControl"; }

// Depth first from the item, text and document children before the first 12 others, with an
// explicit stack so that no tree can exhaust the C++ stack.
std::vector<Text> walk(const Element& root) {
    auto& uia = backend().uia();
    struct Pending {
        Element element;
        int depth;
    };
    std::vector<Pending> stack{{root, 0}};
    std::vector<Text> out;
    while (!stack.empty()) {
        Pending cur = std::move(stack.back());
        stack.pop_back();
        for (auto& value : node_text_candidates(cur.element)) out.push_back(std::move(value));
        if (cur.depth >= MAX_WALK_DEPTH) continue;

        std::vector<Element> kids;
        try {
            kids = uia.children(cur.element);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        std::vector<Element> order, others;
        for (auto& kid : kids) {
            // Not guarded: a child that vanished ends the extraction with its error.
            if (is_text_child_type(uia.control_type_name(kid).value_or(Text())))
                order.push_back(std::move(kid));
            else if (others.size() < MAX_OTHER_CHILDREN)
                others.push_back(std::move(kid));
        }
        for (auto& other : others) order.push_back(std::move(other));
        for (auto it = order.rbegin(); it != order.rend(); ++it) stack.push_back({std::move(*it), cur.depth + 1});
    }
    return out;
}

}  // namespace

std::vector<Text> node_text_candidates(const Element& n) {
    auto& uia = backend().uia();
    std::vector<Text> out;
    auto take = [&](const platform::Prop<Text>& v) {
        if (v && !v->empty()) out.push_back(*v);
    };
    try {
        take(uia.name(n));
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        if (auto value = uia.pattern(n, PatternKind::Value)) take(uia.value_get(*value));
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        if (auto legacy = uia.pattern(n, PatternKind::LegacyIAccessible)) {
            take(uia.legacy_value(*legacy));
            take(uia.legacy_name(*legacy));
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    try {
        take(uia.help_text(n));
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return out;
}

Text self_text(const Element& node) {
    auto& uia = backend().uia();
    const Text name = uia.name(node).value_or(Text());   // errors pass
    if (!name.empty()) return without_line_ends(name);
    try {
        if (auto legacy = uia.pattern(node, PatternKind::LegacyIAccessible)) {
            const Text legacy_name = uia.legacy_name(*legacy).value_or(Text());
            if (!legacy_name.empty()) return without_line_ends(legacy_name);
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return Text();
}

Text rank_candidates(const std::vector<Text>& values) {
    struct Candidate {
        Text keep;
        std::size_t length;
        bool tail_ws;
    };
    std::vector<Candidate> ranked;
    std::set<Text> seen;
    for (const auto& value : values) {
        Text keep = without_line_ends(value);
        Text norm = host::str_strip(keep);
        if (norm.empty() || std::find(std::begin(TRASH), std::end(TRASH), norm) != std::end(TRASH)) continue;
        if (!seen.insert(norm).second) continue;
        const bool tail_ws = host::str_isspace(last_char(keep));
        ranked.push_back({std::move(keep), host::str_len(norm), tail_ws});
    }
    if (ranked.empty()) return Text();
    std::stable_sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
        if (a.tail_ws != b.tail_ws) return a.tail_ws;
        return a.length > b.length;
    });
    return ranked.front().keep;
}

Text extract_text_deep(const std::optional<Element>& node) {
    if (!node || !*node) return Text();
    Text primary = self_text(*node);
    if (!primary.empty()) return primary;
    return rank_candidates(walk(*node));
}

}  // namespace pellix::core::bubble_text
