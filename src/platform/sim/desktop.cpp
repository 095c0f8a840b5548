// The simulated desktop's state: set-up, knobs, windows, nodes, focus and observation.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/forced_unwind.h"
#include "platform/portable/native_threads.h"
#include "platform/sim/client.h"
#include "platform/sim/element.h"
#include "platform/sim/knob_defaults.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform {

simulated::Sim& sim() {
    // Never destroyed (see backend()); its own threads still stop at exit, when no exit hook of
    // the host stopped them first.
    static simulated::Sim* instance = [] {
        auto* s = new simulated::Sim();
        std::atexit([] { sim().shutdown(); });
        simulated::handle_forks(s);
        return s;
    }();
    return *instance;
}

}  // namespace pellix::platform

namespace pellix::platform::simulated {

namespace {
constexpr Handle kDesktopHandle = 0x00010010;

// Knobs with a fixed set of values: a typo must not silently select the default behaviour.
void check_choice(const std::string& name, const JVal& v) {
    static const std::map<std::string, std::vector<std::string>> choices = {
        {"foreground_policy", {"open", "alt", "attach", "locked"}},
        {"collapsed_invoke", {"present", "absent", "raising"}},
        {"session_row_name", {"title", "title_last"}},
        {"popover_variant", {"normal", "cell_text_child", "bare_row", "service_first", "second_contacts",
                             "more_text_suffix", "empty_list", "no_content_view", "no_matching_list",
                             "cells_under_popover", "deep", "many_nodes", "many_search_classes", "blank_class",
                             "top_level", "top_level_pid0", "top_level_foreign_pid"}},
        {"menu_flip", {"auto", "always", "never"}},
        {"menu_shape", {"normal", "container", "entry_text", "in_popout", "no_hwnd", "menu_control",
                        "class_blanks", "class_ex", "no_items", "menu_control_in_popout"}},
        {"menu_locale", {"zh", "en"}},
        {"dialog_place", {"top", "under_main", "deep_under_main", "never"}},
        {"own_left_click", {"none", "message_menu"}},
        {"image_formats", {"dib", "dibv5", "dib+hdrop", "text"}},
    };
    auto c = choices.find(name);
    if (c == choices.end()) return;
    std::string s;
    if (auto a = std::get_if<std::string>(&v.v)) s = *a;
    else if (auto t = std::get_if<Text>(&v.v)) s = u8(*t);
    for (const auto& ok : c->second)
        if (s == ok) return;
    throw std::invalid_argument("knob " + name + " has no value '" + s + "'");
}
}

Sim::Sim() {
    client_ = std::make_unique<Client>(*this);
    desktop_ = std::make_shared<Node>();
    desktop_->serial = next_serial_++;
    desktop_->rid_serial = desktop_->serial;
    desktop_->is_desktop = true;
    desktop_->control_type = u"PaneControl";
    desktop_->class_name = u"#32769";
    desktop_->name = u16("桌面 1");
    desktop_->automation_id = u"";
    desktop_->hwnd = kDesktopHandle;
    desktop_->rect = Rect{0, 0, 1920, 1080};
    knobs_ = default_knobs();
    build_processes();
    start_threads();
}

void Sim::start_threads() {
    client_thread_ = std::thread([this] { client_loop(); });
    events_thread_ = std::thread([this] { events_loop(); });
    // set here, not by the thread itself: other threads compare against it from the start
    ev_thread_id_ = events_thread_.get_id();
}

Sim::~Sim() { shutdown(); }

void Sim::shutdown() {
    {
        std::lock_guard<std::mutex> lk(ev_m_);
        if (stop_) return;
        stop_ = true;
        ev_cv_.notify_all();
    }
    clock_.wake();
    if (client_thread_.joinable()) client_thread_.join();
    if (events_thread_.joinable()) events_thread_.join();
    // Drop host-owned objects (predicates, handlers) while the host still runs.
    auto faults = faults_.clear();
    std::vector<HandlerEntry> handlers;
    {
        auto lk = lock();
        handlers.swap(handlers_);
    }
    faults.clear();
    handlers.clear();
}

void Sim::client_loop() {
    name_thread("client", 7001);
    name_this_thread("pellix-sim-cli");
    clock_.run_loop([this] {
        std::lock_guard<std::mutex> lk(ev_m_);
        return stop_;
    });
}

void Sim::events_loop() {
    name_thread("events", 9001);
    name_this_thread("pellix-sim-evt");
    for (;;) {
        FocusEvent ev;
        {
            std::unique_lock<std::mutex> lk(ev_m_);
            ev_cv_.wait(lk, [&] { return stop_ || !ev_queue_.empty(); });
            if (stop_) return;
            ev = std::move(ev_queue_.front());
            ev_queue_.pop_front();
        }
        Element e = Element(std::make_shared<SimElement>(ev.node));
        for (const auto& h : ev.targets) {
            {
                // Only handlers still registered are called; a removal waits for a running call.
                auto lk = lock();
                bool still = std::any_of(handlers_.begin(), handlers_.end(),
                                         [&](const HandlerEntry& x) { return x.handler == h; });
                if (!still) continue;
                std::lock_guard<std::mutex> el(ev_m_);
                ev_calling_ = h;
            }
            try {
                h->on_focus_changed(e);
            } catch (...) {
                rethrow_if_forced_unwind();
            }
            {
                std::lock_guard<std::mutex> el(ev_m_);
                ev_calling_.reset();
                ev_cv_.notify_all();
            }
        }
    }
}

void Sim::build_processes() {
    processes_.clear();
    auto add = [&](std::uint32_t pid, const char* image) {
        ProcessInfo p;
        p.pid = pid;
        p.image = u16(image);
        processes_[pid] = p;
    };
    add(4242, "C:\\Program Files\\Tencent\\Weixin\\Weixin.exe");
    add(4300, "C:\\Program Files\\Tencent\\Weixin\\weixin_update.exe");
    add(4301, "D:\\x\\Weixin.exe.old");
    add(5151, "C:\\Apps\\editor.exe");
}

void Sim::reset(const std::string& scene, const std::map<std::string, JVal>& knobs) {
    std::vector<std::shared_ptr<Fault>> old_faults = faults_.clear();
    std::vector<HandlerEntry> old_handlers;
    std::map<Handle, WindowRef> old_windows;
    std::deque<WindowRef> old_closed;
    {
        // wait for a running handler call to end before dropping handlers
        std::unique_lock<std::mutex> el(ev_m_);
        ev_queue_.clear();
        if (std::this_thread::get_id() != ev_thread_id_)
            ev_cv_.wait(el, [&] { return !ev_calling_ || stop_; });
    }
    clock_.reset();
    {
        auto lk = lock();
        client_->reset();
        for (auto& [h, w] : windows_) {
            w->alive = false;
            if (w->root) drop_window_nodes(w->root);
        }
        old_windows.swap(windows_);
        old_closed.swap(closed_);
        zorder_.clear();
        foreground_ = 0;
        alt_since_foreground_ = false;
        ctrl_down_ = false;
        lbutton_down_ = false;
        cursor_ = Point{960, 540};
        attachments_.clear();
        build_processes();
        process_handles_.clear();
        next_process_handle_ = 0x0400;
        blocks_.clear();
        next_block_ = 0x70000000;
        clip_holder_thread_.reset();
        clip_holder_window_ = 0;
        clip_written_ = false;
        clip_formats_.clear();
        clip_history_.clear();
        clip_held_opens_ = 0;
        clip_held_until_ = -1;
        registry_.clear();
        reg_keys_.clear();
        screen_reader_ = false;
        settingchange_.clear();
        com_records_.clear();
        apartments_.clear();
        old_handlers.swap(handlers_);
        handler_log_.clear();
        event_ops_.clear();
        default_dpi_ = 144;
        dpi_api_ = true;
        dcs_.clear();
        events_.clear();
        knobs_ = default_knobs();
        for (const auto& [k, v] : knobs) {
            if (!knobs_.count(k)) throw std::out_of_range("unknown knob: " + k);
            check_choice(k, v);
            knobs_[k] = v;
        }
        clip_held_opens_ = static_cast<int>(knobs_["clipboard_held"].as_int());
        apply_events_supported(knobs_["events_supported"]);
        next_handle_ = knob_b("high_handles") ? Handle(0x800A0010) : Handle(0x000A0010);
        journal_.set_capacity(knobs_["journal_size"].as_int());
        desktop_->children.clear();
    }
    journal_.clear();
    reset_thread_labels();
    {
        auto lk = lock();
        client_->start(scene);
        if (!knobs_["collapse_after"].is_none()) client_->on_knob("collapse_after");
    }
    journal_.clear();
    // old faults and handlers (which may own host objects) are destroyed here, with no lock held
}

// ---------------------------------------------------------------- knobs
JVal Sim::knob(const std::string& name) {
    auto lk = lock();
    auto it = knobs_.find(name);
    if (it == knobs_.end()) throw std::out_of_range("unknown knob: " + name);
    return it->second;
}


void Sim::set_knob(const std::string& name, JVal value) {
    auto lk = lock();
    auto it = knobs_.find(name);
    if (it == knobs_.end()) throw std::out_of_range("unknown knob: " + name);
    check_choice(name, value);
    it->second = std::move(value);
    if (name == "clipboard_held") clip_held_opens_ = static_cast<int>(it->second.as_int());
    if (name == "events_supported") apply_events_supported(it->second);
    if (name == "journal_size") journal_.set_capacity(it->second.as_int());
    client_->on_knob(name);
}

void Sim::apply_events_supported(const JVal& v) {
    static const char* ops[] = {"AddFocusChangedEventHandler", "RemoveAllEventHandlers",
                                "RemoveFocusChangedEventHandler"};
    auto name_of = [](const JVal& x) {
        if (auto s = std::get_if<std::string>(&x.v)) return *s;
        if (auto t = std::get_if<Text>(&x.v)) return u8(*t);
        return std::string();
    };
    for (const char* op : ops) event_ops_[op].supported = true;
    if (v.is_none()) return;
    if (auto d = std::get_if<JDict>(&v.v)) {
        for (const auto& [k, x] : *d) event_ops_[k].supported = x.truthy();
        return;
    }
    const std::vector<JVal>* items = nullptr;
    if (auto l = std::get_if<JList>(&v.v)) items = l;
    if (auto t = std::get_if<JTuple>(&v.v)) items = &t->items;
    if (!items) return;
    for (const char* op : ops) event_ops_[op].supported = false;
    for (const auto& x : *items) event_ops_[name_of(x)].supported = true;
}

std::vector<std::string> Sim::knob_names() {
    auto lk = lock();
    std::vector<std::string> out;
    for (const auto& kv : knobs_) out.push_back(kv.first);
    return out;
}

double Sim::knob_d(const std::string& name) {
    JVal v = knob(name);
    if (auto d = std::get_if<double>(&v.v)) return *d;
    return static_cast<double>(v.as_int());
}
std::int64_t Sim::knob_i(const std::string& name) { return knob(name).as_int(); }
bool Sim::knob_b(const std::string& name) { return knob(name).truthy(); }
std::string Sim::knob_s(const std::string& name) {
    JVal v = knob(name);
    if (auto s = std::get_if<std::string>(&v.v)) return *s;
    if (auto t = std::get_if<Text>(&v.v)) return u8(*t);
    if (v.is_none()) return "";
    if (auto b = std::get_if<bool>(&v.v)) return *b ? "true" : "false";
    return std::to_string(v.as_int());
}

// ---------------------------------------------------------------- windows
void Sim::index_node(const NodeRef& n) {
    n->serial = next_serial_++;
    n->rid_serial = n->serial;
}

WindowRef Sim::add_window(const WindowSpec& spec) {
    auto lk = lock();
    auto w = std::make_shared<Window>();
    w->handle = next_handle_;
    next_handle_ += 0x10;
    w->pid = spec.pid;
    w->tid = spec.tid;
    w->cls = spec.cls;
    w->title = spec.title;
    w->rect = spec.rect;
    w->visible = spec.visible;
    w->iconic = spec.iconic;
    w->dpi = default_dpi_;
    w->role = spec.role;
    auto root = std::make_shared<Node>();
    index_node(root);
    root->is_root = true;
    root->parent = desktop_;
    root->window = w;
    root->hwnd = w->handle;
    root->control_type = spec.control_type;
    root->class_name = spec.element_class ? *spec.element_class : spec.cls;
    root->name = spec.name ? *spec.name : spec.title;
    root->automation_id = u"";
    root->patterns.insert(PatternKind::Window);
    w->root = root;
    windows_[w->handle] = w;
    zorder_.insert(zorder_.begin(), w->handle);
    raise_z(w->handle);
    return w;
}

void Sim::raise_z(Handle h) {
    auto it = std::find(zorder_.begin(), zorder_.end(), h);
    if (it == zorder_.end()) return;
    zorder_.erase(it);
    auto w = windows_[h];
    // topmost windows stay above the others
    std::size_t pos = 0;
    if (!w->topmost) {
        while (pos < zorder_.size() && windows_[zorder_[pos]]->topmost) ++pos;
    }
    zorder_.insert(zorder_.begin() + static_cast<std::ptrdiff_t>(pos), h);
}

WindowRef Sim::window(Handle h) {
    auto lk = lock();
    auto it = windows_.find(h);
    if (it != windows_.end()) return it->second;
    for (const auto& w : closed_)
        if (w->handle == h) return w;
    return nullptr;
}

std::vector<WindowRef> Sim::windows() {
    auto lk = lock();
    std::vector<WindowRef> out;
    for (Handle h : zorder_) out.push_back(windows_[h]);
    return out;
}

Node::~Node() {
    std::vector<NodeRef> pending = std::move(children);
    while (!pending.empty()) {
        NodeRef n = std::move(pending.back());
        pending.pop_back();
        // its last owner: the children are taken before it goes, so its own destructor finds none
        if (n.use_count() == 1) {
            for (auto& c : n->children) pending.push_back(std::move(c));
            n->children.clear();
        }
    }
}

void Sim::drop_window_nodes(const NodeRef& n) {
    // A list of its own, not recursion: a tree may be far deeper than the thread's stack. Each
    // node lets go of its children, as an element of the real client keeps nothing of the tree
    // once it vanished: a node someone still holds (an element handed out, a library's cache)
    // keeps only itself, and the rest goes with `dropped`, every node without children by then.
    std::vector<NodeRef> dropped{n};
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        Node& cur = *dropped[i];
        cur.alive = false;
        for (auto& c : cur.children) dropped.push_back(std::move(c));
        cur.children.clear();
    }
}

