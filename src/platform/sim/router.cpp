// Input router and message dispatch: where keys, clicks and messages land, and the generic
// reactions of edit boxes. Client windows hand their part to the stand-in.
#include "platform/sim/call.h"
#include "platform/sim/client.h"
#include "platform/sim/element.h"
#include "platform/sim/monitors.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"
#include "platform/sim/input_codes.h"

namespace pellix::platform::simulated {

namespace {

bool is_edit(const NodeRef& n) {
    if (!n || !n->patterns.count(PatternKind::Value)) return false;
    return n->control_type == Text(u"EditControl") || n->control_type == Text(u"DocumentControl");
}

Text key_name(std::uint16_t vk) {
    switch (vk) {
        case VK_RETURN_: return u"{Enter}";
        case VK_ESCAPE_: return u"{Esc}";
        case VK_BACK_: return u"{Back}";
        case VK_DELETE_: return u"{Del}";
        case VK_TAB_: return u"{Tab}";
        case 0x28: return u"{Down}";
        case 0x26: return u"{Up}";
        case 0x21: return u"{PageUp}";
        case 0x22: return u"{PageDown}";
        default: break;
    }
    std::string s = "{VK " + std::to_string(vk) + "}";
    return Text(s.begin(), s.end());
}

}  // namespace

void Sim::keylog_append(const WindowRef& w, const Text& t) {
    if (w) w->keylog += t;
}

void Sim::edit_insert(const NodeRef& n, const Text& t) {
    if (n->read_only || client_->refuses_input(n)) return;
    if (n->selection_all) {
        n->value = t;
        n->selection_all = false;
    } else {
        n->value += t;
    }
    client_->on_text_changed(n);
}

void Sim::paste_into(const WindowRef& w, const NodeRef& n) {
    // Nothing when someone else holds the clipboard open at this moment: another thread, or the
    // other program of the clipboard_held knob and of clipboard_hold().
    bool held_elsewhere = clip_held_opens_ > 0 || (clip_held_until_ >= 0 && clock_.now() < clip_held_until_);
    if (clip_holder_thread_ || held_elsewhere) {
        event("paste_blocked", {{"window", JVal(static_cast<unsigned long long>(w ? w->handle : 0))}});
        return;
    }
    if (client_->is_chat_input(n)) {
        client_->paste_into_chat_input(w, n);
        return;
    }
    auto it = clip_formats_.find(13);
    if (it != clip_formats_.end()) {
        auto b = blocks_.find(it->second);
        if (b != blocks_.end()) {
            const auto& d = b->second.data;
            Text t;
            for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
                char16_t u = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
                if (u == 0) break;
                t.push_back(u);
            }
            keylog_append(w, t);
            if (is_edit(n)) edit_insert(n, t);
            return;
        }
    }
    if (clip_formats_.count(15)) {
        JList paths;
        for (const auto& p : clipboard_files()) paths.push_back(JVal(p));
        event("paste_files", {{"window", JVal(static_cast<unsigned long long>(w ? w->handle : 0))},
                              {"paths", JVal(std::move(paths))}});
    }
}

void Sim::key_event(std::uint16_t vk, char16_t unit, bool unicode, bool up, bool via_keybd_event) {
    if (!unicode) {
        if (vk == VK_CONTROL_ || vk == VK_LCONTROL_ || vk == VK_RCONTROL_) {
            ctrl_down_ = !up;
            return;
        }
        if (vk == VK_MENU_ || vk == VK_LMENU_ || vk == VK_RMENU_) {
            if (up) alt_since_foreground_ = true;
            event(up ? "alt_up" : "alt_down", {{"keybd_event", JVal(via_keybd_event)}});
            return;
        }
        if (vk == VK_SHIFT_ || vk == VK_LSHIFT_ || vk == VK_RSHIFT_) return;
    }
    if (up) return;
    auto wit = windows_.find(foreground_);
    if (wit == windows_.end() || !wit->second->alive) return;
    WindowRef w = wit->second;
    NodeRef f = focus();

    if (unicode) {
        keylog_append(w, Text(1, unit));
        if (is_edit(f)) edit_insert(f, Text(1, unit));
        return;
    }
    bool ctrl = ctrl_down_;
    if (w->pid == 4242 && client_->on_key(w, f, vk, ctrl)) return;
    if (vk == VK_ESCAPE_) {
        escape(w, f);
        return;
    }
    if (ctrl) {
        if (vk == 'V') {
            paste_into(w, f);
            return;
        }
        if (vk == 'A' && is_edit(f)) f->selection_all = true;
        Text chord = u"^";
        if (vk >= 'A' && vk <= 'Z') chord.push_back(static_cast<char16_t>(vk - 'A' + 'a'));
        else chord += key_name(vk);
        keylog_append(w, chord);
        return;
    }
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == VK_SPACE_) {
        char16_t c = (vk >= 'A' && vk <= 'Z') ? static_cast<char16_t>(vk - 'A' + 'a') : static_cast<char16_t>(vk);
        keylog_append(w, Text(1, c));
        if (is_edit(f)) edit_insert(f, Text(1, c));
        return;
    }
    keylog_append(w, key_name(vk));
    if (!is_edit(f)) return;
    if (vk == VK_BACK_) {
        if (f->selection_all) f->value.clear();
        else if (!f->value.empty()) f->value.pop_back();
        f->selection_all = false;
        client_->on_text_changed(f);
    } else if (vk == VK_DELETE_) {
        if (f->selection_all) {
            f->value.clear();
            f->selection_all = false;
            client_->on_text_changed(f);
        }
    }
}

