// Messages that arrive over time, at a rate, while the library works: each is an incoming text
// delivered by a timed reaction of the client, exactly as a scripted delivery (badge, row to the
// top, the open pop-out's list).
#include "platform/sim/client.h"
#include "platform/sim/client_later.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

void Client::deliver_texts_later(const std::shared_ptr<Chat>& chat, const Text& sender, const std::vector<Text>& texts,
                                 double every, double after) {
    std::weak_ptr<Chat> weak = chat;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        later(after + every * static_cast<double>(i), [this, weak, sender, text = texts[i]] {
            auto c = weak.lock();
            if (!c || !running_) return;
            ChatItem item;
            item.kind = "text";
            item.class_name = u"mmui::ChatTextItemView";
            item.sender = sender;
            item.name = text;
            append_item(c, std::move(item), std::nullopt);
        });
    }
}

}  // namespace pellix::platform::simulated
