// The message items of the client stand-in's chats: what each item is (kind, sender, texts, file
// transfer states, scripted children) and its element nodes in each view that shows its chat (the
// chat's pop-out, the main window's chat area). Guarded by the desktop lock (Sim::lock()).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/model.h"

namespace pellix::platform::simulated {

// A scripted child element of a custom item (or of another scripted child).
struct ItemChildSpec {
    Text control_type;
    Text class_name;
    Text name;
    Text automation_id;
    std::optional<Text> legacy_name;   // given: the child offers the LegacyIAccessible pattern
    std::optional<Text> value;         // given: the child offers the Value pattern
    std::optional<Text> help_text;
    std::vector<ItemChildSpec> children;
};

// One step of a file item's transfer: the state and how long it lasts (0: until changed).
struct FileState {
    std::string state;   // "对方上传中", "发送中", "上传中", "接收中", "not_downloaded", "downloading", "done"
    double seconds = 0;
};

// The elements of an item in one view of its chat's message list; null while the view does not
// show it.
struct ItemNodes {
    NodeRef node;
    NodeRef avatar_node;
    NodeRef bubble_node;
    NodeRef spacer;                     // decoration after the item (knob list_decorations)
};

// A picture of an image item; empty: the stand-in's own test pattern.
using ItemPicture = Picture;   // rows top-down, 4 bytes per pixel

struct ChatItem {
    std::uint64_t seq = 0;              // order of arrival in the chat, from 1
    std::string kind;                   // text, image, video, red_packet, transfer, voice, file,
                                        // link, system, custom
    Text sender;                        // empty for own items, system rows and custom items
    bool own = false;
    Text name;                          // the Name, without a file's transfer marker line
    std::optional<Text> legacy_name;    // none: the LegacyIAccessible Name equals the Name
    std::optional<Text> value;          // given: the item offers the Value pattern
    std::optional<Text> help_text;
    Text class_name;
    std::optional<Text> automation_id;  // none: "msg_<serial>" ("" for system rows)
    std::optional<int> height;          // px; none: by kind and display scale
    std::string avatar = "tree";        // "tree", "focus", "menu", "none"
    std::vector<ItemChildSpec> children;   // custom items
    // Entries of the item's context menu; none: by kind (and a file's transfer state).
    std::optional<std::vector<Text>> menu;

    // file items
    Text file_name;
    Text file_size;
    std::vector<std::uint8_t> data;
    std::vector<FileState> states;
    std::size_t state_at = 0;
    std::uint64_t state_epoch = 0;      // renewed by set_states: older timers do nothing
    // image items
    ItemPicture picture;
    // Where the client wrote the received file (or a picture's cached file) for a copy; empty
    // until the first copy that needs it.
    std::string download_path;

    // Its elements in the chat's open pop-out, and in the main window's chat area while that shows
    // the chat: one item, two views.
    ItemNodes in_popout;
    ItemNodes in_main;
};

using ItemRef = std::shared_ptr<ChatItem>;

// The file state's marker line in the item's Name, empty when the state shows none.
Text transfer_marker(const ChatItem& item);
// The state the file item is in now ("done" when it has no list).
std::string file_state(const ChatItem& item);
// The Name the item's element shows: the Name, plus the marker line of a pending file.
Text shown_name(const ChatItem& item);
// "对方上传中" and the other states as given, "not downloaded" as "not_downloaded"; throws
// std::invalid_argument for an unknown state.
std::string normalize_file_state(const std::string& state);

}  // namespace pellix::platform::simulated
