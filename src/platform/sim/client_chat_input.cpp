// The chat input of the main window and of the pop-outs: pastes of text, files and pictures, the
// read-back of line breaks, and sending with Enter or the send button.
#include <algorithm>
#include <deque>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {
constexpr std::uint32_t CF_DIB_ = 8, CF_HDROP_ = 15;

bool is_blank(const Text& t) {
    return std::all_of(t.begin(), t.end(), [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' ||
               c == 0x00A0 || c == 0x2028 || c == 0x2029 || c == 0x3000;
    });
}

}  // namespace

bool Client::take_count(const char* knob, std::int64_t& used) {
    if (s_.knob_s(knob) == "all") return true;
    JVal v = s_.knob(knob);
    if (v.is_none() || used >= v.as_int()) return false;
    ++used;
    return true;
}

NodeRef Client::find_chat_input(const NodeRef& root) const {
    std::deque<NodeRef> queue{root};
    while (!queue.empty()) {
        NodeRef n = queue.front();
        queue.pop_front();
        if (n != root && n->control_type == Text(u"EditControl") && n->class_name == Text(u"mmui::ChatInputField"))
            return n;
        for (const auto& c : n->children) queue.push_back(c);
    }
    return nullptr;
}

bool Client::is_chat_input(const NodeRef& n) const {
    if (!n || !n->alive || in_picker(n)) return false;   // the forward dialog's message box sends nothing
    auto w = s_.window_of(n);
    if (!w || !(w->handle == main_ || popout_chat(w))) return false;
    return n->role == "chat_input" ||
           (n->control_type == Text(u"EditControl") && n->class_name == Text(u"mmui::ChatInputField"));
}

NodeRef Client::chat_input_of(const WindowRef& w) const {
    if (!w) return nullptr;
    if (w->handle == main_) return chat_input_ && chat_input_->alive ? chat_input_ : nullptr;
    if (popout_chat(w)) return find_chat_input(w->root);
    return nullptr;
}

bool Client::refuses_input(const NodeRef& n) const {
    if (!n) return false;
    if (n->refuse_input) return true;
    JVal v = s_.knob("refuse_input");
    if (v.is_none()) return false;
    if (auto b = std::get_if<bool>(&v.v)) return *b;
    std::string which = s_.knob_s("refuse_input");
    if (which == "all") return true;
    if (which == "chat_input") return is_chat_input(n);
    if (which == "search_box") return n == search_edit_;
    return false;
}

Text Client::value_read_back(const NodeRef& n) const {
    if (!is_chat_input(n)) return n->value;
    // A pasted file or picture stands in the box's text as an object character, after the text.
    Text shown = linebreaks_read_back(n);
    shown.append(n->attachments.size(), u'\uFFFC');
    return reply_value_read(n, shown);
}

Text Client::linebreaks_read_back(const NodeRef& n) const {
    JVal v = s_.knob("value_linebreak");
    Text lb = std::holds_alternative<Text>(v.v) ? std::get<Text>(v.v) : u16(s_.knob_s("value_linebreak"));
    if (lb == u"\n") return n->value;
    Text out;
    for (char16_t c : n->value) {
        if (c == u'\n') out += lb;
        else out.push_back(c);
    }
    return out;
}

void Client::paste_into_chat_input(const WindowRef& w, const NodeRef& input) {
    auto jw = JVal(static_cast<unsigned long long>(w ? w->handle : 0));
    if (refuses_input(input)) {
        s_.event("paste_refused", {{"window", jw}});
        return;
    }
    auto formats = s_.clipboard_formats();
    if (formats.count(CF_HDROP_)) {
        JList paths;
        for (const auto& f : s_.clipboard_files()) {
            input->attachments.push_back(Attachment{has_image_extension(f) ? "image" : "file", {f}});
            paths.push_back(JVal(f));
        }
        s_.event("paste_files", {{"window", jw}, {"paths", JVal(std::move(paths))}});
        return;
    }
    if (formats.count(CF_DIB_)) {
        input->attachments.push_back(Attachment{"image", {}});
        s_.event("paste_picture", {{"window", jw}});
        return;
    }
    if (auto text = s_.clipboard_text()) {
        s_.keylog_append(w, *text);
        s_.edit_insert(input, *text);
    }
}

void Client::send_from(const WindowRef& w, const NodeRef& input) {
    if (!w || !input || !input->alive) return;
    std::shared_ptr<Chat> c;
    std::string via;
    if (w->handle == main_) {
        c = current_chat_ref_.lock();
        if (!c) c = chat(current_chat_);
        via = "main";
    } else {
        c = popout_chat(w);
        via = "popout";
    }
    if (!c) return;
    flush_pending_clears(input);
    if (is_blank(input->value) && input->attachments.empty()) return;
    if (take_count("keep_text_enters", enters_kept_)) {
        s_.event("send_kept", {{"chat", JVal(c->title)}});
        return;
    }
    // each attachment in order, then the text
    std::vector<SentRecord> records;
    for (const auto& a : input->attachments) {
        records.push_back(SentRecord{a.kind, u"", a.files, via});
        c->sent.push_back(records.back());
        s_.event("message_sent", {{"chat", JVal(c->title)}, {"kind", JVal(a.kind)}, {"via", JVal(via)}});
    }
    if (!is_blank(input->value)) {
        records.push_back(SentRecord{"text", input->value, {}, via});
        c->sent.push_back(records.back());
        c->last_message = input->value;
        s_.event("message_sent", {{"chat", JVal(c->title)}, {"kind", JVal("text")}, {"via", JVal(via)}});
    }
    append_own_items_later(c, std::move(records));
    // The box empties a moment later; what was typed or pasted meanwhile stays.
    const std::uint64_t id = next_clear_id_++;
    pending_clears_.push_back(PendingClear{id, input, input->value, input->attachments.size()});
    later(s_.knob_d("send_clear_delay"), [this, id] {
        auto it = std::find_if(pending_clears_.begin(), pending_clears_.end(),
                               [&](const PendingClear& p) { return p.id == id; });
        if (it != pending_clears_.end()) apply_clear(it);
    });
}

void Client::apply_clear(std::vector<PendingClear>::iterator it) {
    const PendingClear p = std::move(*it);
    pending_clears_.erase(it);
    auto n = p.input.lock();
    if (!n) return;
    if (n->value.compare(0, p.text.size(), p.text) == 0) n->value.erase(0, p.text.size());
    n->selection_all = false;
    auto& a = n->attachments;
    a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(p.attachments, a.size())));
}

void Client::flush_pending_clears(const NodeRef& input) {
    for (auto it = pending_clears_.begin(); it != pending_clears_.end();) {
        auto n = it->input.lock();
        if (!n) {
            it = pending_clears_.erase(it);
        } else if (n == input) {
            apply_clear(it);
            it = pending_clears_.begin();   // erased: start again
        } else {
            ++it;
        }
    }
}

void Client::on_posted_enter(const WindowRef& w, const NodeRef& focus) {
    if (is_chat_input(focus) && s_.window_of(focus) == w) send_from(w, focus);
}

}  // namespace pellix::platform::simulated