void Sim::close_window(const WindowRef& w) {
    auto lk = lock();
    if (!w || !w->alive) return;
    w->alive = false;
    drop_window_nodes(w->root);
    client_->on_window_closed(w);
    // Nothing of a closed window is kept for good: its tree went above, and the window itself is
    // remembered by its handle only while it is among the latest closed ones.
    w->held.clear();
    windows_.erase(w->handle);
    closed_.push_back(w);
    if (closed_.size() > kClosedWindowsKept) closed_.pop_front();
    zorder_.erase(std::remove(zorder_.begin(), zorder_.end(), w->handle), zorder_.end());
    if (foreground_ == w->handle) activate_next();
}

void Sim::set_window_rect(const WindowRef& w, Rect r) {
    auto lk = lock();
    w->rect = r;
    client_->on_window_resized(w);
}

void Sim::set_window_visible(const WindowRef& w, bool v) {
    auto lk = lock();
    w->visible = v;
    if (!v && foreground_ == w->handle) activate_next();
}

void Sim::activate_next() {
    // the system activates the next visible window in z-order
    NodeRef before = focus();
    foreground_ = 0;
    for (Handle h : zorder_) {
        auto& o = windows_[h];
        if (o->alive && o->visible && !o->iconic && o->rect.right > o->rect.left) {
            foreground_ = h;
            break;
        }
    }
    NodeRef after = focus();
    if (after && after != before) emit_focus_changed(after);
    client_->on_foreground_changed();
}

