// The double click that opens a session row's chat in its pop-out, sent only where that row
// stands. Rows move whenever a message arrives (its chat's row goes to the top), and a half of a
// double click that lands on another row opens that chat in the main window and clears its badge.
// So each half goes to a point confirmed for the row just before it: the chat's row, found again,
// still holds the point, and the element under the point is that row (unless another window covers
// the point: the messages sent to the main window do not go there). A row that moved is found
// again and the double click starts over at its new place.
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

const Text kRowIdPrefix = u"session_item_";
constexpr int kPlaces = 3;             // places tried for one double click
constexpr int kClimb = 3;              // levels from the element under the point up to its row
constexpr double kHalvesApartMs = 80;  // as the plain double click
constexpr double kSettleMs = 120;

bool holds(const platform::Rect& r, platform::Point p) {
    return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
}

// The screen point at the centre of the row.
std::optional<platform::Point> row_centre(const Element& row) {
    try {
        const auto r = platform::backend().uia().bounding_rectangle(row);
        if (!r) return std::nullopt;
        const long long w = static_cast<long long>(r->right) - r->left;
        const long long h = static_cast<long long>(r->bottom) - r->top;
        if (w <= 0 || h <= 0) return std::nullopt;
        return platform::Point{static_cast<std::int32_t>(r->left + w / 2), static_cast<std::int32_t>(r->top + h / 2)};
    } catch (...) {
        host::rethrow_if_interrupt();   // the row was rebuilt or removed meanwhile
        return std::nullopt;
    }
}

// Whether `row` lies under `at`: where the main window `main` is the top window at the point, the
// element there is the row (or inside it); where another window covers the point, the messages
// sent to the main window still reach the row its own layout puts there, which the caller has
// read again.
bool row_lies_under(const Element& row, platform::Point at, Handle main) {
    auto& b = platform::backend();
    if (b.windows().root_ancestor(b.windows().window_from_point(at)) != main) return true;
    auto& uia = b.uia();
    auto hit = uia.element_from_point(at);
    for (int up = 0; hit && up <= kClimb; ++up) {
        if (uia.same_element(*hit, row)) return true;
        hit = uia.parent(*hit);
    }
    return false;
}

// The `ordinal`-th row of the list whose AutomationId is "session_item_" + title.
std::optional<Element> row_of(const Element& list, const Text& title, std::size_t ordinal) {
    const Text id = kRowIdPrefix + title;
    auto& uia = platform::backend().uia();
    try {
        if (ordinal == 0) {
            platform::helpers::Finder direct;
            direct.scope = list;
            direct.condition.control_type = Text(u"ListItemControl");
            direct.condition.automation_id = id;
            direct.max_depth = 1;
            return direct.exists(0, 0) ? direct.element() : std::nullopt;
        }
        std::size_t seen = 0;
        for (const Element& row : uia.children(list)) {
            try {
                if (uia.automation_id(row).value_or(Text()) != id) continue;
            } catch (...) {
                host::rethrow_if_interrupt();
                continue;
            }
            if (seen++ == ordinal) return row;
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return std::nullopt;
}

}  // namespace

std::optional<Element> WeChatDriver::session_row(const Text& title, std::size_t ordinal) const {
    const auto lst = get_session_list();
    return lst ? row_of(*lst, title, ordinal) : std::nullopt;
}

int WeChatDriver::double_click_session_row(const Text& title, std::size_t ordinal) const {
    const Handle h = hwnd();
    const auto list = get_session_list();
    if (h == 0 || !list) return 0;
    // Read again just before each half: the client may rebuild its rows at any change (the first
    // half itself clears the badge), so the row is found anew by its id rather than trusted as an
    // element.
    auto stands_at = [&](platform::Point at) {
        try {
            const auto row = row_of(*list, title, ordinal);
            if (!row) return false;
            const auto r = platform::backend().uia().bounding_rectangle(*row);
            return r && holds(*r, at) && row_lies_under(*row, at, h);
        } catch (...) {
            host::rethrow_if_interrupt();
            return false;
        }
    };
    int clicked = 0;
    for (int place = 0; place < kPlaces; ++place) {
        const auto row = row_of(*list, title, ordinal);
        if (!row) break;
        const auto at = row_centre(*row);
        if (!at) continue;
        std::optional<platform::Point> client;
        try {
            client = platform::backend().windows().screen_to_client(h, *at);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        if (!client) break;
        const int halves = typepost::_mouse_double_click_at(h, *client, kHalvesApartMs, kSettleMs,
                                                            [&] { return stands_at(*at); });
        if (halves == 2) return 2;
        if (halves < 0) break;
        if (halves == 1) clicked = 1;
        log_.debug("[double_click_session_row] 会话 %r 的会话项移动了（已点 %s 下），重新找它", {title, halves});
    }
    return clicked;
}

}  // namespace pellix::core::driver
