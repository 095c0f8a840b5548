// Pop-out chat windows of the client stand-in: opened by the user (script) or by a double click on
// a session row, closed by the user, by WM_CLOSE, by Window.Close or by Escape.
#include <algorithm>
#include <stdexcept>

#include "platform/sim/client.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

namespace {
constexpr Rect kFirstPopoutRect{900, 100, 1880, 900};
constexpr int kPopoutStep = 40;   // each further pop-out opens this much further left

}  // namespace

WindowRef Client::open_popout(const Text& title, const std::optional<Rect>& rect) {
    auto c = chat(title);
    if (!c) throw std::invalid_argument("no chat titled '" + u8(title) + "'");
    return open_popout(c, rect);
}

WindowRef Client::open_popout(const std::shared_ptr<Chat>& c, const std::optional<Rect>& rect) {
    const Text title = c->title;
    for (const auto& p : popouts_) {
        if (p.chat != c) continue;
        auto w = s_.window(p.handle);
        if (w && w->alive) {
            // the client's own activation: not subject to the foreground policy
            s_.set_foreground(w->handle);
            clear_unread(c);
            s_.event("popout_raised", {{"title", JVal(title)}, {"window", jh(w->handle)}});
            return w;
        }
    }
    Rect r = kFirstPopoutRect;
    if (rect) {
        r = *rect;
    } else {
        int shift = kPopoutStep * static_cast<int>(popouts_.size());
        r.left -= shift;
        r.right -= shift;
    }
    WindowSpec spec;
    spec.cls = u"Qt51514QWindowIcon";
    spec.title = title;
    spec.rect = r;
    spec.pid = kClientPid;
    spec.tid = kClientTid;
    spec.element_class = u"mmui::ChatSingleWindow";
    spec.name = c->window_name ? *c->window_name : title;
    spec.role = "popout";
    auto w = s_.add_window(spec);
    popouts_.push_back(Popout{w->handle, c});
    clear_unread(c);
    build_popout_tree(w, c);
    if (NodeRef input = find_chat_input(w->root)) w->focused = input;
    s_.set_foreground(w->handle);
    s_.event("popout_opened", {{"title", JVal(title)}, {"window", jh(w->handle)}});
    return w;
}

bool Client::close_popout(const Text& title) {
    for (const auto& p : popouts_) {
        if (p.chat->title != title) continue;
        auto w = s_.window(p.handle);
        if (w && w->alive) {
            destroy_popout(w, "script");
            return true;
        }
    }
    return false;
}

void Client::destroy_popout(const WindowRef& w, const char* cause) {
    auto it = std::find_if(popouts_.begin(), popouts_.end(), [&](const Popout& p) { return p.handle == w->handle; });
    if (it == popouts_.end()) return;
    Text title = it->chat->title;
    if (menu_ && menu_->owner == w->handle) close_menu("owner_closed");
    popouts_.erase(it);
    s_.close_window(w);
    s_.event("popout_closed", {{"title", JVal(title)}, {"window", jh(w->handle)}, {"cause", JVal(cause)}});
}

void Client::on_window_closed(const WindowRef& w) {
    const Handle h = w->handle;
    popouts_.erase(std::remove_if(popouts_.begin(), popouts_.end(), [&](const Popout& p) { return p.handle == h; }),
                   popouts_.end());
    right_down_.erase(h);
    auto view = popout_views_.find(h);
    if (view == popout_views_.end()) return;
    // The chat's items showed their elements here; they show none until a pop-out opens again.
    drop_list(view->second);
    popout_views_.erase(view);
}

std::vector<WindowRef> Client::popouts() const {
    std::vector<WindowRef> out;
    for (Handle h : s_.zorder_)
        if (popout_chat(s_.window(h))) out.push_back(s_.window(h));
    return out;
}

std::shared_ptr<Chat> Client::popout_chat(const WindowRef& w) const {
    if (!w || !w->alive) return nullptr;
    for (const auto& p : popouts_)
        if (p.handle == w->handle) return p.chat;
    return nullptr;
}

bool Client::on_close_message(const WindowRef& w) {
    if (popout_chat(w)) {
        destroy_popout(w, "wm_close");
        return true;
    }
    if (w->handle == main_) {
        hide_to_tray("wm_close");
        return true;
    }
    return false;
}

bool Client::on_window_close(const WindowRef& w) {
    if (popout_chat(w)) {
        destroy_popout(w, "window_close");
        return true;
    }
    if (w->handle == main_) {
        hide_to_tray("window_close");
        return true;
    }
    return false;
}

}  // namespace pellix::platform::simulated