void Sim::set_window_iconic(const WindowRef& w, bool v) {
    auto lk = lock();
    w->iconic = v;
}

void Sim::set_window_topmost(const WindowRef& w, bool v) {
    auto lk = lock();
    w->topmost = v;
    raise_z(w->handle);
}

void Sim::set_window_hung(const WindowRef& w, bool v) {
    auto lk = lock();
    w->hung = v;
    if (!v && !w->held.empty()) {
        auto held = std::move(w->held);
        w->held.clear();
        for (auto& [msg, wp, lp] : held) {
            auto weak = std::weak_ptr<Window>(w);
            std::uint32_t m = msg;
            WParam a = wp;
            LParam b = lp;
            clock_.schedule(knob_d("post_latency"), [this, weak, m, a, b] {
                auto lk2 = lock();
                auto win = weak.lock();
                if (!win || !win->alive) return;
                if (win->hung) win->held.emplace_back(m, a, b);
                else handle_message(win, m, a, b, true);
            });
        }
    }
}

void Sim::set_window_title(const WindowRef& w, Text t) {
    auto lk = lock();
    w->title = std::move(t);
}

std::vector<MessageRecord> Sim::messages(Handle h) {
    auto lk = lock();
    auto it = windows_.find(h);
    return it == windows_.end() ? std::vector<MessageRecord>{} : it->second->messages;
}

