// The chat client stand-in, stage 1: windows, the main window's tree, the collapsed search box,
// the search pop-over with its candidate list, and the keyboard and click reactions.
#include "platform/sim/client.h"
#include "platform/sim/client_later.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"
#include "platform/sim/input_codes.h"

namespace pellix::platform::simulated {

namespace {
Text t(const std::string& s) { return u16(s); }
}  // namespace

NodeRef Client::add(const NodeRef& parent, const char* type, const std::string& cls, const Text& name, Rect r,
                    std::vector<PatternKind> patterns, const std::string& role, const Text& aid) {
    NodeSpec spec;
    spec.control_type = t(type);
    spec.class_name = t(cls);
    spec.name = name;
    spec.automation_id = aid;
    spec.rect = r;
    spec.patterns = std::move(patterns);
    spec.role = role;
    return s_.add_node(parent, spec);
}

void Client::reset() {
    ++generation_;
    running_ = false;
    scene_ = "none";
    main_ = tray_ = foreign_ = popover_window_ = 0;
    decoys_.clear();
    search_edit_ = search_button_ = session_list_ = chat_view_ = popover_ = toolbar_ = nullptr;
    chat_input_ = popover_list_ = nullptr;
    popover_cells_.clear();
    collapsed_ = false;
    expand_pending_ = false;
    popover_timer_ = 0;
    candidates_.clear();
    popover_lazy_filled_ = false;
    chats_.clear();
    popouts_.clear();
    recent_.clear();
    chat_input_area_ = nullptr;
    detached_input_.clear();
    search_enters_ignored_ = 0;
    enters_kept_ = 0;
    inactive_ = false;
    last_row_click_ = RowClick{};
    session_offset_ = 0;
    popout_views_.clear();
    main_list_ = ListView{};
    main_list_.in_main = true;
    menu_.reset();
    menu_request_ = 0;
    right_down_.clear();
    picker_.reset();
    profile_ = 0;
    {
        std::error_code ec;   // files of earlier copies; a folder in use elsewhere stays
        std::filesystem::remove_all(download_dir(), ec);
    }
    current_chat_.clear();
    current_chat_ref_.reset();
    foreign_trigger_serial_.reset();
}

WindowRef Client::main_window() const {
    auto w = s_.window(main_);
    return (w && w->alive) ? w : nullptr;
}

WindowRef Client::main() const {
    auto w = main_window();
    return (w && w->role == "main") ? w : nullptr;
}

WindowRef Client::foreign_window() const {
    auto w = s_.window(foreign_);
    return (w && w->alive) ? w : nullptr;
}

// ---------------------------------------------------------------- start and stop
void Client::start(const std::string& scene) {
    if (!foreign_window()) build_foreign();
    if (s_.knob_b("foreign_decoys") && decoys_.empty()) build_foreign_decoys();
    scene_ = scene;
    if (auto* p = s_.process(kClientPid)) p->running = scene != "stopped" && scene != "none";
    if (scene == "none" || scene == "stopped") {
        running_ = false;
        if (auto f = foreign_window()) s_.set_foreground(f->handle);
        return;
    }
    running_ = true;
    if (!s_.window(tray_) || !s_.window(tray_)->alive) {
        WindowSpec tray;
        tray.cls = u"QTrayIconMessageWindow";
        tray.title = u"微信";
        tray.rect = Rect{0, 0, 0, 0};
        tray.pid = kClientPid;
        tray.tid = kClientTid;
        tray.element_class = u"QTrayIconMessageWindow";
        tray.name = u"";
        tray.visible = false;
        tray.role = "tray";
        tray_ = s_.add_window(tray)->handle;
    }
    auto acc = s_.registry_get(u"HKCU\\Environment", u"QT_ACCESSIBILITY");
    bool full = scene == "main" || (acc && *acc == u"1");
    build_main(full);
}

void Client::quit() {
    ++generation_;
    while (!popouts_.empty()) {
        auto w = s_.window(popouts_.back().handle);
        if (w && w->alive) destroy_popout(w, "client_quit");
        else popouts_.pop_back();
    }
    for (Handle h : {popover_window_, main_, tray_}) {
        auto w = s_.window(h);
        if (w && w->alive) s_.close_window(w);
    }
    main_ = tray_ = popover_window_ = 0;
    search_edit_ = search_button_ = session_list_ = chat_view_ = popover_ = toolbar_ = nullptr;
    drop_list(main_list_);
    for (auto& n : detached_input_) s_.drop_window_nodes(n);
    detached_input_.clear();
    chat_input_ = chat_input_area_ = popover_list_ = nullptr;
    inactive_ = false;
    running_ = false;
    if (auto* p = s_.process(kClientPid)) p->running = false;
    s_.event("client_quit", {});
}

void Client::build_foreign() {
    WindowSpec spec;
    spec.cls = u"Notepad";
    spec.title = u"无标题 - 记事本";
    spec.rect = Rect{200, 150, 900, 700};
    spec.pid = 5151;
    spec.tid = 8001;
    spec.element_class = u"Notepad";
    spec.role = "foreign";
    auto w = s_.add_window(spec);
    foreign_ = w->handle;
    add(w->root, "EditControl", "Edit", u"Search", Rect{10, 10, 300, 40}, {PatternKind::Value});
    add(w->root, "ButtonControl", "Button", u"搜索", Rect{310, 10, 380, 40}, {PatternKind::Invoke});
    auto doc = add(w->root, "DocumentControl", "RichEdit", u"", Rect{10, 50, 690, 540}, {PatternKind::Value});
    w->focused = doc;
    s_.set_foreground(w->handle);
}

// Foreign windows that look like the client's menus and pop-ups: a foreign "mmui::XMenu" window with
// entries, a foreign MenuControl whose ClassName holds "XMenu", a foreign window with "Popup" in its
// Win32 class. They lie at the bottom right, away from the client's windows.
void Client::build_foreign_decoys() {
    auto add_decoy = [&](const char* cls, const char* element_class, const char* type, Rect r) {
        WindowSpec spec;
        spec.cls = t(cls);
        spec.rect = r;
        spec.pid = 5151;
        spec.tid = 8001;
        spec.element_class = t(element_class);
        spec.control_type = t(type);
        spec.name = u"";
        auto w = s_.add_window(spec);
        decoys_.push_back(w->handle);
        return w;
    };
    auto menu = add_decoy("Qt51514QWindowPopupDropShadowSaveBits", "mmui::XMenu", "WindowControl", Rect{1500, 700, 1700, 808});
    int y = 0;
    for (const char* entry : {"复制", "转发", "删除"}) {
        add(menu->root, "MenuItemControl", "mmui::XMenuItem", t(entry), Rect{0, y, 200, y + 36}, {PatternKind::Invoke});
        y += 36;
    }
    auto other = add_decoy("Chrome_WidgetWin_1", "Chrome_WidgetWin_1", "WindowControl", Rect{1500, 820, 1700, 900});
    add(other->root, "MenuControl", "QXMenuBar", u"", Rect{0, 0, 200, 36});
    add_decoy("SysPopupShadow", "SysPopupShadow", "PaneControl", Rect{1720, 700, 1900, 800});
}

void Client::build_main(bool full_tree) {
    if (s_.knob_b("second_main")) {
        WindowSpec other;
        other.cls = u"Qt51514QWindowIcon";
        other.title = u"微信";
        other.rect = Rect{150, 250, 1150, 1050};
        other.pid = kClientPid;
        other.tid = kClientTid;
        other.element_class = u"mmui::MainWindow";
        other.name = u"微信";
        s_.add_window(other);
    }
    WindowSpec spec;
    spec.cls = u"Qt51514QWindowIcon";
    spec.title = u"微信";
    spec.rect = Rect{100, 200, 1100, 1000};
    spec.pid = kClientPid;
    spec.tid = kClientTid;
    spec.element_class = full_tree ? Text(u"mmui::MainWindow") : Text(u"Qt51514QWindowIcon");
    auto title = s_.knob("main_title");
    spec.name = std::holds_alternative<Text>(title.v) ? std::get<Text>(title.v) : Text(u"微信");
    spec.role = full_tree ? "main" : "shell";
    auto w = s_.add_window(spec);
    main_ = w->handle;
    if (full_tree) build_main_tree(w->root);
    s_.set_foreground(w->handle);
}

void Client::finish_login() {
    auto w = main_window();
    if (!w || w->role == "main") return;
    w->role = "main";
    w->root->class_name = u"mmui::MainWindow";
    auto title = s_.knob("main_title");
    if (std::holds_alternative<Text>(title.v)) w->root->name = std::get<Text>(title.v);
    build_main_tree(w->root);
    s_.event("client_woke", {{"window", jh(w->handle)}});
}

// ---------------------------------------------------------------- main window tree
void Client::build_main_tree(const NodeRef& root) {
    toolbar_ = add(root, "ToolBarControl", "mmui::XToolBar", u"", Rect{});
    for (int i = 0; i < 5; ++i) add(toolbar_, "ButtonControl", "mmui::XImage", u"", Rect{}, {PatternKind::Invoke}, "icon");
    for (std::int64_t i = 0; i < s_.knob_i("filler_nodes"); ++i) {
        auto f = add(root, "PaneControl", "", u"", Rect{});
        f->has_rect = false;
    }
    session_list_ = nullptr;
    chat_view_ = nullptr;
    drop_list(main_list_);
    search_edit_ = search_button_ = nullptr;
    // the search area sits after the fillers
    auto w = main_window();
    int width = w ? w->rect.right - w->rect.left : 1000;
    last_main_width_ = width;
    auto knob = s_.knob("search_collapsed");
    collapsed_ = knob.is_none() ? width < s_.knob_i("collapse_width") : knob.truthy();
    apply_search_form();
    JVal sid = s_.knob("session_list_id");
    Text aid = std::holds_alternative<Text>(sid.v) ? std::get<Text>(sid.v) : t(s_.knob_s("session_list_id"));
    session_list_ = add(root, "ListControl", "mmui::XTableView", u"会话", Rect{}, {}, "", aid);
    chat_view_ = add(root, "PaneControl", "mmui::ChatView", u"", Rect{});
    if (s_.knob_b("search_decoys")) {
        add(chat_view_, "EditControl", "mmui::XLineEdit", u"搜索", Rect{310, 10, 500, 40}, {PatternKind::Value});
        add(chat_view_, "EditControl", "mmui::XValidatorTextEdit", u"SEARCH MESSAGES", Rect{510, 10, 700, 40}, {PatternKind::Value});
        add(chat_view_, "EditControl", "mmui::XValidatorTextEdit", u"", Rect{710, 10, 900, 40}, {PatternKind::Value});
        add(chat_view_, "ListControl", "mmui::XTableView", u"", Rect{310, 100, 900, 400}, {}, "", u"search_list");
    }
    rebuild_session_list();
    if (auto c = current_chat_ref_.lock()) open_chat(c);
    else if (!current_chat_.empty()) open_chat(current_chat_);
    layout();
}

void Client::apply_search_form() {
    auto w = main_window();
    if (!w || w->role != "main") return;
    NodeRef root = w->root;
    // position: after the toolbar and the fillers, before the session list
    std::size_t at = root->children.size();
    NodeRef current = search_edit_ ? search_edit_ : search_button_;
    if (current) {
        auto it = std::find(root->children.begin(), root->children.end(), current);
        if (it != root->children.end()) at = static_cast<std::size_t>(it - root->children.begin());
    } else if (session_list_) {
        auto it = std::find(root->children.begin(), root->children.end(), session_list_);
        if (it != root->children.end()) at = static_cast<std::size_t>(it - root->children.begin());
    }
    if (collapsed_ && !search_button_) {
        bool had_focus = search_edit_ && w->focused.lock() == search_edit_;
        if (search_edit_) s_.vanish(search_edit_);
        search_edit_ = nullptr;
        if (popover_) hide_popover();
        NodeSpec spec;
        spec.control_type = u"ButtonControl";
        spec.class_name = u"mmui::XButton";
        JVal nm = s_.knob("collapsed_name");
        spec.name = std::holds_alternative<Text>(nm.v) ? std::get<Text>(nm.v) : t(s_.knob_s("collapsed_name"));
        spec.rect = Rect{70, 20, 102, 52};
        spec.role = "collapsed_search";
        std::string inv = s_.knob_s("collapsed_invoke");
        if (inv != "absent") spec.patterns.push_back(PatternKind::Invoke);
        search_button_ = s_.add_node(root, spec, at);
        search_button_->invoke_raises = inv == "raising";
        auto group = add(search_button_, "GroupControl", "", u"", Rect{70, 20, 102, 52});
        add(group, "ButtonControl", "mmui::XImage", u"", Rect{76, 26, 96, 46});
        if (had_focus) w->focused = root;
    } else if (!collapsed_ && !search_edit_) {
        if (search_button_) s_.vanish(search_button_);
        search_button_ = nullptr;
        NodeSpec spec;
        spec.control_type = u"EditControl";
        spec.class_name = u"mmui::XValidatorTextEdit";
        spec.name = u"搜索";
        spec.rect = Rect{70, 20, 290, 52};
        spec.value = u"";
        spec.role = "search_box";
        search_edit_ = s_.add_node(root, spec, at);
    }
}

void Client::layout() {
    auto w = main_window();
    if (!w || w->role != "main") return;
    int W = w->rect.right - w->rect.left;
    int H = w->rect.bottom - w->rect.top;
    if (toolbar_) {
        toolbar_->rect = Rect{0, 0, 60, H};
        int i = 0;
        for (auto& icon : toolbar_->children) {
            icon->rect = Rect{10, 60 + i * 50, 50, 100 + i * 50};
            ++i;
        }
    }
    if (session_list_) {
        session_list_->rect = Rect{60, 64, 300, H};
        session_offset_ = clamped_session_offset(H);
        int i = 0;
        for (auto& row : session_list_->children) {
            const int top = 64 + i * 64 - session_offset_;
            row->rect = Rect{60, top, 300, top + 64};
            row->offscreen = row->rect.top >= H || row->rect.bottom <= 64;
            for (auto& badge : row->children) {   // the unread badge at the row's right end
                badge->rect = Rect{266, row->rect.top + 12, 292, row->rect.top + 32};
                badge->offscreen = row->offscreen;
            }
            ++i;
        }
    }
    if (chat_view_) {
        chat_view_->rect = Rect{300, 0, W, H};
        for (auto& c : chat_view_->children) {
            if (c->class_name == Text(u"mmui::ChatHeader")) {
                c->rect = Rect{300, 0, W, 60};
                for (auto& g : c->children) {
                    if (g->control_type == Text(u"TextControl")) g->rect = Rect{320, 10, 700, 50};
                    if (g->control_type == Text(u"ToolBarControl")) {
                        g->rect = Rect{W - 120, 10, W - 10, 50};
                        for (auto& b : g->children) b->rect = Rect{W - 60, 15, W - 30, 45};
                    }
                }
            } else if (c->class_name == Text(u"mmui::ChatMessageArea")) {
                c->rect = Rect{300, 60, W, static_cast<int>(0.75 * H)};
                if (alive(main_list_.list)) layout_list(main_list_, c->rect, w->dpi / 96.0);
            } else if (c->class_name == Text(u"mmui::ChatInputArea")) {
                int top = static_cast<int>(0.75 * H);
                c->rect = Rect{300, top, W, H};
                for (auto& g : c->children) {
                    if (g->class_name == Text(u"mmui::ChatInputField")) g->rect = Rect{300, top + 40, W - 10, H - 50};
                    if (g->class_name == Text(u"mmui::XButton")) g->rect = Rect{W - 110, H - 45, W - 20, H - 10};
                }
            }
        }
    }
}

// ---------------------------------------------------------------- knobs and geometry
bool Client::collapsed() const { return collapsed_; }

void Client::on_knob(const std::string& name) {
    if (name == "ignore_search_enters") search_enters_ignored_ = 0;
    if (name == "keep_text_enters") enters_kept_ = 0;
    if (name == "session_row_name") rebuild_session_list();
    if (name == "search_collapsed" || name == "collapse_width" || name == "collapsed_invoke" ||
        name == "collapsed_name") {
        auto w = main_window();
        if (!w) return;
        auto knob = s_.knob("search_collapsed");
        int width = w->rect.right - w->rect.left;
        bool want = knob.is_none() ? width < s_.knob_i("collapse_width") : knob.truthy();
        if (name == "collapsed_invoke" || name == "collapsed_name") {
            if (search_button_) {   // rebuild the button with its new shape
                s_.vanish(search_button_);
                search_button_ = nullptr;
            }
            collapsed_ = collapsed_ || want;
        } else {
            collapsed_ = want;
        }
        apply_search_form();
    } else if (name == "search_decoys" || name == "filler_nodes" || name == "session_list_id") {
        auto w = main_window();
        if (!w || w->role != "main") return;
        s_.remove_children(w->root);
        popover_ = nullptr;
        build_main_tree(w->root);
    } else if (name == "foreign_decoys") {
        if (s_.knob_b("foreign_decoys") && decoys_.empty()) build_foreign_decoys();
        if (!s_.knob_b("foreign_decoys")) {
            for (Handle h : decoys_)
                if (auto w = s_.window(h)) s_.close_window(w);
            decoys_.clear();
        }
    } else if (name == "collapse_after") {
        schedule_collapse();
    } else if (name == "main_title") {
        auto w = main_window();
        auto title = s_.knob("main_title");
        if (w && std::holds_alternative<Text>(title.v)) w->root->name = std::get<Text>(title.v);
    }
}

void Client::set_main_rect(Rect r) {
    auto w = main_window();
    if (w) s_.set_window_rect(w, r);
}

void Client::on_window_resized(const WindowRef& w) {
    if (w && popout_view(w->handle)) layout_popout(w);
    if (!w || w->handle != main_) return;
    int width = w->rect.right - w->rect.left;
    int before = last_main_width_;
    last_main_width_ = width;
    auto knob = s_.knob("search_collapsed");
    if (knob.is_none()) {
        // a box the user expanded stays expanded until the window is narrowed again
        bool narrow = width < s_.knob_i("collapse_width");
        if (narrow && !collapsed_ && width < before) collapsed_ = true;
        else if (!narrow && collapsed_) collapsed_ = false;
        apply_search_form();
    }
    layout();
    if (popover_) {
        hide_popover();
        show_popover();
    }
}

// ---------------------------------------------------------------- expansion
void Client::schedule_expand() {
    if (!collapsed_ || expand_pending_) return;
    expand_pending_ = true;
    s_.event("search_expanding", {});
    later(s_.knob_d("expand_delay"), [this] {
        expand_pending_ = false;
        expand_search();
    });
}

// The search box collapses once, that long after the knob was set, as when the window is
// narrowed for a moment: the box and its pop-over go, the keyboard stays in the main window, and
// the box comes back only when expanded (its button, Ctrl+F).
void Client::schedule_collapse() {
    if (s_.knob("collapse_after").is_none()) return;
    later(s_.knob_d("collapse_after"), [this] {
        if (!main() || collapsed_) return;
        collapsed_ = true;
        apply_search_form();
        s_.event("search_collapsed", {});
    });
}

void Client::expand_search() {
    if (!collapsed_) return;
    collapsed_ = false;
    apply_search_form();
    if (search_edit_) s_.focus_node(search_edit_, false);
    s_.event("search_expanded", {});
}

// ---------------------------------------------------------------- pop-over
void Client::compute_candidates(const Text& text) {
    candidates_.clear();
    Text needle = lower_ascii(text);
    for (const auto& c : chats_)
        if (lower_ascii(c->title).find(needle) != Text::npos) candidates_.push_back(c);
}

void Client::on_text_changed(const NodeRef& edit) {
    on_picker_text_changed(edit);
    if (edit != search_edit_) return;
    compute_candidates(edit->value);
    if (popover_timer_) {
        s_.clock().cancel(popover_timer_);
        popover_timer_ = 0;
    }
    if (popover_) hide_popover();
    if (edit->value.empty()) return;
    std::uint64_t gen = generation_;
    popover_timer_ = s_.clock().schedule(s_.knob_d("popover_delay"), [this, gen] {
        auto lk = s_.lock();
        if (gen != generation_) return;
        popover_timer_ = 0;
        if (search_edit_ && !search_edit_->value.empty()) show_popover();
    });
}

bool Client::in_popover(const NodeRef& n) const {
    if (!popover_ || !n) return false;
    for (NodeRef cur = n; cur; cur = cur->parent.lock())
        if (cur == popover_) return true;
    return false;
}

void Client::show_popover() {
    auto w = main_window();
    // a hidden main window (Escape, tray) shows no pop-over, also when its delay runs out later
    if (!w || w->role != "main" || !w->visible || popover_) return;
    std::string variant = s_.knob_s("popover_variant");
    Rect pr{60, 56, 420, 560};
    NodeRef host = w->root;
    if (variant.rfind("top_level", 0) == 0) {
        WindowSpec spec;
        spec.cls = u"Qt51514QWindowIcon";
        spec.title = u"";
        spec.rect = Rect{w->rect.left + pr.left, w->rect.top + pr.top, w->rect.left + pr.right, w->rect.top + pr.bottom};
        spec.pid = variant == "top_level_pid0" ? 0 : variant == "top_level_foreign_pid" ? 5151 : kClientPid;
        spec.tid = kClientTid;
        spec.control_type = u"PaneControl";
        spec.element_class = u"mmui::SearchContentPopover";
        spec.name = u"";
        auto pw = s_.add_window(spec);
        popover_window_ = pw->handle;
        popover_ = pw->root;
        if (spec.pid != kClientPid) popover_->pid_override = spec.pid;
    } else {
        NodeRef parent = host;
        for (std::int64_t i = 0; i < s_.knob_i("popover_depth"); ++i) parent = add(parent, "PaneControl", "", u"", pr);
        popover_ = add(parent, "PaneControl", "mmui::SearchContentPopover", u"", pr);
    }
    if (variant == "blank_class" || s_.knob_b("popover_class_blanks")) popover_->class_name = u" mmui::SearchContentPopover ";
    NodeRef list_parent = popover_;
    if (variant == "many_search_classes") {
        for (int i = 0; i < 12; ++i) add(popover_, "PaneControl", "mmui::SearchDecoration", u"", Rect{});
    }
    if (variant != "no_content_view" && variant != "cells_under_popover") {
        list_parent = add(popover_, "PaneControl", "mmui::SearchContentView", u"", pr);
    }
    if (variant == "deep") {
        for (int i = 0; i < 7; ++i) list_parent = add(list_parent, "PaneControl", "", u"", pr);
    }
    if (variant == "many_nodes") {
        auto filler = add(list_parent, "PaneControl", "", u"", Rect{});
        for (int i = 0; i < 4100; ++i) add(filler, "PaneControl", "", u"", Rect{});
    }
    if (variant == "cells_under_popover") {
        popover_list_ = popover_;
    } else {
        Text aid = variant == "no_matching_list" ? Text(u"other_list") : Text(u"search_list");
        popover_list_ = add(list_parent, "ListControl", "mmui::XTableView", u"", pr, {}, "", aid);
    }
    popover_lazy_filled_ = false;
    if (!s_.knob_b("lazy_candidates")) fill_popover_list(popover_list_);
    s_.event("popover_shown", {{"candidates", JVal(static_cast<unsigned long long>(candidates_.size()))}});
}

void Client::fill_popover_list(const NodeRef& list) {
    popover_lazy_filled_ = true;
    std::string variant = s_.knob_s("popover_variant");
    if (variant == "empty_list") return;
    int row = 0;
    Rect lr = list->rect;
    auto next_rect = [&] {
        Rect r{lr.left, lr.top + row * 56, lr.right, lr.top + (row + 1) * 56};
        ++row;
        return r;
    };
    auto add_row = [&](const std::string& cls, const Text& name, const Text& aid, const std::string& role) {
        Rect r = next_rect();
        auto n = add(list, "ListItemControl", cls, name, r, {}, role, aid);
        n->offscreen = r.top >= lr.bottom;
        return n;
    };
    auto cell = [&](const std::shared_ptr<Chat>& c) {
        if (variant == "cell_text_child") {
            auto n = add_row("mmui::SearchContentCellView", u"", u"search_item_" + c->title, "search_cell");
            add(n, "TextControl", "", c->title, n->rect);
            n->data.emplace_back("title", JVal(c->title));
            return n;
        }
        auto n = add_row("mmui::SearchContentCellView", c->title, u"search_item_" + c->title, "search_cell");
        n->data.emplace_back("title", JVal(c->title));
        return n;
    };
    auto section = [&](const Text& header, const std::vector<std::shared_ptr<Chat>>& items) {
        if (items.empty()) return;
        add_row("mmui::SearchContentHeaderView", header, u"", "");
        for (std::size_t i = 0; i < items.size() && i < 3; ++i) cell(items[i]);
        if (items.size() > 3) {
            std::string more = "查看全部(" + std::to_string(items.size()) + ")";
            add_row("mmui::SearchContentMoreView", t(more), u"", "");
        }
    };
    std::vector<std::shared_ptr<Chat>> singles, groups;
    for (const auto& c : candidates_) (c->kind == "group" ? groups : singles).push_back(c);
    if (variant == "service_first") {
        add_row("mmui::SearchContentHeaderView", u"服务号", u"", "");
        add_row("mmui::SearchContentCellView", u"服务号助手", u"search_item_服务号助手", "");
    }
    if (variant == "bare_row") add_row("mmui::SearchContentCellView", u"", u"", "");
    if (variant == "second_contacts" && !singles.empty()) {
        std::vector<std::shared_ptr<Chat>> first(singles.begin(), singles.begin() + 1);
        std::vector<std::shared_ptr<Chat>> rest(singles.begin() + 1, singles.end());
        section(u"联系人", first);
        section(u"群聊", groups);
        section(u"联系人", rest);
    } else {
        section(u"联系人", singles);
        section(u"群聊", groups);
    }
    if (variant == "more_text_suffix") add_row("mmui::SearchContentMoreView", u"更多联系人 查看全部", u"", "");
    if (!candidates_.empty()) {
        add_row("mmui::SearchContentHeaderView", u"聊天记录", u"", "");
        for (const auto& c : candidates_) {
            if (row > 20) break;
            add_row("mmui::SearchContentCellView", c->title, u"search_item_" + c->title, "history_cell");
        }
    } else {
        // A search that matches no chat lists only the client's offer to search the web.
        add_row("mmui::SearchContentCellView", u"搜索网络结果", u"search_item_web", "web_cell");
    }
}

void Client::hide_popover() {
    if (!popover_) return;
    if (popover_window_) {
        auto pw = s_.window(popover_window_);
        if (pw) s_.close_window(pw);
        popover_window_ = 0;
    } else {
        // remove the outermost wrapper below the main window's root
        NodeRef top = popover_;
        for (NodeRef p = top->parent.lock(); p && !p->is_root; p = p->parent.lock()) top = p;
        s_.vanish(top);
    }
    popover_ = nullptr;
    popover_list_ = nullptr;
    s_.event("popover_hidden", {});
}

void Client::on_node_replaced(const NodeRef& old, const NodeRef& copy) {
    for (NodeRef* ref : {&search_edit_, &search_button_, &session_list_, &chat_view_, &popover_, &toolbar_,
                         &chat_input_, &popover_list_, &chat_input_area_})
        if (*ref == old) *ref = copy;
    on_popout_node_replaced(old, copy);
}

void Client::on_point_query(const NodeRef& hit) {
    if (!hit) return;
    reveal_bubble(hit);
    if (chat_input_area_ && !detached_input_.empty()) {
        for (NodeRef cur = hit; cur; cur = cur->parent.lock())
            if (cur == chat_input_area_) {
                attach_lazy_chat_input();
                break;
            }
    }
    if (popover_ && popover_list_ && !popover_lazy_filled_ && in_popover(hit)) fill_popover_list(popover_list_);
}

// ---------------------------------------------------------------- keys, clicks, invoke, focus
bool Client::on_key(const WindowRef& w, const NodeRef& focus, std::uint16_t vk, bool ctrl) {
    if (keyboard_menu() && on_menu_key(vk)) return true;
    if (!ctrl && on_picker_key(focus, vk)) return true;
    if (!ctrl && on_page_key(w, focus, vk)) return true;
    if (vk == VK_RETURN_ && is_chat_input(focus) && s_.window_of(focus) == w) {
        if (ctrl) {
            s_.edit_insert(focus, u"\n");   // Ctrl+Enter: a line break
        } else {
            send_from(w, focus);
        }
        return true;
    }
    if (w->handle != main_) return false;
    if (ctrl && vk == 'F') {
        if (w->role != "main") return true;
        if (collapsed_) schedule_expand();
        else if (search_edit_) s_.focus_node(search_edit_, false);
        return true;
    }
    if (!ctrl && vk == VK_RETURN_ && focus && focus == search_edit_) {
        search_enter();
        return true;
    }
    return false;
}

bool Client::on_escape(const WindowRef& w, const NodeRef& focus) {
    if (on_menu_escape(w)) return true;
    if (on_picker_escape(w, focus)) return true;
    if (profile_ && w->handle == profile_) {
        s_.event("escape_delivered", {{"window", jh(w->handle)}, {"effect", JVal("profile_closed")}});
        close_profile("escape");
        return true;
    }
    if (w->handle == popover_window_) {
        hide_popover();
        s_.event("escape_delivered", {{"window", jh(w->handle)}, {"effect", JVal("popover_closed")}});
        return true;
    }
    if (popout_chat(w)) {
        if (!s_.knob_b("escape_closes_popout")) return false;
        s_.event("escape_delivered", {{"window", jh(w->handle)}, {"effect", JVal("popout_closed")}});
        destroy_popout(w, "escape");
        return true;
    }
    if (w->handle != main_) return false;
    if (popover_ && focus && focus == search_edit_) {
        if (popover_timer_) {
            s_.clock().cancel(popover_timer_);
            popover_timer_ = 0;
        }
        hide_popover();
        s_.event("escape_delivered", {{"window", jh(w->handle)}, {"effect", JVal("popover_closed")}});
        return true;
    }
    // anywhere else in the main window: hidden to the tray
    s_.event("escape_delivered", {{"window", jh(w->handle)}, {"effect", JVal("main_hidden")}});
    hide_to_tray("escape");
    return true;
}

NodeRef Client::reacting_ancestor(const NodeRef& n) const {
    for (NodeRef cur = n; cur; cur = cur->parent.lock()) {
        if (!cur->role.empty()) return cur;
        if (cur->is_root) break;
    }
    return nullptr;
}

void Client::press_icon(const NodeRef& n) {
    s_.event("icon_pressed", {{"element", JVal(s_.jelem(n))}});
    if (n->role == "voice_icon") s_.event("voice_call_started", {{"chat", JVal(current_chat_)}});
}

void Client::on_click(const WindowRef& w, const NodeRef& hit, bool real, bool right, std::optional<Point> at) {
    if (profile_ && w->handle != profile_) close_profile("click_outside");
    if (menu_ || (real && right && popout_chat(w))) {
        if (on_menu_click(w, hit, real, right, at)) return;
    }
    if (!right && on_picker_click(hit)) return;
    // any click outside the pop-over closes it
    if (popover_ && !(hit && in_popover(hit)) && w->handle != popover_window_) hide_popover();
    if (w->pid != kClientPid || right) {
        if (right) s_.event("right_click", {{"window", jh(w->handle)}, {"real", JVal(real)}});
        return;
    }
    NodeRef target = reacting_ancestor(hit);
    if (!target) return;
    if (target->role == "session_row") {
        on_row_click(target, at);
    } else if (target->role == "send_button" || target->role == "popout_send") {
        send_from(w, chat_input_of(w));
    } else if (target->role == "collapsed_search") schedule_expand();
    else if (target->role == "icon" || target->role == "voice_icon") press_icon(target);
    else if (target->role == "avatar") {
        if (auto [chat, item] = item_of(target); item) show_profile(item->sender, at);
    } else if (target->role == "search_cell") {
        const JVal data(target->data);   // get() points into it
        const JVal* title = data.get("title");
        if (const Text* t = title ? std::get_if<Text>(&title->v) : nullptr) search_cell_clicked(*t);
        else s_.event("candidate_clicked", {{"title", JVal()}});
    }
}

void Client::on_invoke(const NodeRef& n) {
    if (on_picker_invoke(n)) return;
    if (n->role == "send_button" || n->role == "popout_send") send_from(s_.window_of(n), chat_input_of(s_.window_of(n)));
    else if (n->role == "collapsed_search") schedule_expand();
    else if (n->role == "icon" || n->role == "voice_icon") press_icon(n);
    else s_.event("invoked", {{"element", JVal(s_.jelem(n))}});
}

void Client::on_set_focus(const NodeRef& n) {
    if (foreign_trigger_serial_ && n && n->serial == *foreign_trigger_serial_) {
        foreign_trigger_serial_.reset();
        if (auto f = foreign_window()) s_.set_foreground(f->handle);
        s_.event("foreign_activated", {{"trigger", JVal("set_focus")}});
    }
}

void Client::foreign_activate(const std::optional<std::string>& on) {
    if (!on) {
        if (auto f = foreign_window()) s_.set_foreground(f->handle);
        s_.event("foreign_activated", {{"trigger", JVal("script")}});
        return;
    }
    const std::string prefix = "set_focus:";
    if (on->rfind(prefix, 0) == 0) foreign_trigger_serial_ = std::stoull(on->substr(prefix.size()));
}

// ---------------------------------------------------------------- chats, handlers
std::shared_ptr<Chat> Client::add_chat(const Text& title, const std::string& kind, const std::vector<Text>& members,
                                       bool session_row, const std::optional<Text>& window_name) {
    auto c = std::make_shared<Chat>();
    c->title = title;
    c->kind = kind;
    c->members = members;
    c->session_row = session_row;
    c->window_name = window_name;
    chats_.push_back(c);
    if (session_row) recent_.insert(recent_.begin(), c);
    rebuild_session_list();
    return c;
}

std::shared_ptr<Chat> Client::chat(const Text& title) const {
    for (const auto& c : chats_)
        if (c->title == title) return c;
    return nullptr;
}

std::shared_ptr<Chat> Client::add_contact(const Text& name) {
    auto c = add_chat(name, "single", {}, false);
    c->contact_only = true;
    return c;
}

void Client::on_handler_added(std::uint64_t handler_id) {
    auto w = main_window();
    if (!w || w->role != "shell" || !s_.knob_b("wake_on_subscription")) return;
    later(s_.knob_d("wake_delay"), [this, handler_id] {
        for (const auto& h : s_.handlers_)
            if (h.id == handler_id) {
                finish_login();
                return;
            }
    });
}

}  // namespace pellix::platform::simulated