void Sim::escape(const WindowRef& w, const NodeRef& f) {
    if (!w) return;
    if (w->pid == 4242 && client_->on_escape(w, f)) return;
    keylog_append(w, u"{Esc}");
    event("escape_delivered", {{"window", JVal(static_cast<unsigned long long>(w->handle))}, {"effect", JVal("recorded")}});
}

void Sim::mouse_input(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data) {
    constexpr std::uint32_t MOVE = 0x1, LDOWN = 0x2, LUP = 0x4, RDOWN = 0x8, RUP = 0x10, WHEEL = 0x0800,
                            VIRTUALDESK = 0x4000, ABS = 0x8000;
    if (flags & MOVE) {
        if (flags & ABS) {
            // normalised over the virtual desktop (every monitor), or over the primary monitor
            const Rect r = (flags & VIRTUALDESK) ? virtual_screen(*this) : monitors(*this).front().area;
            cursor_.x = r.left + static_cast<std::int32_t>((static_cast<std::int64_t>(dx) * (r.right - r.left)) / 65536);
            cursor_.y = r.top + static_cast<std::int32_t>((static_cast<std::int64_t>(dy) * (r.bottom - r.top)) / 65536);
        } else {
            cursor_.x += dx;
            cursor_.y += dy;
        }
        cursor_ = clipped(cursor_);
        client_->on_cursor_moved(cursor_);
    }
    if (flags & LDOWN) {
        lbutton_down_ = true;
        auto w = window_at(cursor_);
        // the client's menus never take the activation
        if (w && client_->is_menu_window(w->handle)) w = nullptr;
        if (w && knob_s("foreground_policy") != "locked") request_foreground(w, 0, false);
        if (w) {
            NodeRef hit = client_->click_focus(w, hit_test(w, cursor_));
            if (hit && hit->focusable) focus_node(hit, false);
        }
    }
    if (flags & LUP) {
        lbutton_down_ = false;
        real_click(false);
    }
    if (flags & RDOWN) {
        auto w = window_at(cursor_);
        if (w && client_->is_menu_window(w->handle)) w = nullptr;
        if (w && knob_s("foreground_policy") != "locked") request_foreground(w, 0, false);
    }
    if (flags & RUP) real_click(true);
    if (flags & WHEEL) client_->on_real_wheel(cursor_, data);
}

Point Sim::clipped(Point p) {
    const JVal clip = knob("cursor_clip");
    const auto* r = jitems(clip);
    if (!r || r->size() != 4) return p;
    const auto edge = [&](std::size_t i) { return static_cast<std::int32_t>((*r)[i].as_int()); };
    // right and bottom lie outside the rectangle, as ClipCursor's
    p.x = std::max(edge(0), std::min(p.x, edge(2) - 1));
    p.y = std::max(edge(1), std::min(p.y, edge(3) - 1));
    return p;
}

void Sim::real_click(bool right) {
    event("real_click", {{"x", JVal(cursor_.x)}, {"y", JVal(cursor_.y)}, {"right", JVal(right)}});
    auto w = window_at(cursor_);
    if (!w) return;
    NodeRef hit = hit_test(w, cursor_);
    client_->on_click(w, hit, true, right, cursor_);
}

void Sim::click_in_window(const WindowRef& w, Point screen, bool real, bool right) {
    NodeRef hit = hit_test(w, screen);
    client_->on_click(w, hit, real, right, screen);
}

void Sim::handle_message(const WindowRef& w, std::uint32_t msg, WParam wp, LParam lp, bool posted) {
    w->messages.push_back(MessageRecord{msg, wp, lp, posted});
    keep_latest(w->messages, journal_.capacity());
    auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>(lp & 0xFFFF));
    auto y = static_cast<std::int16_t>(static_cast<std::uint16_t>((lp >> 16) & 0xFFFF));
    Point screen{w->rect.left + x, w->rect.top + y};
    bool mouse = msg == WM_MOUSEMOVE_ || msg == WM_LBUTTONDOWN_ || msg == WM_LBUTTONUP_ || msg == WM_RBUTTONDOWN_ ||
                 msg == WM_RBUTTONUP_;
    if (mouse && w->pid == kClientPid && !client_->on_mouse_message(w, msg, wp, Point{x, y}, posted)) return;
    switch (msg) {
        case WM_CLOSE_:
            if (w->pid == kClientPid) client_->on_close_message(w);
            break;
        case WM_KEYDOWN_:
            if (wp == VK_ESCAPE_ || wp == VK_RETURN_) {
                NodeRef f = w->focused.lock();
                if (!f || !f->alive) f = w->root;
                if (wp == VK_ESCAPE_) escape(w, f);
                else if (w->pid == kClientPid) client_->on_posted_enter(w, f);
            }
            break;
        case WM_LBUTTONDOWN_: {
            NodeRef hit = client_->click_focus(w, hit_test(w, screen));
            if (hit && hit->focusable) {
                NodeRef before = focus();
                w->focused = hit;
                NodeRef after = focus();
                if (after && after != before) emit_focus_changed(after);
            }
            break;
        }
        case WM_LBUTTONUP_: click_in_window(w, screen, false, false); break;
        case WM_RBUTTONUP_: click_in_window(w, screen, false, true); break;
        case WM_MOUSEWHEEL_:
            if (w->pid == kClientPid) client_->on_wheel_message(w, wp, lp);
            break;
        case WM_RBUTTONDOWN_:
        case WM_CHAR_:
        default: break;
    }
}

void Sim::invoke_node(const NodeRef& n) {
    client_->on_invoke(n);
}

}  // namespace pellix::platform::simulated
