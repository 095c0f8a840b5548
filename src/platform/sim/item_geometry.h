// Geometry of the stand-in's message items: heights by kind and display scale, and the avatar and
// bubble rectangles inside an item's row. Pure functions; rectangles relative to the window.
#pragma once

#include <optional>

#include "platform/sim/items.h"

namespace pellix::platform::simulated {

struct ItemBox {
    Rect row;                     // the whole item, spanning the list's width
    std::optional<Rect> avatar;   // another person's item only
    Rect bubble;
};

// A px length at display scale s (DPI / 96), rounded.
int scaled(double px, double s);
// The item's height: scripted, else by kind (text by its number of lines).
int item_height(const ChatItem& item, double s);
// Whether the item shows another person's avatar (incoming items of a sender, not system rows).
bool has_avatar(const ChatItem& item);
// The item's parts in a row (left, top) .. (right, top + height).
ItemBox item_box(const ChatItem& item, const Rect& row, double s);

}  // namespace pellix::platform::simulated
