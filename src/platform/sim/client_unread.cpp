// Unread markers of the session list: an incoming message of a chat without an open pop-out puts a
// badge on its chat's row (TextControl "mmui::XBadgeView", Name the count, "99+" above 99, "" for a
// muted chat's dot); opening the chat (in its pop-out or in the main window) takes it away. A chat
// shown in the main window still counts its next messages: the main window is where the library
// drives every send, so it stands for no reader.
#include <string>

#include "platform/sim/client.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {
constexpr int kBadgeMax = 99;   // the badge shows "99+" beyond this

Text badge_text(const Chat& c) {
    if (c.muted) return u"";
    if (c.unread > kBadgeMax) return u"99+";
    std::string digits = std::to_string(c.unread);
    return Text(digits.begin(), digits.end());
}
}  // namespace

void Client::count_unread(const std::shared_ptr<Chat>& chat, const ChatItem& item) {
    if (item.own || item.kind == "system") return;
    if (popout_of(chat)) return;
    ++chat->unread;
    s_.event("unread_counted", {{"title", JVal(chat->title)}, {"unread", JVal(chat->unread)}});
}

void Client::clear_unread(const std::shared_ptr<Chat>& chat) {
    if (!chat || chat->unread == 0) return;
    chat->unread = 0;
    s_.event("unread_cleared", {{"title", JVal(chat->title)}});
    rebuild_session_list();
}

void Client::set_muted(const std::shared_ptr<Chat>& chat, bool muted) {
    chat->muted = muted;
    if (chat->unread > 0) rebuild_session_list();
}

void Client::add_unread_badge(const NodeRef& row, const Chat& c) {
    if (c.unread <= 0) return;
    add(row, "TextControl", "mmui::XBadgeView", badge_text(c), Rect{}, {}, "unread_badge");
}

}  // namespace pellix::platform::simulated
