// The main window's session list: one row per chat, most recent first; a click on a row opens the
// chat in the main window, a double click opens it in a pop-out. A row stands for its own chat, not
// for its title: two chats of one title are two rows, each opening its own chat.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {
constexpr double kDoubleClickSec = 0.5;
constexpr int kDoubleClickSlop = 4;   // pixels the second click may lie off the first
constexpr int kRowHeight = 64;
constexpr int kListTop = 64;
}  // namespace

void Client::rebuild_session_list() {
    if (!session_list_) return;
    s_.remove_children(session_list_);
    bool with_last = s_.knob_s("session_row_name") == "title_last";
    for (const auto& c : recent_) {
        if (!c->session_row) continue;
        Text name = with_last ? c->title + u"\n" + c->last_message : c->title;
        auto row = add(session_list_, "ListItemControl", "mmui::ChatSessionCell", name, Rect{},
                       {PatternKind::ScrollItem}, "session_row", u"session_item_" + c->title);
        row->data.emplace_back("title", JVal(c->title));
        row->data.emplace_back("chat", JVal(static_cast<std::uint64_t>(chat_index(c))));
        add_unread_badge(row, *c);
    }
    layout();
}

std::size_t Client::chat_index(const std::shared_ptr<Chat>& c) const {
    return static_cast<std::size_t>(std::find(chats_.begin(), chats_.end(), c) - chats_.begin());
}

void Client::move_row_to_top(const std::shared_ptr<Chat>& c) {
    recent_.erase(std::remove(recent_.begin(), recent_.end(), c), recent_.end());
    recent_.insert(recent_.begin(), c);
    rebuild_session_list();
}

void Client::on_row_click(const NodeRef& row, std::optional<Point> at) {
    const JVal data(row->data);   // get() points into it
    const JVal* index = data.get("chat");
    if (!index || !std::holds_alternative<std::uint64_t>(index->v)) return;
    const std::uint64_t i = std::get<std::uint64_t>(index->v);
    if (i >= chats_.size()) return;
    const std::shared_ptr<Chat> c = chats_[i];
    double now = s_.clock().now();
    Point p = at.value_or(Point{});
    const RowClick& last = last_row_click_;
    bool twice = last.chat == c && last.time >= 0 && now - last.time <= kDoubleClickSec &&
                 std::abs(p.x - last.point.x) <= kDoubleClickSlop && std::abs(p.y - last.point.y) <= kDoubleClickSlop;
    if (twice) {
        last_row_click_ = RowClick{};
        if (s_.knob_b("popout_refuse")) {
            s_.event("popout_refused", {{"title", JVal(c->title)}});
            return;
        }
        open_popout_later(c);
        return;
    }
    last_row_click_ = RowClick{c, p, now};
    // one click opens the chat in the main window; the row keeps its place
    open_chat(c);
    if (chat_input_) s_.focus_node(chat_input_, false);
}

int Client::clamped_session_offset(int H) const {
    if (!session_list_) return 0;
    const long long content = static_cast<long long>(session_list_->children.size()) * kRowHeight;
    const long long most = std::max<long long>(0, content - (H - kListTop));
    return static_cast<int>(std::clamp<long long>(session_offset_, 0, most));
}

void Client::scroll_session_list_by(int px) {
    const long long wanted = static_cast<long long>(session_offset_) + px;
    session_offset_ = static_cast<int>(std::clamp<long long>(wanted, 0, INT_MAX / 2));
    layout();   // clamps the offset to the list's ends
    s_.event("session_list_scrolled", {{"by", JVal(px)}, {"offset", JVal(session_offset_)}});
}

void Client::on_scroll_into_view(const NodeRef& n) {
    if (!n || n->role != "session_row" || !session_list_ || !s_.knob_b("session_scroll_into_view")) return;
    const Rect list = session_list_->rect;
    if (n->rect.top < list.top) scroll_session_list_by(n->rect.top - list.top);
    else if (n->rect.bottom > list.bottom) scroll_session_list_by(n->rect.bottom - list.bottom);
}

void Client::open_popout_later(const std::shared_ptr<Chat>& c) {
    std::weak_ptr<Chat> weak = c;
    later(s_.knob_d("popout_delay"), [this, weak] {
        auto chat_ = weak.lock();
        if (!chat_ || !running_) return;
        open_popout(chat_, std::nullopt);
    });
}

}  // namespace pellix::platform::simulated
