// UI Automation over the simulated desktop's nodes.
#include <algorithm>

#include "platform/sim/call.h"
#include "platform/sim/client.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {

[[noreturn]] void gone(const char* op) { throw ElementGone(op, 0x80040201, "element not available"); }

// The apartment label of the calling thread ("sta", "mta" or "").
std::string apartment_of(Sim& s) {
    auto it = s.apartments_.find(thread_label());
    if (it == s.apartments_.end() || it->second.first <= 0) return "";
    return it->second.second;
}

class SimUia : public Uia {
public:
    explicit SimUia(Sim& s) : s_(s) {}

    Element desktop_root() override {
        return journaled<Element>("uia", "desktop_root", {}, [&] { return s_.element(s_.desktop_root()); });
    }

    std::optional<Element> element_from_handle(Handle hwnd) override {
        return journaled<std::optional<Element>>("uia", "element_from_handle", {enc(hwnd)}, [&]() -> std::optional<Element> {
            auto lk = s_.lock();
            if (hwnd == s_.desktop_root()->hwnd) return s_.element(s_.desktop_root());
            auto w = s_.window(hwnd);
            if (!w || !w->alive) return std::nullopt;
            return s_.element(w->root);
        });
    }

    std::optional<Element> element_from_point(Point pt) override {
        return journaled<std::optional<Element>>("uia", "element_from_point", {enc(pt)}, [&]() -> std::optional<Element> {
            auto lk = s_.lock();
            auto w = s_.window_at(pt);
            if (!w) return s_.element(s_.desktop_root());
            NodeRef hit = s_.hit_test(w, pt);
            s_.client().on_point_query(hit);
            hit = s_.hit_test(w, pt);
            if (!hit) return std::nullopt;
            return s_.element(hit);
        });
    }

    std::optional<Element> focused_element() override {
        return journaled<std::optional<Element>>("uia", "focused_element", {}, [&]() -> std::optional<Element> {
            auto lk = s_.lock();
            NodeRef f = s_.focus();
            if (!f) return std::nullopt;
            return s_.element(f);
        });
    }

    bool is_focused(const Element& e) override {
        return journaled<bool>("uia", "is_focused", {enc(e)}, [&] {
            auto lk = s_.lock();
            NodeRef n = Sim::node_of(e);
            return n && n->alive && s_.focus() == n;
        });
    }

    std::vector<Element> children(const Element& e) override {
        return journaled<std::vector<Element>>("uia", "children", {enc(e)}, [&] {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = s_.live_node(e);
            if (n->children_fault) {
                if (!n->children_fault_left || *n->children_fault_left > 0) {
                    if (n->children_fault_left) --*n->children_fault_left;
                    throw PlatformError("children", static_cast<std::int64_t>(0x80004005), "children cannot be listed");
                }
            }
            std::vector<Element> out;
            for (const auto& c : s_.visible_children(n)) out.push_back(s_.element(c));
            return out;
        });
    }

    std::optional<Element> parent(const Element& e) override {
        return journaled<std::optional<Element>>("uia", "parent", {enc(e)}, [&]() -> std::optional<Element> {
            auto lk = s_.lock();
            NodeRef n = s_.live_node(e);
            if (n->is_desktop) return std::nullopt;
            if (n->is_root) return s_.element(s_.desktop_root());
            NodeRef p = n->parent.lock();
            if (!p) return std::nullopt;
            return s_.element(p);
        });
    }

    std::optional<Element> previous_sibling(const Element& e) override {
        return journaled<std::optional<Element>>("uia", "previous_sibling", {enc(e)}, [&]() -> std::optional<Element> {
            auto lk = s_.lock();
            NodeRef n = s_.live_node(e);
            if (n->is_desktop) return std::nullopt;
            NodeRef p = n->is_root ? s_.desktop_root() : n->parent.lock();
            if (!p) return std::nullopt;
            auto sib = s_.visible_children(p);
            auto it = std::find(sib.begin(), sib.end(), n);
            if (it == sib.end() || it == sib.begin()) return std::nullopt;
            return s_.element(*(it - 1));
        });
    }