Text Sim::keys(Handle h) {
    auto lk = lock();
    auto it = windows_.find(h);
    return it == windows_.end() ? Text{} : it->second->keylog;
}

NodeRef Sim::desktop_root() { return desktop_; }

// ---------------------------------------------------------------- focus
Handle Sim::foreground() {
    auto lk = lock();
    return foreground_;
}

void Sim::set_foreground(Handle h) {
    auto lk = lock();
    auto it = windows_.find(h);
    if (it == windows_.end() || !it->second->alive) return;
    NodeRef before = focus();
    foreground_ = h;
    alt_since_foreground_ = false;
    raise_z(h);
    NodeRef after = focus();
    if (after && after != before) emit_focus_changed(after);
    client_->on_foreground_changed();
}

NodeRef Sim::focus() {
    auto lk = lock();
    auto it = windows_.find(foreground_);
    if (it == windows_.end() || !it->second->alive) return nullptr;
    // an open client menu holds the keyboard while a client window is in front
    if (it->second->pid == 4242)
        if (NodeRef menu = client_->keyboard_menu()) return menu;
    auto f = it->second->focused.lock();
    if (f && f->alive) return f;
    return it->second->root;
}

void Sim::set_focus(const NodeRef& n) {
    auto lk = lock();
    if (!n || !n->alive) return;
    auto w = window_of(n);
    if (!w) return;
    NodeRef before = focus();
    w->focused = n;
    foreground_ = w->handle;
    raise_z(w->handle);
    NodeRef after = focus();
    if (after && after != before) emit_focus_changed(after);
    client_->on_foreground_changed();
}

