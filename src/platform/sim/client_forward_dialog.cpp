// The client's forward dialog ("微信发送给"), opened by a message menu's "转发" after
// forward_dialog_delay: in front, the focus in its search box. A change of the search text fills
// the result list picker_search_delay later with one check box per directory entry holding the
// text; ticked entries (click, Space, Invoke) receive the message when the send button is pressed
// (click, Enter, Invoke), followed by the added message. Escape or "取消" closes it without
// forwarding. Knobs: dialog_place, picker_search_name, picker_search_delay, picker_exact_absent,
// checkbox_mode, leave_message_box, confirm_click_fails.
#include <algorithm>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"
#include "platform/sim/input_codes.h"

namespace pellix::platform::simulated {

namespace {

constexpr int kDialogWidth = 560, kDialogHeight = 640;
constexpr int kRowHeight = 44;
constexpr std::size_t kRecentRows = 8;

const Rect kList{20, 70, 540, 470};

Rect shifted(Rect r, Rect box) { return Rect{box.left + r.left, box.top + r.top, box.left + r.right, box.top + r.bottom}; }

bool blank(const Text& t) {
    return std::all_of(t.begin(), t.end(), [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; });
}

// What a forward of the item carries into the target chat.
Text content_of(const ChatItem& item) {
    if (item.kind == "image") return u"[图片]";
    if (item.kind == "file") return item.file_name;
    return item.name;
}

}  // namespace

void Client::open_forward_dialog(const ItemRef& item) {
    if (!running_) return;
    const std::optional<std::string> key = item_key(item);
    const JVal jkey = key ? JVal(*key) : JVal();
    if (picker_) {
        picker_->item = item;
        picker_->item_key = key;
        if (picker_->window) s_.set_foreground(picker_->window);
        s_.event("forward_dialog_opened", {{"window", jh(picker_->window)}, {"item", jkey},
                                           {"item_kind", JVal(item->kind)}, {"again", JVal(true)}});
        return;
    }
    const std::string place = s_.knob_s("dialog_place");
    if (place == "never") {
        s_.event("forward_dialog_withheld", {{"item", jkey}});
        return;
    }
    auto main = main_window();
    const Rect base = main ? main->rect : Rect{0, 0, 1920, 1080};
    const int cx = (base.left + base.right) / 2, cy = (base.top + base.bottom) / 2;
    const Rect screen{cx - kDialogWidth / 2, cy - kDialogHeight / 2, cx + kDialogWidth / 2, cy + kDialogHeight / 2};
    ForwardPicker p;
    p.item = item;
    p.item_key = key;
    WindowRef host;
    if ((place == "under_main" || place == "deep_under_main") && main && main->role == "main") {
        // an element of the main window's tree, not a window of its own; "deep": inside a pane of it
        host = main;
        const Rect box{screen.left - main->rect.left, screen.top - main->rect.top, screen.right - main->rect.left,
                       screen.bottom - main->rect.top};
        const NodeRef holder = place == "deep_under_main" ? add(main->root, "PaneControl", "", u"", box) : main->root;
        p.root = add(holder, "WindowControl", "mmui::SessionPickerWindow", u"微信发送给", box, {}, "forward_dialog");
    } else {
        WindowSpec spec;
        spec.cls = u"Qt51514QWindowIcon";
        spec.title = u"微信发送给";
        spec.rect = screen;
        spec.pid = kClientPid;
        spec.tid = kClientTid;
        spec.element_class = u"mmui::SessionPickerWindow";
        spec.name = u"微信发送给";
        spec.role = "forward_dialog";
        host = s_.add_window(spec);
        p.window = host->handle;
        p.root = host->root;
    }
    picker_ = std::move(p);
    build_picker(picker_->root, picker_->root->rect);
    // in front, the focus in the search box (the client's own activation)
    host->focused = picker_->search;
    s_.set_foreground(host->handle);
    s_.event("forward_dialog_opened", {{"window", jh(picker_->window)}, {"item", jkey}, {"item_kind", JVal(item->kind)},
                                       {"again", JVal(false)}, {"place", JVal(picker_->window ? "top" : place)}});
}

void Client::build_picker(const NodeRef& root, Rect box) {
    ForwardPicker& p = *picker_;
    p.search = add(root, "EditControl", "mmui::XLineEdit", u16(s_.knob_s("picker_search_name")), shifted(Rect{20, 20, 540, 56}, box), {PatternKind::Value},
                   "picker_search");
    auto recent = add(root, "ListControl", "mmui::XTableView", u"", shifted(kList, box), {}, "", u"sp_recent_list");
    for (std::size_t i = 0; i < recent_.size() && i < kRecentRows; ++i) {
        const Rect row{kList.left, kList.top + static_cast<int>(i) * kRowHeight, kList.right,
                       kList.top + static_cast<int>(i + 1) * kRowHeight};
        add(recent, "CheckBoxControl", "mmui::XCheckBox", recent_[i]->title, shifted(row, box),
            {PatternKind::Toggle, PatternKind::LegacyIAccessible, PatternKind::Invoke}, "picker_box");
    }
    if (s_.knob_s("leave_message_box") != "absent") {
        auto pane = add(root, "PaneControl", "mmui::LeaveMessageView", u"", shifted(Rect{20, 480, 540, 580}, box));
        p.message = add(pane, "EditControl", "mmui::ChatInputField", u"输入", shifted(Rect{30, 490, 530, 570}, box),
                        {PatternKind::Value}, "picker_message", u"leave_message_view.chat_input_field");
    }
    add(root, "ButtonControl", "mmui::XButton", u"发送", shifted(Rect{340, 590, 430, 630}, box), {PatternKind::Invoke},
        "picker_confirm", u"confirm_btn");
    add(root, "ButtonControl", "mmui::XButton", u"取消", shifted(Rect{440, 590, 530, 630}, box), {PatternKind::Invoke},
        "picker_cancel");
}

bool Client::in_picker(const NodeRef& n) const {
    if (!picker_ || !n) return false;
    for (NodeRef cur = n; cur; cur = cur->parent.lock())
        if (cur == picker_->root) return true;
    return false;
}

void Client::on_picker_text_changed(const NodeRef& edit) {
    if (!picker_ || edit != picker_->search) return;
    if (picker_->search_timer) s_.clock().cancel(picker_->search_timer);
    const std::uint64_t gen = generation_;
    picker_->search_timer = s_.clock().schedule(s_.knob_d("picker_search_delay"), [this, gen] {
        auto lk = s_.lock();
        if (gen != generation_ || !picker_) return;
        picker_->search_timer = 0;
        fill_picker_results();
    });
}

void Client::fill_picker_results() {
    ForwardPicker& p = *picker_;
    if (p.result_list) {
        s_.vanish(p.result_list);
        p.result_list = nullptr;
    }
    const Text text = p.search->value;
    std::vector<std::shared_ptr<Chat>> matches;
    if (!text.empty()) {
        const Text needle = lower_ascii(text);
        for (const auto& c : chats_)
            if (lower_ascii(c->title).find(needle) != Text::npos) matches.push_back(c);
    }
    if (s_.knob_b("picker_exact_absent")) {
        auto others = std::count_if(matches.begin(), matches.end(), [&](const auto& c) { return c->title != text; });
        if (others > 0)
            matches.erase(std::remove_if(matches.begin(), matches.end(), [&](const auto& c) { return c->title == text; }),
                          matches.end());
    }
    JList names;
    for (const auto& c : matches) names.push_back(JVal(c->title));
    s_.event("picker_results", {{"text", JVal(text)}, {"names", JVal(std::move(names))}});
    if (matches.empty()) return;
    const Rect box = p.root->rect;
    NodeSpec list;
    list.control_type = u"ListControl";
    list.class_name = u"mmui::XTableView";
    list.automation_id = u"sp_search_result_list";
    list.rect = shifted(kList, box);
    p.result_list = s_.add_node(p.root, list, 2);   // after the search box and the recent list
    const std::string mode = s_.knob_s("checkbox_mode");
    std::vector<PatternKind> patterns{PatternKind::Toggle, PatternKind::LegacyIAccessible, PatternKind::Invoke};
    if (mode == "no_toggle_pattern") patterns = {PatternKind::LegacyIAccessible, PatternKind::Invoke};
    if (mode == "no_patterns") patterns.clear();
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const Rect row{kList.left, kList.top + static_cast<int>(i) * kRowHeight, kList.right,
                       kList.top + static_cast<int>(i + 1) * kRowHeight};
        auto cb = add(p.result_list, "CheckBoxControl", "mmui::XCheckBox", matches[i]->title, shifted(row, box), patterns,
                      "picker_box");
        cb->offscreen = row.bottom > kList.bottom;
        const bool on = std::find(p.ticked.begin(), p.ticked.end(), matches[i]->title) != p.ticked.end();
        cb->toggle = on ? 1 : 0;
    }
}

