// Avatars of the client stand-in: what a right click on another person's avatar does, by the item's
// avatar mode ("tree" and "menu": the avatar menu; "focus": the avatar takes the keyboard focus and
// shows the sender's name; "none": nothing), and the entries of the avatar menu.
#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"
#include "platform/sim/text_util.h"

namespace pellix::platform::simulated {

bool Client::avatar_right_click(const WindowRef& w, const ItemRef& item) {
    const std::string mode = item->avatar;
    s_.event("avatar_right_click", {{"window", JVal(static_cast<unsigned long long>(w->handle))},
                                    {"sender", JVal(item->sender)},
                                    {"mode", JVal(mode)}});
    if (mode == "focus") {
        std::weak_ptr<ChatItem> weak = item;
        later(s_.knob_d("focus_delay"), [this, weak] {
            auto it = weak.lock();
            if (!it || !alive(it->in_popout.avatar_node)) return;
            it->in_popout.avatar_node->name = it->sender;
            s_.focus_node(it->in_popout.avatar_node, false);
            s_.event("avatar_focused", {{"sender", JVal(it->sender)}});
        });
        return s_.knob_b("focus_also_menu");
    }
    return mode == "tree" || mode == "menu";
}

// Knob avatar_menu: "full" (a group's member: "@<sender>", "拍一拍"; a one-to-one contact: "拍一拍"),
// "pat_only", "at_only", or "neither" (one entry that is no avatar keyword).
std::vector<MenuEntry> Client::avatar_menu(const Chat& chat, const ChatItem& item) const {
    const std::string variant = s_.knob_s("avatar_menu");
    const Text at = u"@" + item.sender;
    const Text pat = u"拍一拍";
    std::vector<Text> names;
    if (variant == "pat_only") names = {pat};
    else if (variant == "at_only") names = {at};
    else if (variant == "neither") names = {u"设置备注和标签"};
    else if (chat.kind == "group") names = {at, pat};
    else names = {pat};
    std::vector<MenuEntry> out;
    for (auto& n : names) out.push_back(MenuEntry{n, "", nullptr});   // recorded only
    return out;
}

}  // namespace pellix::platform::simulated