Point Sim::cursor() {
    auto lk = lock();
    return cursor_;
}

bool Sim::request_foreground(const WindowRef& w, std::uint32_t caller_tid, bool by_policy) {
    if (!w || !w->alive || !w->visible) return false;
    if (foreground_ == w->handle) {
        raise_z(w->handle);
        return true;
    }
    if (by_policy) {
        std::string policy = knob_s("foreground_policy");
        if (policy == "locked") return false;
        if (policy == "alt" && !alt_since_foreground_) return false;
        if (policy == "attach") {
            auto fg = windows_.find(foreground_);
            std::uint32_t fg_tid = (fg != windows_.end() && fg->second->alive) ? fg->second->tid : 0;
            bool ok = fg_tid == 0 || caller_tid == fg_tid;
            for (const auto& [a, b] : attachments_) {
                if ((a == caller_tid && b == fg_tid) || (a == fg_tid && b == caller_tid)) ok = true;
            }
            if (!ok) return false;
        }
    }
    NodeRef before = focus();
    foreground_ = w->handle;
    alt_since_foreground_ = false;
    raise_z(w->handle);
    NodeRef after = focus();
    if (after && after != before) emit_focus_changed(after);
    client_->on_foreground_changed();
    return true;
}

void Sim::focus_node(const NodeRef& n, bool ask_foreground) {
    auto w = window_of(n);
    if (!w) return;
    NodeRef before = focus();
    w->focused = n;
    // a granted request has already reported the focus change: one change, one event
    if (ask_foreground && foreground_ != w->handle && request_foreground(w, thread_sim_id(), true)) return;
    NodeRef after = focus();
    if (after && after != before) emit_focus_changed(after);
}

