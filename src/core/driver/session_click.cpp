// The double click that opens a session row's chat in its pop-out, sent only where that row
// stands. Rows move whenever a message arrives (its chat's row goes to the top), and a half of a
// double click that lands on another row opens that chat in the main window and clears its badge.
// So each half goes to a point confirmed for the row just before it: the chat's row, found again,
// still holds the point, the point lies in the part of the list the main window shows, the main
// window is the window at the point (brought to the front once when another covers it; else
// nothing is clicked), and the element under the point is that row. A row that moved is found
// again by its title and the double click starts over at its new place, up to kPlaces places. A row outside the shown part of the
// list is first scrolled into view by the list itself (its ScrollItem pattern, else wheel messages
// posted to the main window over the list); one that stays outside is not clicked at all. After a
// half, a row found at the point in place of the chat's may have taken that half: the caller is
// told its title.
//
// A landed half clears the row's badge, and so does the pop-out as it shows: what the badge showed
// before each half after the first, right before a second double click beyond what the first left,
// and, at each look of the wait for the pop-out, beyond what the last half left, came since the
// caller read it, and is noted for it (take_badge_gained).
//
// The client rebuilds every row at each change of the list, so a row found a moment ago may be gone
// when its rectangle is read: a read that meets a rebuilt row finds the row again, a few times over,
// before it counts as failed.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "core/input/typepost.h"
#include "host/errors.h"
#include "host/pystr.h"
#include "platform/portable/helpers.h"