    bool same_element(const Element& a, const Element& b) override {
        return journaled<bool>("uia", "same_element", {enc(a), enc(b)}, [&] {
            auto lk = s_.lock();
            NodeRef x = Sim::node_of(a);
            NodeRef y = Sim::node_of(b);
            if (!x || !y || !x->alive || !y->alive) return false;
            return x == y;
        });
    }

    bool exists(const Element& e) override {
        return journaled<bool>("uia", "exists", {enc(e)}, [&] {
            auto lk = s_.lock();
            NodeRef n = Sim::node_of(e);
            if (!n || !n->alive) return false;
            try {
                s_.count_read(n, "exists");
            } catch (const ElementGone&) {
                return false;
            }
            return n->alive;
        });
    }

    std::optional<Element> find_first(const Element& scope, const Condition& cond,
                                      std::optional<int> max_depth) override {
        JDict c;
        c.emplace_back("control_type", enc(cond.control_type));
        c.emplace_back("name", enc(cond.name));
        c.emplace_back("class_name", enc(cond.class_name));
        c.emplace_back("automation_id", enc(cond.automation_id));
        JVal depth = max_depth ? JVal(*max_depth) : JVal();
        return journaled<std::optional<Element>>("uia", "find_first", {enc(scope), JVal(std::move(c)), depth},
                                                 [&]() -> std::optional<Element> {
            hung_delay(scope);
            auto lk = s_.lock();
            NodeRef root = s_.live_node(scope);
            NodeRef hit = search(root, cond, max_depth, 0);
            if (!hit) return std::nullopt;
            return s_.element(hit);
        });
    }

    std::vector<std::int32_t> runtime_id(const Element& e) override {
        return journaled<std::vector<std::int32_t>>("uia", "runtime_id", {enc(e)}, [&] {
            auto lk = s_.lock();
            NodeRef n = Sim::node_of(e);
            if (!n) gone("runtime_id");
            if (!n->alive && !n->rebuilt) gone("runtime_id");
            if (n->rid_unreadable) gone("runtime_id");
            if (n->alive) s_.count_read(n, "RuntimeId");
            return s_.default_runtime_id(n);
        });
    }

    Prop<Text> name(const Element& e) override { return text_prop(e, "name", "Name", &Node::name); }
    Prop<Text> class_name(const Element& e) override { return text_prop(e, "class_name", "ClassName", &Node::class_name); }
    Prop<Text> control_type_name(const Element& e) override {
        return text_prop(e, "control_type_name", "ControlTypeName", &Node::control_type);
    }
    Prop<Text> automation_id(const Element& e) override {
        return text_prop(e, "automation_id", "AutomationId", &Node::automation_id);
    }
    Prop<Text> help_text(const Element& e) override { return text_prop(e, "help_text", "HelpText", &Node::help_text); }

    Prop<std::uint32_t> process_id(const Element& e) override {
        return journaled<Prop<std::uint32_t>>("uia", "process_id", {enc(e)}, [&]() -> Prop<std::uint32_t> {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = read(e, "ProcessId");
            if (n->pid_override) return *n->pid_override;
            if (n->is_desktop) return 0u;
            auto w = s_.window_of(n);
            return w ? w->pid : 0u;
        });
    }

    Prop<Handle> native_window_handle(const Element& e) override {
        return journaled<Prop<Handle>>("uia", "native_window_handle", {enc(e)}, [&]() -> Prop<Handle> {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = read(e, "NativeWindowHandle");
            if ((n->is_root && !n->no_native_handle) || n->is_desktop) return n->hwnd;
            return s_.client().edit_handle(n);
        });
    }

    Prop<Rect> bounding_rectangle(const Element& e) override {
        return journaled<Prop<Rect>>("uia", "bounding_rectangle", {enc(e)}, [&]() -> Prop<Rect> {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = read(e, "BoundingRectangle");
            if (!n->has_rect) return std::nullopt;
            return s_.abs_rect(n);
        });
    }