void Sim::emit_focus_changed(const NodeRef& n) {
    // the event goes to the handlers registered at the moment of the change
    FocusEvent ev;
    ev.node = n;
    for (const auto& h : handlers_) ev.targets.push_back(h.handler);
    if (ev.targets.empty()) return;
    std::lock_guard<std::mutex> el(ev_m_);
    ev_queue_.push_back(std::move(ev));
    ev_cv_.notify_all();
}

// ---------------------------------------------------------------- nodes
NodeRef Sim::add_node(const NodeRef& parent, const NodeSpec& spec, std::optional<std::size_t> at) {
    auto lk = lock();
    auto n = std::make_shared<Node>();
    index_node(n);
    n->parent = parent;
    n->window = parent->window;
    n->hwnd = parent->hwnd;
    n->control_type = spec.control_type;
    n->class_name = spec.class_name;
    n->name = spec.name;
    n->automation_id = spec.automation_id;
    n->help_text = spec.help_text;
    n->rect = spec.rect ? *spec.rect : (parent->is_root ? Rect{0, 0, 0, 0} : parent->rect);
    if (!spec.rect && parent->is_root) {
        if (auto w = parent->window.lock())
            n->rect = Rect{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    }
    n->offscreen = spec.offscreen;
    n->focusable = spec.focusable;
    for (auto p : spec.patterns) n->patterns.insert(p);
    if (spec.value) {
        n->value = *spec.value;
        n->patterns.insert(PatternKind::Value);
    }
    n->role = spec.role;
    n->alive = parent->alive;
    if (at && *at <= parent->children.size())
        parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(*at), n);
    else
        parent->children.push_back(n);
    return n;
}

void Sim::vanish(const NodeRef& n) {
    auto lk = lock();
    if (!n || n->is_desktop) return;
    if (n->is_root) {
        if (auto w = n->window.lock()) {
            close_window(w);
            return;
        }
    }
    NodeRef before = focus();
    if (auto p = n->parent.lock()) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), n), c.end());
    }
    drop_window_nodes(n);
    NodeRef after = focus();
    if (after && after != before) emit_focus_changed(after);
}

NodeRef Sim::rebuild(const NodeRef& n) {
    auto lk = lock();
    auto copy = std::make_shared<Node>(*n);
    copy->serial = next_serial_++;
    copy->alive = true;
    copy->rebuilt = false;
    n->alive = false;
    n->rebuilt = true;
    for (auto& c : copy->children) c->parent = copy;
    n->children.clear();
    if (auto p = n->parent.lock()) {
        for (auto& c : p->children)
            if (c == n) c = copy;
    }
    if (n->is_root) {
        if (auto w = n->window.lock()) w->root = copy;
    }
    if (auto w = n->window.lock()) {
        if (w->focused.lock() == n) w->focused = copy;
    }
    client_->on_node_replaced(n, copy);
    return copy;
}

void Sim::rekey(const NodeRef& n) {
    auto lk = lock();
    n->rid_serial = next_serial_++;
}

void Sim::remove_children(const NodeRef& n) {
    auto lk = lock();
    for (auto& c : n->children) drop_window_nodes(c);
    n->children.clear();
}