namespace pellix::core::driver {

namespace {

const Text kRowIdPrefix = u"session_item_";
const Text kBadgeClass = u"mmui::XBadgeView";   // a row's unread badge: its Name the count
// Places tried for one double click. On a busy client another chat's message moves the row between
// the halves often (a third of the double clicks at six messages a second); each place is a fresh
// chance of about two in three, so ten leave a row that keeps still long enough almost never
// unclicked, and one that cannot be placed at all stops at once.
constexpr int kPlaces = 10;
constexpr int kReadTries = 3;          // reads of a row that the client rebuilt under the read
constexpr double kAnswerSec = 0.5;     // how long a visit's double click is given to open a pop-out
                                       // before it counts as one that brought nothing
constexpr int kClimb = 3;              // levels from the element under the point up to its row
constexpr double kHalvesApartMs = 80;  // as the plain double click
// No pause after the second half: the caller waits for the pop-out itself, and reads it as soon
// as it shows.
constexpr double kSettleMs = 0;
constexpr int kScrollRounds = 3;       // wheel rounds toward a row out of view
constexpr int kMostNotches = 40;       // notches in one round
constexpr double kScrollSettleSec = 0.05;
constexpr std::uint32_t kWheelMessage = 0x020A;   // WM_MOUSEWHEEL
constexpr int kWheelDelta = 120;

bool holds(const platform::Rect& r, platform::Point p) {
    return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
}

std::optional<platform::Rect> rect_of(const Element& e) {
    try {
        return platform::backend().uia().bounding_rectangle(e);
    } catch (...) {
        host::rethrow_if_interrupt();   // rebuilt or removed meanwhile
        return std::nullopt;
    }
}

// The screen point at the centre of a rectangle; none for an empty one.
std::optional<platform::Point> centre_of(const std::optional<platform::Rect>& r) {
    if (!r) return std::nullopt;
    const long long w = static_cast<long long>(r->right) - r->left;
    const long long h = static_cast<long long>(r->bottom) - r->top;
    if (w <= 0 || h <= 0) return std::nullopt;
    return platform::Point{static_cast<std::int32_t>(r->left + w / 2), static_cast<std::int32_t>(r->top + h / 2)};
}

// The part of the list the main window `main` shows: the list's rectangle within the window's.
std::optional<platform::Rect> shown_part(const Element& list, Handle main) {
    const auto l = rect_of(list);
    std::optional<platform::Rect> w;
    try {
        w = platform::backend().windows().window_rect(main);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!l || !w) return std::nullopt;
    platform::Rect r{std::max(l->left, w->left), std::max(l->top, w->top), std::min(l->right, w->right),
                     std::min(l->bottom, w->bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    return r;
}

// Whether `row` lies under `at`: the main window `main` is the top window at the point, and the
// element there is the row (or inside it).
bool row_lies_under(const Element& row, platform::Point at, Handle main) {
    if (!deskkit::click_reaches(main, at, false)) return false;
    auto& uia = platform::backend().uia();
    auto hit = uia.element_from_point(at);
    for (int up = 0; hit && up <= kClimb; ++up) {
        if (uia.same_element(*hit, row)) return true;
        hit = uia.parent(*hit);
    }
    return false;
}

// The first row of the list whose AutomationId is `id`, by one search in the client; raises when
// the search fails.
std::optional<Element> searched_row(const Element& list, const Text& id) {
    platform::helpers::Finder direct;
    direct.scope = list;
    direct.condition.control_type = Text(u"ListItemControl");
    direct.condition.automation_id = id;
    direct.max_depth = 1;
    return direct.exists(0, 0) ? direct.element() : std::nullopt;
}

// The `ordinal`-th row of the list whose AutomationId is `id`.
std::optional<Element> row_of(const Element& list, const Text& id, std::size_t ordinal) {
    auto& uia = platform::backend().uia();
    if (ordinal == 0) {
        try {
            return searched_row(list, id);
        } catch (...) {
            host::rethrow_if_interrupt();   // the search failed: the rows are read one by one
        }
    }
    try {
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

// The `ordinal`-th row of id `id` and its rectangle, read together; none when the row is not
// found or its rectangle cannot be read, after kReadTries reads (a row rebuilt under one is found
// again by the next).
std::optional<std::pair<Element, platform::Rect>> row_and_rect(const Element& list, const Text& id,
                                                               std::size_t ordinal) {
    for (int read = 0; read < kReadTries; ++read) {
        const auto row = row_of(list, id, ordinal);
        if (!row) continue;
        if (const auto r = rect_of(*row)) return std::make_pair(*row, *r);
    }
    return std::nullopt;
}

// The unread count the row's badge shows: 0 with none, 1 for a count that cannot be read (at least
// one), "99+" as 99; 0 when the row cannot be read, and for a muted chat's dot (which the watcher
// reads only when asked to: its messages are not owed).
int unread_on(const Element& row) {
    try {
        platform::helpers::Finder badge;   // one search in the client, not a read per child
        badge.scope = row;
        badge.condition.class_name = kBadgeClass;
        badge.max_depth = 1;
        if (!badge.exists(0, 0)) return 0;
        Text shown = host::str_strip(platform::backend().uia().name(*badge.element()).value_or(Text()));
        while (!shown.empty() && shown.back() == u'+') shown.pop_back();
        if (shown.empty()) return 0;
        if (shown.size() > 4 ||
            !std::all_of(shown.begin(), shown.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            return 1;
        int count = 0;
        for (char16_t c : shown) count = count * 10 + (c - u'0');
        return count;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return 0;
}

bool alive(const Element& e) {
    try {
        return platform::helpers::exists(e, 0, 0);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

// The chat title of the row the list shows at `at` now (its AutomationId without the prefix);
// none when no row of a chat lies there.
std::optional<Text> title_at(const Element& list, platform::Point at) {
    auto& uia = platform::backend().uia();
    try {
        for (const Element& row : uia.children(list)) {
            try {
                const auto r = uia.bounding_rectangle(row);
                if (!r || !holds(*r, at)) continue;
                const Text id = uia.automation_id(row).value_or(Text());
                if (id.compare(0, kRowIdPrefix.size(), kRowIdPrefix) != 0) return std::nullopt;
                return id.substr(kRowIdPrefix.size());
            } catch (...) {
                host::rethrow_if_interrupt();
            }
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    return std::nullopt;
}

// Posts `notches` wheel notches to the main window at the centre of the list's shown part
// (positive: toward the list's top); false when a post failed.
bool wheel_over_list(Handle main, const platform::Rect& shown, int notches) {
    const auto at = centre_of(shown);
    if (!at || notches == 0) return false;
    const int step = notches > 0 ? kWheelDelta : -kWheelDelta;
    const auto lparam = static_cast<platform::LParam>(((static_cast<std::uint64_t>(at->y) & 0xFFFF) << 16) |
                                                      (static_cast<std::uint64_t>(at->x) & 0xFFFF));
    const auto wparam = static_cast<platform::WParam>((static_cast<std::uint64_t>(step) & 0xFFFF) << 16);
    auto& windows = platform::backend().windows();
    for (int i = 0; i < std::abs(notches); ++i)
        if (!windows.post_message(main, kWheelMessage, wparam, lparam)) return false;
    return true;
}

}  // namespace

std::optional<Element> WeChatDriver::session_row(const Text& title, std::size_t ordinal) const {
    const auto lst = get_session_list();
    return lst ? row_of(*lst, kRowIdPrefix + title, ordinal) : std::nullopt;
}

std::optional<std::pair<platform::Point, platform::Rect>> WeChatDriver::session_row_in_view(
    const Element& list, const Text& row_id, std::size_t ordinal) const {
    const Handle h = hwnd();
    auto place = [&]() -> std::pair<std::optional<platform::Point>, std::optional<platform::Rect>> {
        const auto row = row_and_rect(list, row_id, ordinal);
        if (!row) return {};
        return {centre_of(row->second), shown_part(list, h)};
    };
    auto [at, shown] = place();
    if (!at || !shown) return std::nullopt;
    if (holds(*shown, *at)) return std::make_pair(*at, *shown);

    // The list's own scrolling first: the row's ScrollItem pattern.
    try {
        if (const auto row = row_of(list, row_id, ordinal)) {
            auto& uia = platform::backend().uia();
            if (const auto item = uia.pattern(*row, platform::PatternKind::ScrollItem)) {
                uia.scroll_into_view(*item);
                pause(kScrollSettleSec);
                std::tie(at, shown) = place();
                if (!at || !shown) return std::nullopt;
                if (holds(*shown, *at)) return std::make_pair(*at, *shown);
            }
        }
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    // Else wheel notches posted to the main window over the list, a row's height a notch at most.
    for (int round = 0; round < kScrollRounds; ++round) {
        const auto row = row_and_rect(list, row_id, ordinal);
        const auto r = row ? std::optional<platform::Rect>(row->second) : std::nullopt;
        if (!r || r->bottom <= r->top) return std::nullopt;
        const long long height = static_cast<long long>(r->bottom) - r->top;
        const long long gap = at->y < shown->top ? static_cast<long long>(shown->top) - at->y + height / 2
                                                 : static_cast<long long>(at->y) - shown->bottom + height / 2;
        const int notches = static_cast<int>(std::clamp<long long>(gap / height + 1, 1, kMostNotches));
        try {
            if (!wheel_over_list(h, *shown, at->y < shown->top ? notches : -notches)) return std::nullopt;
        } catch (...) {
            host::rethrow_if_interrupt();
            return std::nullopt;
        }
        pause(kScrollSettleSec);
        const auto before = *at;
        std::tie(at, shown) = place();
        if (!at || !shown) return std::nullopt;
        if (holds(*shown, *at)) return std::make_pair(*at, *shown);
        if (at->y == before.y) break;   // the list did not move: it will not
    }
    return std::nullopt;
}

int WeChatDriver::row_badge(const Element& list, const Text& row_id, std::size_t ordinal) const {
    const auto row = row_of(list, row_id, ordinal);
    return row ? unread_on(*row) : 0;
}

std::function<void()> WeChatDriver::BadgeWatch::look(const WeChatDriver& driver) {
    return [this, &driver] {
        try {
            if (!list) list = driver.get_session_list();
            if (list) most = std::max(most, driver.row_badge(*list, row_id, ordinal));
        } catch (...) {
            host::rethrow_if_interrupt();   // read again at the next look
        }
    };
}

std::optional<WeChatDriver::PopoutRecord> WeChatDriver::chat_popout_come(const Text& title,
                                                                         const std::vector<Handle>& open_before,
                                                                         double wait_sec) {
    const Text wanted = host::str_strip(title);
    std::optional<BadgeWatch> watch;
    {
        std::lock_guard<std::mutex> lock(cleared_mu_);
        if (watch_ && watch_->title == title) watch = std::exchange(watch_, std::nullopt);
    }
    const auto found = popout_come(open_before, wait_sec, [&](const PopoutRecord& w) { return w.name == wanted; },
                                   watch ? watch->look(*this) : std::function<void()>());
    if (watch) {
        if (found) {
            note_badge_gained(title, watch->came());
        } else {
            std::lock_guard<std::mutex> lock(cleared_mu_);
            if (!watch_) watch_ = std::move(watch);   // for the next wait
        }
    }
    return found;
}

int WeChatDriver::row_unread(const Text& title) const {
    // By the client's own search only: a list that must be read row by row is not read for this.
    try {
        const auto list = get_session_list();
        const auto row = list ? searched_row(*list, kRowIdPrefix + title) : std::nullopt;
        return row ? unread_on(*row) : 0;
    } catch (...) {
        host::rethrow_if_interrupt();
        return 0;
    }
}

int WeChatDriver::double_click_session_row(const Text& title, std::size_t ordinal) {
    std::vector<Handle> open_before;
    try {
        open_before = platform::backend().windows().enum_windows();
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    const Text row_id = kRowIdPrefix + title;
    std::vector<Text> others;
    int gained = 0;
    int left = -1;    // the badge right before the first half, which the caller listed
    int after = -1;   // and right after the second
    int halves = double_click_row(row_id, ordinal, &others, &gained, false, &left, &after);
    BadgeWatch watch{title, row_id, ordinal, std::max(after, 0), std::max(after, 0), std::nullopt};
    bool watched = halves == 2;   // the pop-out is yet to be waited for
    // Nothing come of a whole double click (no pop-out within kAnswerSec, no other row took a
    // half): the main window may be deaf to the mouse. Woken, it is double-clicked once more; the
    // caller's wait for the pop-out covers both, and a pop-out may still come of the first.
    if (halves == 2 && others.empty()) {
        std::optional<PopoutRecord> came;
        bool listed = true;
        try {
            came = popout_come(open_before, kAnswerSec, {}, watch.look(*this));
        } catch (...) {
            host::rethrow_if_interrupt();
            listed = false;   // the windows could not be listed: not nothing
        }
        if (came && came->name == host::str_strip(title)) {
            // The caller's wait finds it at once and takes what the badge showed come since the
            // last half (the watch goes on to it): new for sure, unlike what showed between the
            // halves, which a half the client had yet to act on still showed.
        } else if (!came && listed && wake_main_window("double_click_session_row")) {
            // Where the halves were not heard (a deaf window), the badge still shows what the
            // caller listed, and what it shows more right before the next double click came
            // since. Where they landed and the client is slow to show the pop-out, the first half
            // cleared the badge (so it showed less before the second half than before the first),
            // and what it shows right before the next double click beyond what the second half
            // left came since the first half: the next double click clears it unread.
            const bool heard = left <= 0 || gained < left;
            int next_gained = 0;
            int before_next = -1;
            int after_next = -1;
            if (double_click_row(row_id, ordinal, &others, &next_gained, false, &before_next, &after_next) == 2)
                halves = 3;
            if (!heard) gained = 0;
            if (before_next >= 0) gained += std::max(0, before_next - (heard ? std::max(after, 0) : left));
            gained += next_gained;
            watch = BadgeWatch{title, row_id, ordinal, std::max(after_next, 0), std::max(after_next, 0), std::nullopt};
            watched = halves == 3;
        }
    }
    note_badge_gained(title, gained);
    {
        std::lock_guard<std::mutex> lock(cleared_mu_);
        watch_.reset();
        if (watched) watch_ = watch;   // for the caller's wait (chat_popout_come)
    }
    if (!others.empty()) {
        pause(0.05);
        std::vector<Handle> closed;
        close_strays(title, open_before, others, closed);
        note_cleared_chats(others);
    }
    return halves;
}

int WeChatDriver::double_click_row(const Text& row_id, std::size_t ordinal, std::vector<Text>* others,
                                   int* gained, bool entered, int* first, int* after) const {
    const Handle h = hwnd();
    const auto list = get_session_list();
    if (h == 0 || !list) return 0;
    // Read again just before each half: the client may rebuild its rows at any change (the first
    // half itself clears the badge), so the row is found anew by its id rather than trusted as an
    // element.
    // The list and the window hold still for a double click: their shown part is read with the row's
    // place, the row itself before each half.
    std::optional<Element> row_there;   // the row stands_at last found under the point
    auto stands_at = [&](platform::Point at) {
        for (int read = 0; read < kReadTries; ++read) {
            const auto row = row_and_rect(*list, row_id, ordinal);
            if (!row || !holds(row->second, at)) return false;
            try {
                if (row_lies_under(row->first, at, h)) {
                    row_there = row->first;
                    return true;
                }
            } catch (...) {
                host::rethrow_if_interrupt();
            }
            if (alive(row->first)) return false;   // not under the point; a rebuilt row is read again
        }
        return false;
    };
    // A half sent where the row no longer stands may have gone to the row there now.
    auto note_other = [&](platform::Point at) {
        if (!others) return;
        const auto title = title_at(*list, at);
        if (title && kRowIdPrefix + *title != row_id &&
            std::find(others->begin(), others->end(), *title) == others->end())
            others->push_back(*title);
    };
    const Text title = row_id.compare(0, kRowIdPrefix.size(), kRowIdPrefix) == 0 ? row_id.substr(kRowIdPrefix.size())
                                                                                 : row_id;
    int clicked = 0;
    for (int place = 0; place < kPlaces; ++place) {
        const auto place_shown = session_row_in_view(*list, row_id, ordinal);
        if (!place_shown) {
            log_.warning("[double_click_session_row] 会话 %r 的会话项不在会话列表的可见部分，也没能滚到它，没有双击",
                         {title});
            break;
        }
        const auto at = std::optional<platform::Point>(place_shown->first);
        Handle covering = 0;
        if (!deskkit::click_reaches(h, *at, true, &covering)) {
            log_.warning("[double_click_session_row] 会话 %r 的会话项所在处被别的窗口（0x%X）盖住，主窗置前台后仍然如此，没有双击",
                         {title, static_cast<unsigned long long>(covering)});
            break;
        }
        std::optional<platform::Point> client;
        try {
            client = platform::backend().windows().screen_to_client(h, *at);
        } catch (...) {
            host::rethrow_if_interrupt();
        }
        if (!client) break;
        int checks = 0;
        const int halves = typepost::_mouse_double_click_at(h, *client, kHalvesApartMs, kSettleMs, [&] {
            // the check before the second half follows the first: a row moved meanwhile may have taken it
            const bool there = stands_at(*at);
            if (!there && checks > 0) note_other(*at);
            // Once a half has landed on the row (clearing its badge), what the badge shows before
            // the next half came since, and that half clears it unread.
            const bool since = gained && (checks > 0 || clicked == 1 || entered);
            if (there && (since || (first && *first < 0))) {
                const int shown = unread_on(*row_there);
                if (since) *gained += shown;
                if (first && *first < 0) *first = shown;
            }
            ++checks;
            return there;
        });
        if (halves == 2) {
            if (!stands_at(*at)) note_other(*at);
            if (after) *after = row_badge(*list, row_id, ordinal);
            return 2;
        }
        if (halves < 0) break;
        if (halves == 1) clicked = 1;
        log_.debug("[double_click_session_row] 会话 %r 的会话项移动了（已点 %s 下），重新找它", {title, halves});
    }
    return clicked;
}

}  // namespace pellix::core::driver
