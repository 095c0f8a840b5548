// Selector resolver: finds the client's named UI elements (main window, session list, chat search
// box, chat input, send button) from a selector document of search strategies, with a lookup cache
// and waiting. The document and the strategies stay host objects (read with the host's json, filled
// in with the host's str.format) so that they behave exactly as the caller's Python data; the
// search and matching logic is here, against the platform interfaces.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/log.h"
#include "host/pyobject.h"
#include "platform/backend.h"

namespace pellix::core::resolver {

using platform::Element;
using platform::Text;
using host::Object;

// A walk item or a root: an element, or none (a caller may pass none where an element belongs).
using Node = std::optional<Element>;

inline constexpr const char* MODULE_NAME = "pellix.infra.uia.selectors.resolver";
inline constexpr long DEFAULT_MAX_NODES = 6000;

// ---------------------------------------------------------------- errors
// The resolver's errors carry their argument as a UTF-16 text, handed to the host unchanged.
class ResolverError : public std::runtime_error {
public:
    explicit ResolverError(Text text) : std::runtime_error("resolver error"), text_(std::move(text)) {}
    const Text& text() const { return text_; }

private:
    Text text_;
};

// No document entry (or an empty one) for a logical name; its argument is the logical name.
class SelectorNotFound : public ResolverError {
public:
    using ResolverError::ResolverError;
};

// A strategy without `by`.
class StrategyBuildError : public ResolverError {
public:
    using ResolverError::ResolverError;
};

// Declared for callers that test versions; nothing raises it.
class VersionError : public ResolverError {
public:
    using ResolverError::ResolverError;
};

// True for "4.1", "4.10", "10.0", "4.1beta"...: major.minor at the start, at least 4.1.
bool is_supported_version_str(const Object& ver);

// ---------------------------------------------------------------- walks
// The resolver's own lazy breadth-first walk: the root first (whatever it is), children listed
// only when the element after their parent is asked for, at most max_nodes elements handed out,
// children that cannot be listed skipped.
class Walk {
public:
    Walk(Node root, long max_nodes);
    // The next element (which itself may be none when the root was none); nullopt at the end.
    std::optional<Node> next();

private:
    std::vector<Node> queue_;   // FIFO: head_ indexes the front
    std::size_t head_ = 0;
    std::optional<Node> last_;  // handed out, children not yet listed
    long count_ = 0;
    long max_nodes_;
};

// An exact-equality condition taken from a strategy value: active when the value tests true; a
// value that is not a text equals no property.
struct Want {
    bool active = false;
    bool none = false;            // the value is none: equals only an absent property
    std::optional<Text> text;
    bool equals(const Text& v) const { return text && *text == v; }
    // A required type: an inactive (empty) one matches nothing.
    bool hits(const Text& v) const { return active && equals(v); }
};
Want want_of(const Object& v);

// Expectation map of a "control" strategy or a path hop (keys in this order).
struct Expect {
    std::optional<Want> control_type, class_name, automation_id, name;
};

// A list of texts from a strategy value (name_in, anchor_in): empty when the value tests false; a
// single text is a one-item list; other entries keep their place as "not a text".
struct TextList {
    bool empty = true;
    std::vector<std::optional<Text>> items;
};
TextList text_list(const Object& v);

// ---------------------------------------------------------------- the resolver
class SelectorResolver {
public:
    // `data`: an already parsed document, or none; `path`: a document file, or none.
    SelectorResolver(const Object& data, const Object& path);

    // fields, as loaded
    const Object& doc() const { return doc_; }
    const Object& globals() const { return globals_; }
    const Object& selectors() const { return selectors_; }
    const Object& range() const { return range_; }
    const Object& locale() const { return locale_; }
    const Object& timeouts() const { return timeouts_; }
    static const std::vector<std::pair<Text, Text>>& ctype_map();
    std::vector<std::pair<std::string, Element>> cache_snapshot() const;

    // document and building
    Object get(const Text& logical_name, const Object& vars) const;            // list of maps
    Object build_strategy(const Object& s, const Object& vars) const;          // a map
    static Object norm_type(const Object& t);
    static Text norm_type_text(const Text& t);