    Prop<bool> is_offscreen(const Element& e) override {
        return journaled<Prop<bool>>("uia", "is_offscreen", {enc(e)}, [&]() -> Prop<bool> {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = read(e, "IsOffscreen");
            auto w = s_.window_of(n);
            bool hidden = w && (!w->visible || w->iconic);
            return n->offscreen || hidden;
        });
    }

    Prop<std::vector<std::int32_t>> runtime_id_property(const Element& e) override {
        return journaled<Prop<std::vector<std::int32_t>>>("uia", "runtime_id_property", {enc(e)},
                                                           [&]() -> Prop<std::vector<std::int32_t>> {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = read(e, "RuntimeIdProperty");
            if (n->rid_prop_mode == 1) return std::nullopt;
            if (n->rid_prop_mode == 2) return n->rid_prop_custom;
            return s_.default_runtime_id(n);
        });
    }

    std::optional<Pattern> pattern(const Element& e, PatternKind kind) override {
        return journaled<std::optional<Pattern>>("uia", "pattern", {enc(e), JVal(pattern_name(kind))},
                                                 [&]() -> std::optional<Pattern> {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = s_.live_node(e);
            auto f = n->pattern_faults.find(kind);
            if (f != n->pattern_faults.end()) throw_fault("pattern", f->second);
            if (!n->patterns.count(kind) || s_.client().pattern_withheld(n, kind)) return std::nullopt;
            return Pattern(kind, std::make_shared<SimPattern>(n, kind));
        });
    }

    Prop<Text> value_get(const Pattern& p) override {
        return journaled<Prop<Text>>("uia", "value_get", {enc(p)}, [&]() -> Prop<Text> {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            return s_.client().value_read_back(n);
        });
    }

    void value_set(const Pattern& p, const Text& value) override {
        journaled<void>("uia", "value_set", {enc(p), enc(value)}, [&] {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            if (n->read_only) throw PlatformError("value_set", static_cast<std::int64_t>(0x80131509), "the element is read-only");
            n->value = value;
            n->selection_all = false;
            s_.client().on_text_changed(n);
        });
    }

    Prop<Text> legacy_name(const Pattern& p) override {
        return journaled<Prop<Text>>("uia", "legacy_name", {enc(p)}, [&]() -> Prop<Text> {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            return n->legacy_name ? n->legacy_name : n->name;
        });
    }

    Prop<Text> legacy_value(const Pattern& p) override {
        return journaled<Prop<Text>>("uia", "legacy_value", {enc(p)}, [&]() -> Prop<Text> {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            if (n->legacy_value) return n->legacy_value;
            if (n->patterns.count(PatternKind::Value)) return n->value;
            return Text{};
        });
    }

    Prop<std::uint32_t> legacy_state(const Pattern& p) override {
        return journaled<Prop<std::uint32_t>>("uia", "legacy_state", {enc(p)}, [&]() -> Prop<std::uint32_t> {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            if (n->legacy_state) return n->legacy_state;
            return n->toggle == 1 ? 0x10u : 0u;
        });
    }

    void invoke(const Pattern& p) override {
        journaled<void>("uia", "invoke", {enc(p)}, [&] {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            if (n->invoke_raises) throw PlatformError("invoke", static_cast<std::int64_t>(0x80004005), "Invoke failed");
            s_.invoke_node(n);
        });
    }

    Prop<std::int32_t> toggle_state(const Pattern& p) override {
        return journaled<Prop<std::int32_t>>("uia", "toggle_state", {enc(p)}, [&]() -> Prop<std::int32_t> {
            auto lk = s_.lock();
            return pnode(p)->toggle;
        });
    }

    void window_close(const Pattern& p) override {
        journaled<void>("uia", "window_close", {enc(p)}, [&] {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            auto w = s_.window_of(n);
            if (w && n->is_root) {
                s_.event("window_closed", {{"window", JVal(static_cast<unsigned long long>(w->handle))}});
                if (!s_.client().on_window_close(w)) s_.close_window(w);
            }
        });
    }