namespace {
bool node_matches(const Node& n, const FindSpec& s) {
    if (s.control_type && n.control_type != s.control_type) return false;
    if (s.class_name && n.class_name != s.class_name) return false;
    if (s.name && n.name != s.name) return false;
    if (s.automation_id && n.automation_id != s.automation_id) return false;
    return true;
}
void collect(const NodeRef& n, const FindSpec& s, std::vector<NodeRef>& out) {
    if (node_matches(*n, s)) out.push_back(n);
    for (const auto& c : n->children) collect(c, s, out);
}
}  // namespace

std::vector<NodeRef> Sim::find_all(const FindSpec& spec) {
    auto lk = lock();
    std::vector<NodeRef> out;
    for (Handle h : zorder_) {
        if (spec.window && spec.window != h) continue;
        collect(windows_[h]->root, spec, out);
    }
    return out;
}

NodeRef Sim::find(const FindSpec& spec) {
    auto all = find_all(spec);
    return all.empty() ? nullptr : all.front();
}

Element Sim::element(const NodeRef& n) { return Element(std::make_shared<SimElement>(n)); }

NodeRef Sim::node_of(const Element& e) {
    auto* impl = dynamic_cast<SimElement*>(e.impl());
    return impl ? impl->node : nullptr;
}

std::vector<std::int32_t> Sim::default_runtime_id(const NodeRef& n) {
    if (n->rid_custom) return *n->rid_custom;
    if (n->is_desktop) return {42, static_cast<std::int32_t>(n->hwnd & 0xFFFFFFFFu)};
    auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(n->hwnd & 0xFFFFFFFFu));
    if (n->is_root && n->rid_serial == n->serial) return {42, low};
    if (n->is_root) return {42, low, static_cast<std::int32_t>(n->rid_serial)};
    return {42, low, static_cast<std::int32_t>(n->rid_serial)};
}

WindowRef Sim::window_of(const NodeRef& n) { return n ? n->window.lock() : nullptr; }

Rect Sim::abs_rect(const NodeRef& n) {
    auto lk = lock();
    if (n->is_desktop) return n->rect;
    auto w = n->window.lock();
    if (!w) return n->rect;
    if (n->is_root) return w->rect;
    return Rect{w->rect.left + n->rect.left, w->rect.top + n->rect.top, w->rect.left + n->rect.right,
                w->rect.top + n->rect.bottom};
}

void Sim::set_value(const NodeRef& n, Text v) {
    auto lk = lock();
    n->value = std::move(v);
    n->selection_all = false;
}

JElem Sim::jelem(const NodeRef& n) {
    auto lk = lock();
    JElem e;
    if (!n) return e;
    e.serial = n->serial;
    e.runtime_id = default_runtime_id(n);
    e.class_name = n->class_name.value_or(Text{});
    e.name = n->name.value_or(Text{});
    return e;
}

std::vector<NodeRef> Sim::visible_children(const NodeRef& n) {
    if (n->is_desktop) {
        std::vector<NodeRef> out;
        for (Handle h : zorder_) {
            auto& w = windows_[h];
            if (w->alive && w->visible) out.push_back(w->root);
        }
        return out;
    }
    return n->children;
}

NodeRef Sim::hit_test(const WindowRef& w, Point p) {
    auto contains = [&](const NodeRef& n) {
        if (!n->has_rect) return false;
        Rect r = abs_rect(n);
        return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
    };
    if (!w || !w->alive || !contains(w->root)) return nullptr;
    NodeRef cur = w->root;
    for (;;) {
        NodeRef next;
        for (auto it = cur->children.rbegin(); it != cur->children.rend(); ++it) {
            if (contains(*it)) {
                next = *it;
                break;
            }
        }
        if (!next) return cur;
        cur = next;
    }
}

WindowRef Sim::window_at(Point p) {
    for (Handle h : zorder_) {
        auto& w = windows_[h];
        if (!w->alive || !w->visible || w->iconic) continue;
        const Rect& r = w->rect;
        if (r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom) return w;
    }
    return nullptr;
}

