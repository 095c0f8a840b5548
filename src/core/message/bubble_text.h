// Message kinds, the classification of a message item, and the extraction of its best text.
// Stateless; no lock; no log. Texts follow the host's str semantics (white space, lines, length).
#pragma once

#include <optional>
#include <vector>

#include "platform/backend.h"

namespace pellix::core::bubble_text {

using platform::Element;
using platform::Text;

// In the order the host enumeration lists them.
enum class MessageType { TEXT, IMAGE, VOICE, VIDEO, FILE, SYSTEM, TIME, TRANSFER, RED_ENVELOPE };

struct MessageTypeInfo {
    MessageType type;
    const char* member;   // enumeration member name
    const char* value;    // its text
};
const std::vector<MessageTypeInfo>& message_types();

// The texts classification reads from an item, each trimmed; empty when unreadable.
struct ItemTexts {
    Text cls;
    Text auto_id;
    Text name;
    Text legacy_name;
};

ItemTexts read_item_texts(const std::optional<Element>& item);   // never fails
MessageType classify_texts(const ItemTexts& texts);                // the ordered rules
MessageType classify_by_classname(const std::optional<Element>& item);   // never fails

// Subtree walk bounds: at most this many non-text children of one element are visited, and
// nothing deeper than MAX_WALK_DEPTH below the item (a guard against a runaway tree).
inline constexpr std::size_t MAX_OTHER_CHILDREN = 12;
inline constexpr int MAX_WALK_DEPTH = 64;

// The texts one element offers, each when not empty: Name, Value, LegacyIAccessible Value and
// Name, HelpText. Each read is guarded on its own.
std::vector<Text> node_text_candidates(const Element& n);
// The item's own text: its Name, else its LegacyIAccessible Name, without trailing CR / LF.
// A failing Name read passes.
Text self_text(const Element& node);
// Picks the best candidate: trailing white space first, then the longest trimmed text, the
// earliest on a tie; TRASH words, blanks and repeated trimmed texts are skipped.
Text rank_candidates(const std::vector<Text>& values);
// The one best text of a message item. Failures of the item's Name read and of a child's
// ControlTypeName read pass.
Text extract_text_deep(const std::optional<Element>& node);

// The side of the list an item stands on: true on the caller's own (the client draws the caller's
// items on the right of the row, everyone else's on the left, with their avatar), false on another
// person's, none when nothing in the item has a place to tell (its rectangle or its children
// cannot be read). An avatar tells first; else the first child that has a width, by where its
// centre stands against the item's. Never fails.
std::optional<bool> own_side(const Element& item);

}  // namespace pellix::core::bubble_text