    void scroll_into_view(const Pattern& p) override {
        journaled<void>("uia", "scroll_into_view", {enc(p)}, [&] {
            auto lk = s_.lock();
            NodeRef n = pnode(p);
            s_.event("scrolled_into_view", {{"element", JVal(s_.jelem(n))}});
            s_.client().on_scroll_into_view(n);
        });
    }

    void set_focus(const Element& e) override {
        journaled<void>("uia", "set_focus", {enc(e)}, [&] {
            auto lk = s_.lock();
            NodeRef n = s_.live_node(e);
            if (n->focus_knob == "raise")
                throw PlatformError("set_focus", static_cast<std::int64_t>(0x80004005), "SetFocus failed");
            if (n->focus_knob == "ignore") return;
            if (n->is_desktop) return;
            // A window's own root activates the window as a Qt window does and keeps its focused
            // node (the search box keeps the keyboard while the pop-over shows).
            NodeRef target = n;
            if (n->is_root) {
                auto w = s_.window_of(n);
                NodeRef kept = w ? w->focused.lock() : nullptr;
                if (kept && kept->alive) target = kept;
            }
            s_.focus_node(target, true);
            s_.client().on_set_focus(n);   // scripted triggers fire after the focus moved
        });
    }

    bool supports(const std::string& op) override {
        return journaled<bool>("uia", "supports", {JVal(op)}, [&] {
            auto lk = s_.lock();
            auto it = s_.event_ops_.find(op);
            return it == s_.event_ops_.end() || it->second.supported;
        });
    }

    void add_focus_changed_handler(std::shared_ptr<FocusHandler> h) override {
        journaled<void>("uia", "add_focus_changed_handler", {JVal(handler_id(h))}, [&] {
            auto lk = s_.lock();
            check_event_op("AddFocusChangedEventHandler");
            HandlerEntry entry;
            entry.handler = h;
            entry.thread = thread_label();
            entry.apartment = apartment_of(s_);
            entry.added_at = s_.clock().now();
            entry.id = s_.next_handler_id_++;
            s_.handlers_.push_back(entry);
            s_.handler_log_.push_back({"add", entry.thread, entry.apartment});
            s_.client().on_handler_added(entry.id);
        });
    }

    void remove_all_event_handlers() override {
        journaled<void>("uia", "remove_all_event_handlers", {}, [&] {
            std::vector<HandlerEntry> removed;
            {
                auto lk = s_.lock();
                check_event_op("RemoveAllEventHandlers");
                removed.swap(s_.handlers_);
                s_.handler_log_.push_back({"remove_all", thread_label(), apartment_of(s_)});
            }
            wait_not_calling(removed);
        });
    }

    void remove_focus_changed_handler(std::shared_ptr<FocusHandler> h) override {
        journaled<void>("uia", "remove_focus_changed_handler", {JVal(handler_id(h))}, [&] {
            std::vector<HandlerEntry> removed;
            {
                auto lk = s_.lock();
                check_event_op("RemoveFocusChangedEventHandler");
                auto& v = s_.handlers_;
                for (auto it = v.begin(); it != v.end();) {
                    if (it->handler == h) {
                        removed.push_back(*it);
                        it = v.erase(it);
                    } else {
                        ++it;
                    }
                }
                s_.handler_log_.push_back({"remove", thread_label(), apartment_of(s_)});
            }
            wait_not_calling(removed);
        });
    }

