// A chat of the client stand-in: its directory entry, what reached it from the library, and (in
// pop-outs) its messages. Guarded by the desktop lock (Sim::lock()).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/items.h"
#include "platform/types.h"

namespace pellix::platform::simulated {

// One own message that reached the chat.
struct SentRecord {
    std::string kind;           // "text", "file", "image", "forward"
    Text text;                  // the text as sent (empty for attachments)
    std::vector<Text> files;    // file paths of an attachment
    std::string via;            // "main", "popout", "forward", "user"
};

// Whether a sent file arrives as a picture: its extension is one of the client's image extensions.
bool has_image_extension(const Text& path);

struct Chat {
    Text title;
    std::string kind = "single";   // "single", "group"
    std::vector<Text> members;
    bool session_row = true;
    bool contact_only = false;
    // Decorates only the pop-out's Name; none: the pop-out is named by the title.
    std::optional<Text> window_name;
    std::vector<SentRecord> sent;
    Text last_message;   // shown in the session row's Name with session_row_name "title_last"
    // Every message item, own and incoming, oldest first (the transcript).
    std::vector<ItemRef> items;
    std::uint64_t next_item_seq = 1;
    // Incoming messages the user has not seen yet (the session row's badge), and whether the
    // user muted the chat (its badge is a dot without a count).
    int unread = 0;
    bool muted = false;
};

}  // namespace pellix::platform::simulated
