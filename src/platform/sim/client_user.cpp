// The user at the mouse and the keyboard, as scripts: a click on a node and text typed where the
// keyboard focus is, now or at a moment of the simulated clock (while the library waits). They act
// as the user's own hand would, not through the platform operations: nothing enters the journal
// or a window's key log, so that stray input of the library stays told apart.
#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

template <class Fn>
void Client::now_or_later(std::optional<double> after, Fn fn) {
    if (after) {
        later(*after, std::move(fn));
        return;
    }
    auto lk = s_.lock();
    fn();
}

void Client::user_click(const NodeRef& n, std::optional<double> after) {
    std::weak_ptr<Node> weak = n;
    now_or_later(after, [this, weak] {
        NodeRef node = weak.lock();
        if (!node || !node->alive) return;
        const Rect r = s_.abs_rect(node);
        const Point at{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
        WindowRef w = s_.window_at(at);
        if (!w) return;
        s_.cursor_ = at;
        if (s_.knob_s("foreground_policy") != "locked") s_.request_foreground(w, 0, false);
        const NodeRef hit = s_.hit_test(w, at);
        const NodeRef focused = click_focus(w, hit);
        if (focused && focused->focusable) s_.focus_node(focused, false);
        s_.event("user_clicked", {{"element", JVal(s_.jelem(node))}});
        on_click(w, hit, true, false, at);
    });
}

void Client::user_type(const Text& text, std::optional<double> after) {
    now_or_later(after, [this, text] {
        const NodeRef f = s_.focus();
        const WindowRef w = f ? s_.window_of(f) : nullptr;
        s_.event("user_typed", {{"window", jh(w ? w->handle : 0)}, {"text", JVal(text)}});
        if (f && f->patterns.count(PatternKind::Value) &&
            (f->control_type == Text(u"EditControl") || f->control_type == Text(u"DocumentControl")))
            s_.edit_insert(f, text);
    });
}

void Client::user_paste(const std::optional<Text>& file, std::optional<double> after) {
    now_or_later(after, [this, file] {
        const NodeRef f = s_.focus();
        if (!is_chat_input(f) || refuses_input(f)) return;
        const WindowRef w = s_.window_of(f);
        if (file) f->attachments.push_back(Attachment{has_image_extension(*file) ? "image" : "file", {*file}});
        else f->attachments.push_back(Attachment{"image", {}});
        s_.event("user_pasted", {{"window", jh(w ? w->handle : 0)}, {"file", file ? JVal(*file) : JVal()}});
    });
}

}  // namespace pellix::platform::simulated
