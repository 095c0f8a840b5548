// Heights and rectangles of message items.
#include "platform/sim/item_geometry.h"

#include <algorithm>
#include <cmath>

namespace pellix::platform::simulated {

namespace {

// Lines of a text as the client draws them: LF, CR and CR LF break.
std::vector<Text> drawn_lines(const Text& text) {
    std::vector<Text> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// The bubble's natural width and its least width, in unscaled px.
std::pair<double, double> bubble_widths(const ChatItem& item) {
    const std::string& k = item.kind;
    if (k == "text") {
        std::size_t longest = 0;
        for (const auto& line : drawn_lines(item.name)) longest = std::max(longest, line.size());
        return {24.0 + 14.0 * static_cast<double>(longest), 120.0};
    }
    if (k == "image" || k == "video") return {200.0, 200.0};
    if (k == "file" || k == "link") return {300.0, 300.0};
    if (k == "red_packet" || k == "transfer") return {240.0, 120.0};
    return {200.0, 120.0};
}

}  // namespace

int scaled(double px, double s) { return static_cast<int>(std::lround(px * s)); }

int item_height(const ChatItem& item, double s) {
    if (item.height) return *item.height;
    const std::string& k = item.kind;
    if (k == "text") {
        const auto lines = static_cast<double>(drawn_lines(item.name).size());
        return std::max(scaled(28.0 + 20.0 * lines, s), scaled(52.0, s));
    }
    if (k == "image" || k == "video") return scaled(150.0, s);
    if (k == "file" || k == "link" || k == "red_packet" || k == "transfer") return scaled(100.0, s);
    if (k == "system") return scaled(30.0, s);
    return scaled(52.0, s);   // voice, custom
}

bool has_avatar(const ChatItem& item) { return !item.own && !item.sender.empty() && item.kind != "system"; }

ItemBox item_box(const ChatItem& item, const Rect& row, double s) {
    ItemBox box;
    box.row = row;
    const int row_width = row.right - row.left;
    const auto [natural, least] = bubble_widths(item);
    const int width = std::min(std::max(scaled(natural, s), scaled(least, s)), row_width * 6 / 10);
    const int top = row.top + scaled(4.0, s);
    const int bottom = std::max(top, row.bottom - scaled(4.0, s));
    if (item.kind == "system") {
        const int left = row.left + (row_width - width) / 2;
        box.bubble = Rect{left, top, left + width, bottom};
    } else if (item.own) {
        const int right = row.right - scaled(70.0, s);
        box.bubble = Rect{right - width, top, right, bottom};
    } else {
        const int left = row.left + scaled(70.0, s);
        box.bubble = Rect{left, top, left + width, bottom};
    }
    if (has_avatar(item)) {
        box.avatar = Rect{row.left + scaled(26.0, s), row.top + scaled(8.0, s), row.left + scaled(62.0, s),
                          row.top + scaled(44.0, s)};
    }
    return box;
}

}  // namespace pellix::platform::simulated