    // walks and queries
    static Walk iter_bfs(const Node& root, long max_nodes = DEFAULT_MAX_NODES);
    static Node first_match(const Node& root, const std::function<bool(const Node&)>& pred,
                            long max_nodes = DEFAULT_MAX_NODES);
    std::vector<Node> find_children(const Node& root, const Text& control_type, const Text& class_name,
                                    const Text& automation_id, const Text& name,
                                    long max_nodes = DEFAULT_MAX_NODES) const;
    static std::vector<Element> children_safe(const Node& node);
    static Element default_root();

    // strategy execution
    Node exec_strategy(const Object& s, const Node& main) const;
    std::vector<Node> exec_strategy_all(const Object& s, const Node& main) const;
    static bool name_in_ok(const Node& node, const TextList& arr);
    static bool match_attrs(const Node& node, const Expect& expect);
    static bool extra_name_filter(const Text& name, const Object& s);
    static Expect expect_from_map(const Object& expect);

    // lookups, cache, waiting
    std::string cache_key(const Text& logical_name, const Node& root) const;
    void clear_cache();
    Node resolve_one(const Text& logical_name, const Node& root, const Object& vars);
    Node find_one(const Text& logical_name, const Node& root, const Object& vars) {
        return resolve_one(logical_name, root, vars);
    }
    // resolve_one, the client asked first: where the cache holds no live element and the name's
    // first strategy is a "control" one whose conditions are all exact (no name_in), UI Automation
    // searches `root`'s descendants for it in one round trip, once, and a live hit is stored and
    // handed out as resolve_one's are; otherwise (no hit) the chain runs as there. For an element
    // the client builds anew (the chat input of a chat entered again), where the walk reads every
    // element before it.
    Node resolve_one_asked(const Text& logical_name, const Node& root, const Object& vars);
    std::vector<Node> resolve_all(const Text& logical_name, const Node& root, const Object& vars) const;
    // The element the last lookup of the name under `root` found, while it is alive; never searches.
    Node cached(const Text& logical_name, const Node& root) const;
    Node wait_for(const Text& logical_name, const Node& root, double timeout, const Object& vars);
    Node get_main_window();
    Node get_chat_input(const Node& root);
    Node get_send_button(const Node& root);

    // named lookups
    Node get_session_list(const Node& root);
    Node get_chat_search_box(const Node& root);
    Node expand_collapsed_search(const Node& main, double timeout_sec = 2.0);
    void diagnose_search_box_failure(const Node& main);

    // search candidates
    Node find_search_list(const Node& root);
    bool wait_search_list_ready(const Node& root, double timeout = 0.8);
    std::vector<Text> collect_candidates_both_sections(const Node& root);

private:
    Object subst(const Object& v, const Object& vars) const;
    Object subst_text(const Text& s, const Object& vars) const;
    Expect expect_of(const Object& s) const;   // built from control_type, class_name, ...
    Node exec_window(const Object& s, double deadline) const;
    Node exec_control(const Object& s, const Node& main, double deadline) const;
    Node exec_near_text(const Object& s, const Node& main, double deadline) const;
    Node exec_path(const Object& s, const Node& main) const;
    Node exec_list_item(const Object& s, const Node& main, double deadline) const;

    Node lookup(const Text& logical_name, const Node& root, const Object& vars, bool ask_first);
    // The condition of a "control" strategy that UI Automation can search for itself; none when it
    // has a name_in (a test of part of the Name) or no condition at all.
    std::optional<platform::Condition> exact_condition(const Object& s) const;
    std::optional<Element> cache_get(const std::string& key) const;
    void cache_put(const std::string& key, const Element& e);

    Object doc_, globals_, selectors_, range_, locale_, timeouts_;
    // The lookup cache: read and written by lookups on any caller's thread; the lock is held only
    // for the map access itself, never across a platform call.
    mutable std::mutex cache_mu_;
    std::vector<std::pair<std::string, Element>> cache_;   // insertion order, as the host keeps it
    host::Logger log_{MODULE_NAME};
};

}  // namespace pellix::core::resolver