void Sim::count_read(const NodeRef& n, const char* prop) {
    ++n->reads;
    if (n->vanish_after && n->reads > *n->vanish_after) {
        vanish(n);
        throw ElementGone(prop, 0x80040201, "element not available");
    }
    auto it = n->prop_faults.find(prop);
    if (it == n->prop_faults.end()) return;
    PropFault& f = it->second;
    ++f.reads;
    if (f.reads < f.nth) return;
    if (f.times && f.hits >= *f.times) return;
    ++f.hits;
    if (f.error == FaultError::Gone) throw ElementGone(prop, 0x80040201, "element not available");
    if (f.error == FaultError::Timeout) throw CallTimedOut(prop, 0x80131505, "UI Automation call timed out");
    throw PlatformError(prop, static_cast<std::int64_t>(0x80004005), "property read failed");
}

NodeRef Sim::live_node(const Element& e) {
    NodeRef n = node_of(e);
    if (!n) throw PlatformError("element", 0x80070057, "not an element of this desktop");
    if (!n->alive) throw ElementGone("element", 0x80040201, "element not available");
    return n;
}

// ---------------------------------------------------------------- observation
void Sim::event(const std::string& kind, JDict fields) {
    auto lk = lock();
    JDict d;
    d.emplace_back("kind", JVal(kind));
    d.emplace_back("seq", JVal(static_cast<std::uint64_t>(journal_.mark())));
    d.emplace_back("time", JVal(clock_.now()));
    for (auto& f : fields) d.push_back(std::move(f));
    events_.push_back(std::move(d));
    keep_latest(events_, journal_.capacity());
}

std::vector<JDict> Sim::events(const std::optional<std::string>& kind, std::optional<std::uint64_t> since) {
    auto lk = lock();
    std::vector<JDict> out;
    for (const auto& e : events_) {
        JVal ev(e);
        if (kind) {
            const JVal* k = ev.get("kind");
            if (!k || std::get<std::string>(k->v) != *kind) continue;
        }
        if (since) {
            const JVal* s = ev.get("seq");
            if (s && static_cast<std::uint64_t>(s->as_int()) < *since) continue;
        }
        out.push_back(e);
    }
    return out;
}

bool Sim::wait_for(const std::function<bool()>& pred, double timeout) {
    double deadline = clock_.now() + timeout;
    for (;;) {
        if (pred()) return true;
        double now = clock_.now();
        if (now >= deadline) return false;
        if (clock_.is_virtual()) {
            double step = std::min(0.005, deadline - now);
            auto due = clock_.next_due();
            if (due && *due > now) step = std::min(step, *due - now);
            clock_.advance(std::max(step, 1e-6));
            // A short real pause per step lets other threads (listeners, the pulse) run before
            // virtual time runs out under them.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// ---------------------------------------------------------------- processes, display
ProcessInfo* Sim::process(std::uint32_t pid) {
    auto it = processes_.find(pid);
    return it == processes_.end() ? nullptr : &it->second;
}

std::vector<Handle> Sim::open_process_handles() {
    auto lk = lock();
    std::vector<Handle> out;
    for (const auto& kv : process_handles_) out.push_back(kv.first);
    return out;
}

void Sim::set_dpi(Handle window, std::uint32_t dpi) {
    auto lk = lock();
    if (window == 0) {
        default_dpi_ = dpi;
        for (auto& [h, w] : windows_) w->dpi = dpi;
        return;
    }
    auto it = windows_.find(window);
    if (it != windows_.end()) it->second->dpi = dpi;
}

std::vector<ComRecord> Sim::com_records(const std::optional<std::string>& thread) {
    auto lk = lock();
    std::vector<ComRecord> out;
    for (const auto& r : com_records_)
        if (!thread || r.thread == *thread) out.push_back(r);
    return out;
}

std::vector<HandlerEntry> Sim::handlers() {
    auto lk = lock();
    return handlers_;
}

std::vector<HandlerLogEntry> Sim::handler_log() {
    auto lk = lock();
    return handler_log_;
}

void Sim::set_event_op(const std::string& op, std::optional<bool> supported, std::optional<bool> raising) {
    auto lk = lock();
    auto& k = event_ops_[op];
    if (supported) k.supported = *supported;
    if (raising) k.raising = *raising;
}

}  // namespace pellix::platform::simulated