    bool has_other_event_handlers(const std::shared_ptr<FocusHandler>& own) override {
        return journaled<bool>("uia", "has_other_event_handlers", {JVal(handler_id(own))}, [&] {
            auto lk = s_.lock();
            return std::any_of(s_.handlers_.begin(), s_.handlers_.end(),
                               [&](const HandlerEntry& e) { return e.handler != own; });
        });
    }

private:
    static unsigned long long handler_id(const std::shared_ptr<FocusHandler>& h) {
        return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h.get()));
    }

    void check_event_op(const char* op) {
        auto it = s_.event_ops_.find(op);
        if (it == s_.event_ops_.end()) return;
        if (!it->second.supported)
            throw PlatformError(op, static_cast<std::int64_t>(0x80004001), "operation not available");
        if (it->second.raising) throw PlatformError(op, static_cast<std::int64_t>(0x80004005), "operation failed");
    }

    // Once a removal returns, no removed handler is running or starts.
    void wait_not_calling(const std::vector<HandlerEntry>& removed) {
        if (std::this_thread::get_id() == s_.ev_thread_id_) return;
        std::unique_lock<std::mutex> el(s_.ev_m_);
        s_.ev_cv_.wait(el, [&] {
            if (!s_.ev_calling_) return true;
            for (const auto& r : removed)
                if (r.handler == s_.ev_calling_) return false;
            return true;
        });
    }

    // A hung window answers UI Automation late (knob hung_uia_delay); no lock is held meanwhile.
    void hung_delay(const Element& e) {
        double d = 0;
        {
            auto lk = s_.lock();
            NodeRef n = Sim::node_of(e);
            auto w = n ? s_.window_of(n) : nullptr;
            if (w && w->hung) d = s_.knob_d("hung_uia_delay");
        }
        if (d > 0) s_.clock().sleep(d);
    }

    NodeRef read(const Element& e, const char* prop) {
        NodeRef n = s_.live_node(e);
        s_.count_read(n, prop);
        return n;
    }

    Prop<Text> text_prop(const Element& e, const char* op, const char* prop, std::optional<Text> Node::*field) {
        return journaled<Prop<Text>>("uia", op, {enc(e)}, [&]() -> Prop<Text> {
            hung_delay(e);
            auto lk = s_.lock();
            NodeRef n = read(e, prop);
            return (*n).*field;
        });
    }

    NodeRef pnode(const Pattern& p) {
        auto* sp = dynamic_cast<SimPattern*>(p.impl());
        if (!sp) throw PlatformError("pattern", 0x80070057, "not a pattern of this desktop");
        if (!sp->node->alive) gone("pattern");
        return sp->node;
    }

    static bool matches(const Node& n, const Condition& c) {
        if (c.control_type && n.control_type != c.control_type) return false;
        if (c.name && n.name != c.name) return false;
        if (c.class_name && n.class_name != c.class_name) return false;
        if (c.automation_id && n.automation_id != c.automation_id) return false;
        return true;
    }

    NodeRef search(const NodeRef& n, const Condition& c, std::optional<int> max_depth, int depth) {
        if (max_depth && depth >= *max_depth) return nullptr;
        for (const auto& child : s_.visible_children(n)) {
            if (matches(*child, c)) return child;
            if (NodeRef hit = search(child, c, max_depth, depth + 1)) return hit;
        }
        return nullptr;
    }

    Sim& s_;
};

}  // namespace

Uia& sim_uia() {
    static auto* uia = new SimUia(platform::sim());   // never destroyed, as backend()
    return *uia;
}

const char* pattern_name(PatternKind k) {
    switch (k) {
        case PatternKind::Value: return "Value";
        case PatternKind::LegacyIAccessible: return "LegacyIAccessible";
        case PatternKind::Invoke: return "Invoke";
        case PatternKind::Toggle: return "Toggle";
        case PatternKind::Window: return "Window";
        case PatternKind::ScrollItem: return "ScrollItem";
    }
    return "?";
}

std::optional<PatternKind> pattern_from_name(const std::string& name) {
    for (auto k : {PatternKind::Value, PatternKind::LegacyIAccessible, PatternKind::Invoke, PatternKind::Toggle,
                   PatternKind::Window, PatternKind::ScrollItem})
        if (name == pattern_name(k)) return k;
    return std::nullopt;
}

}  // namespace pellix::platform::simulated