void Client::toggle_picker_box(const NodeRef& box, const char* via) {
    ForwardPicker& p = *picker_;
    const Text name = box->name.value_or(Text());
    auto it = std::find(p.ticked.begin(), p.ticked.end(), name);
    const bool on = it == p.ticked.end();
    if (on) p.ticked.push_back(name);
    else p.ticked.erase(it);
    box->toggle = on ? 1 : 0;
    s_.event("picker_ticked", {{"name", JVal(name)}, {"ticked", JVal(on)}, {"via", JVal(via)}});
}

void Client::picker_send(const char* via) {
    ForwardPicker& p = *picker_;
    if (p.ticked.empty() || p.sending) return;   // nothing ticked: nothing happens
    p.sending = true;
    const ChatItem& item = *p.item;
    const Text content = content_of(item);
    const Text message = p.message ? p.message->value : Text();
    JList targets;
    for (const Text& name : p.ticked) {
        targets.push_back(JVal(name));
        auto c = chat(name);
        if (!c) continue;
        std::vector<Text> files;
        if (item.kind == "file") files.push_back(item.file_name);
        c->sent.push_back(SentRecord{"forward", content, files, "forward"});
        c->last_message = content;
        if (!blank(message)) {
            c->sent.push_back(SentRecord{"text", message, {}, "forward"});
            c->last_message = message;
        }
        append_forwarded_later(c, item, blank(message) ? Text() : message);
    }
    s_.event("forward_sent", {{"item", p.item_key ? JVal(*p.item_key) : JVal()}, {"item_kind", JVal(item.kind)},
                              {"content", JVal(content)}, {"targets", JVal(std::move(targets))},
                              {"message", JVal(message)}, {"via", JVal(via)}});
    later(s_.knob_d("dialog_close_delay"), [this] {
        if (picker_ && picker_->sending) close_picker("sent");
    });
}

