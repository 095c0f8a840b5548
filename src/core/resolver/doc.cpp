// Loading the selector document, building a logical name's strategy chain with placeholder
// substitution, control-type names and the version test.
#include <string>

#include "core/resolver/resolver.h"
#include "core/resolver/props.h"
#include "host/errors.h"
#include "host/pyjson.h"
#include "host/pyre.h"
#include "host/pystr.h"

namespace pellix::core::resolver {

namespace {

constexpr const char* DEFAULT_PACKAGE = "pellix.infra.uia.selectors";
constexpr const char* DEFAULT_RESOURCE = "wechat_4_1_plus.json";
constexpr const char* DEFAULT_LOAD_FAILURE =
    "无法加载内置选择器 JSON：pellix/infra/uia/selectors/wechat_4_1_plus.json";
constexpr double UNKNOWN_TIMEOUT = 1.5;   // "@timeouts.<key>" without such a key

}  // namespace

SelectorResolver::SelectorResolver(const Object& data, const Object& path) {
    if (!data.is_none()) {
        doc_ = data;   // used in place, whatever it holds
    } else if (path.truthy()) {
        doc_ = host::json_load_path(path);
    } else {
        doc_ = host::json_load_resource(DEFAULT_PACKAGE, DEFAULT_RESOURCE, DEFAULT_LOAD_FAILURE);
    }
    // Lookups with a default: a document (or globals) that is not a map fails here, as in the host.
    globals_ = doc_.get("globals", Object::dict({}));
    selectors_ = doc_.get("selectors", Object::dict({}));
    range_ = doc_.get("version_range", Object::text(u">=4.1"));
    locale_ = globals_.get("locale_names", Object::dict({}));
    timeouts_ = globals_.get("timeouts", Object::dict({}));
}

const std::vector<std::pair<Text, Text>>& SelectorResolver::ctype_map() {
    static const std::vector<std::pair<Text, Text>> map = {
        {u"Window", u"WindowControl"}, {u"Group", u"GroupControl"},     {u"Edit", u"EditControl"},
        {u"Button", u"ButtonControl"}, {u"List", u"ListControl"},       {u"ListItem", u"ListItemControl"},
        {u"Pane", u"PaneControl"},     {u"Text", u"TextControl"},       {u"ToolBar", u"ToolBarControl"},
    };
    return map;
}

Text SelectorResolver::norm_type_text(const Text& t) {
    for (const auto& [short_name, full] : ctype_map())
        if (short_name == t) return full;
    return t;
}

Object SelectorResolver::norm_type(const Object& t) {
    auto text = t.as_text();
    if (!text) return t;
    for (const auto& [short_name, full] : ctype_map())
        if (short_name == *text) return Object::text(full);
    return t;
}

Object SelectorResolver::get(const Text& logical_name, const Object& vars) const {
    Object entry = selectors_.get(Object::text(logical_name));
    if (!entry.truthy()) throw SelectorNotFound(logical_name);
    Object strategies = entry.get("strategies", Object::list({}));
    // The whole chain is built before any strategy runs: one faulty strategy fails the lookup.
    std::vector<Object> chain;
    for (const Object& s : strategies.elements()) chain.push_back(build_strategy(s, vars));
    return Object::list(chain);
}

Object SelectorResolver::build_strategy(const Object& s, const Object& vars) const {
    std::vector<std::pair<Object, Object>> out;
    bool has_by = false;
    std::size_t timeout_at = 0;
    bool has_timeout = false;
    for (const auto& [key, value] : s.items()) {
        auto k = key.as_text();
        if (k && *k == u"by") has_by = true;
        if (k && *k == u"timeout") {
            has_timeout = true;
            timeout_at = out.size();
        }
        out.emplace_back(key, subst(value, vars));
    }
    if (!has_by) throw StrategyBuildError(u"strategy missing 'by': " + s.repr());
    if (has_timeout) out[timeout_at].second = Object::number(out[timeout_at].second.to_float());
    return Object::dict(out);
}

Object SelectorResolver::subst(const Object& v, const Object& vars) const {
    if (auto text = v.as_text()) return subst_text(*text, vars);
    if (v.is_list()) {
        std::vector<Object> out;
        for (const Object& item : v.elements()) out.push_back(subst(item, vars));
        return Object::list(out);
    }
    if (v.is_dict()) {
        std::vector<std::pair<Object, Object>> out;
        for (const auto& [key, value] : v.items()) out.emplace_back(key, subst(value, vars));
        return Object::dict(out);
    }
    return v;
}

Object SelectorResolver::subst_text(const Text& s, const Object& vars) const {
    // Only a missing variable keeps the text as written; other format faults fail the build.
    auto formatted = host::str_format_named(s, vars);
    const Text text = formatted ? *formatted : s;
    if (!props::starts_with(text, u"@")) return Object::text(text);
    if (props::starts_with(text, u"@timeouts.")) {
        Text key = text.substr(text.find(u'.') + 1);
        return Object::number(timeouts_.get(Object::text(key), Object::number(UNKNOWN_TIMEOUT)).to_float());
    }
    Object value = locale_.get(Object::text(text.substr(1)));
    if (value.truthy()) return value;   // the document's own value, of whatever type
    return Object::text(text);
}

bool is_supported_version_str(const Object& ver) {
    Text s = host::str_strip(ver.str());
    auto groups = host::Regex::compile(Text(u"^(\\d+)\\.(\\d+)")).match_groups(s);
    if (!groups) return false;
    long long major, minor;
    try {
        major = Object::text((*groups)[0]).to_int();
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;   // more digits than a 64-bit integer holds: far above 4
    }
    if (major != 4) return major > 4;
    try {
        minor = Object::text((*groups)[1]).to_int();
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;
    }
    return minor >= 1;
}

}  // namespace pellix::core::resolver