void Client::close_picker(const char* how) {
    if (!picker_) return;
    ForwardPicker p = std::move(*picker_);
    picker_.reset();
    if (p.search_timer) s_.clock().cancel(p.search_timer);
    if (p.window) {
        if (auto w = s_.window(p.window)) s_.close_window(w);
    } else {
        s_.vanish(p.root);
    }
    s_.event("forward_dialog_closed", {{"how", JVal(how)}});
}

bool Client::on_picker_key(const NodeRef& focus, std::uint16_t vk) {
    if (!in_picker(focus)) return false;
    if (vk == VK_SPACE_ && focus->role == "picker_box") {
        toggle_picker_box(focus, "space");
        return true;
    }
    if (vk == VK_RETURN_) {
        picker_send("enter");
        return true;
    }
    return false;
}

bool Client::on_picker_click(const NodeRef& hit) {
    if (!in_picker(hit)) return false;
    NodeRef target = reacting_ancestor(hit);
    if (!target) return true;
    if (target->role == "picker_box") {
        if (s_.knob_s("checkbox_mode") == "click_no_toggle") s_.event("picker_click_ignored", {{"name", JVal(target->name.value_or(Text()))}});
        else toggle_picker_box(target, "click");
    } else if (target->role == "picker_confirm") {
        if (s_.knob_s("confirm_click_fails") == "no_effect") s_.event("picker_click_ignored", {{"name", JVal(Text(u"发送"))}});
        else picker_send("click");
    } else if (target->role == "picker_cancel") {
        close_picker("cancel");
    }
    return true;
}

bool Client::on_picker_invoke(const NodeRef& n) {
    if (!in_picker(n)) return false;
    if (n->role == "picker_box") toggle_picker_box(n, "invoke");
    else if (n->role == "picker_confirm") picker_send("invoke");
    else if (n->role == "picker_cancel") close_picker("cancel");
    return true;
}

bool Client::on_picker_escape(const WindowRef& w, const NodeRef& focus) {
    if (!picker_ || !(w->handle == picker_->window || in_picker(focus))) return false;
    s_.event("escape_delivered", {{"window", jh(w->handle)}, {"effect", JVal("dialog_closed")}});
    close_picker("escape");
    return true;
}

bool Client::refuses_real_click(Point cursor) {
    if (!picker_) return false;
    const JVal knob = s_.knob("confirm_click_fails");
    if (!knob.truthy() || s_.knob_s("confirm_click_fails") == "no_effect") return false;
    auto w = s_.window_at(cursor);
    if (!w) return false;
    const NodeRef hit = s_.hit_test(w, cursor);
    const NodeRef target = in_picker(hit) ? reacting_ancestor(hit) : nullptr;
    return target && target->role == "picker_confirm";
}

}  // namespace pellix::platform::simulated
