// A reader's place in a chat (place.h).
#include "core/inbox_watch/place.h"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <utility>

namespace pellix::core::inbox_watch {

std::uint64_t read_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool is_recall_line(const platform::Text& line) {
    static const platform::Text recalled = u"撤回了一条消息";
    return line.size() >= recalled.size() && line.compare(line.size() - recalled.size(), recalled.size(), recalled) == 0;
}

bool is_recall(const MessageContent& c) {
    return c.type == bubble_text::MessageType::SYSTEM && is_recall_line(c.body);
}

bool counts_in_run(const std::optional<MessageContent>& c) {
    if (!c || c->type == bubble_text::MessageType::TIME) return false;
    return c->type != bubble_text::MessageType::SYSTEM || is_recall(*c);
}

namespace {

// The tail of items given newest first: the longest run of the newest items that repeats one
// period at least twice (a period of one item: any run of items alike), and the shortest period
// among runs of that length. Z-values give, for each shift p, how far the newest items repeat
// themselves p items back.
struct TailShape {
    std::size_t period = 1;
    std::size_t length = 0;
};

TailShape tail_of(const MessageContent* y, std::size_t n) {
    if (n == 0) return {1, 0};
    std::vector<std::size_t> z(n, 0);
    for (std::size_t i = 1, l = 0, r = 0; i < n; ++i) {
        if (i < r) z[i] = std::min(r - i, z[i - l]);
        while (i + z[i] < n && y[z[i]] == y[i + z[i]]) ++z[i];
        if (i + z[i] > r) l = i, r = i + z[i];
    }
    TailShape best{1, n > 1 ? 1 + z[1] : 1};
    for (std::size_t p = 2; 2 * p <= n; ++p) {
        const std::size_t length = p + z[p];
        if (length >= 2 * p && length > best.length) best = {p, length};
    }
    return best;
}

void push_run(std::vector<SaidRun>& runs, const MessageContent& said, std::size_t count) {
    if (!runs.empty() && runs.back().said == said)
        runs.back().count += count;
    else
        runs.push_back(SaidRun{said, count});
}

}  // namespace

// ---------------------------------------------------------------- the place

Place Place::newest_first(const MessageContent* y, std::size_t n) {
    Place p;
    const TailShape shape = tail_of(y, n);
    p.tail_ = shape.length;
    for (std::size_t k = 0; k < shape.period && k < shape.length; ++k) p.period_.push_back(y[shape.length - 1 - k]);
    for (std::size_t i = n; i-- > shape.length;) push_run(p.before_, y[i], 1);
    p.before_items_ = n - shape.length;
    return p;
}

Place Place::of(const std::vector<MessageContent>& items, bool from_start) {
    const std::vector<MessageContent> y(items.rbegin(), items.rend());
    Place p = newest_first(y.data(), y.size());
    p.from_start = from_start;
    return p;
}

std::vector<MessageContent> Place::each_item() const {
    std::vector<MessageContent> out;
    out.reserve(items());
    for (const auto& r : before_) out.insert(out.end(), r.count, r.said);
    for (std::size_t t = 0; t < tail_; ++t) out.push_back(period_[t % period_.size()]);
    return out;
}

std::vector<MessageContent> Place::newest_items(std::size_t n) const {
    std::vector<MessageContent> out;
    out.reserve(std::min(n, items()));
    for (std::size_t t = tail_; t-- > 0 && out.size() < n;) out.push_back(period_[t % period_.size()]);
    for (auto r = before_.rbegin(); r != before_.rend() && out.size() < n; ++r)
        out.insert(out.end(), std::min(r->count, n - out.size()), r->said);
    return out;
}

std::vector<MessageContent> Place::marked() const {
    std::vector<MessageContent> out;
    if (tail_ == 0) return out;
    out.assign(period_.rbegin(), period_.rend());
    for (auto r = before_.rbegin(); r != before_.rend(); ++r) out.insert(out.end(), r->count, r->said);
    return out;
}

// ---------------------------------------------------------------- reading items a run at a time

// A place's items, oldest first, as runs of items alike: its runs before the tail whole, a tail
// of one text whole, a tail of a longer period an item at a time.
class PlaceCursor {
public:
    explicit PlaceCursor(const Place& p, std::size_t from = 0) : p_(p) {
        if (from >= p.before_items_) {
            run_ = p.before_.size();
            tail_used_ = from - p.before_items_;
            return;
        }
        while (from >= p.before_[run_].count) from -= p.before_[run_++].count;
        used_ = from;
    }
    bool done() const { return run_ == p_.before_.size() && tail_used_ >= p_.tail_; }
    const MessageContent& said() const {
        return run_ < p_.before_.size() ? p_.before_[run_].said : p_.period_[tail_used_ % p_.period_.size()];
    }
    std::size_t left() const {
        if (run_ < p_.before_.size()) return p_.before_[run_].count - used_;
        return p_.period_.size() == 1 ? p_.tail_ - tail_used_ : 1;
    }
    void skip(std::size_t k) {
        if (run_ == p_.before_.size()) {
            tail_used_ += k;
            return;
        }
        used_ += k;
        if (used_ == p_.before_[run_].count) ++run_, used_ = 0;
    }
    // Inside a tail of a period of several items: how many of its items are left, and whether
    // they say what `o`'s say, item for item.
    bool in_long_period() const { return run_ == p_.before_.size() && p_.period_.size() > 1 && !done(); }
    std::size_t tail_left() const { return p_.tail_ - tail_used_; }
    bool same_cycle(const PlaceCursor& o) const {
        const std::size_t n = p_.period_.size();
        if (o.p_.period_.size() != n) return false;
        for (std::size_t k = 0; k < n; ++k)
            if (p_.period_[(tail_used_ + k) % n] != o.p_.period_[(o.tail_used_ + k) % n]) return false;
        return true;
    }

private:
    const Place& p_;
    std::size_t run_ = 0;        // the run before the tail, or before_.size() in the tail
    std::size_t used_ = 0;       // items of that run passed
    std::size_t tail_used_ = 0;  // items of the tail passed
};

namespace {

// A walk's runs (kept newest first), oldest first.
class WalkCursor {
public:
    explicit WalkCursor(const std::vector<SaidRun>& newest_first) : runs_(newest_first), run_(newest_first.size()) {}
    bool done() const { return run_ == 0; }
    const MessageContent& said() const { return runs_[run_ - 1].said; }
    std::size_t left() const { return runs_[run_ - 1].count - used_; }
    void skip(std::size_t k) {
        used_ += k;
        if (used_ == runs_[run_ - 1].count) --run_, used_ = 0;
    }

private:
    const std::vector<SaidRun>& runs_;
    std::size_t run_;
    std::size_t used_ = 0;
};

// Whether the next `n` items of `later` (read later) hold the next `n` items of `earlier`: each says
// the same, or is a recall line where the earlier read met what it recalled. None when they do
// not; else whether every item says the same.
template <class Later, class Earlier>
std::optional<bool> holds(Later later, Earlier earlier, std::size_t n) {
    bool exact = true;
    while (n > 0) {
        if (later.done() || earlier.done()) return std::nullopt;
        if constexpr (std::is_same_v<Later, PlaceCursor> && std::is_same_v<Earlier, PlaceCursor>) {
            // Two tails of one period, in step: compared as counts.
            if (later.in_long_period() && earlier.in_long_period() && later.same_cycle(earlier)) {
                const std::size_t k = std::min({later.tail_left(), earlier.tail_left(), n});
                later.skip(k);
                earlier.skip(k);
                n -= k;
                continue;
            }
        }
        const std::size_t k = std::min({later.left(), earlier.left(), n});
        if (later.said() != earlier.said()) {
            if (!is_recall(later.said())) return std::nullopt;
            exact = false;
        }
        later.skip(k);
        earlier.skip(k);
        n -= k;
    }
    return exact;
}

}  // namespace

// ---------------------------------------------------------------- the walk

void PlaceWalk::add(MessageContent said) {
    const std::size_t s = said_.size();
    push_run(runs_, said, 1);
    said_.push_back(std::move(said));
    if (!anchor_) {
        if (s == 0 || said_[s] == said_[0]) return;   // every item alike so far
        // Every shift now sets the anchor against an item that says what the newest says.
        anchor_ = s;
    } else {
        // Each shift still matching is tested against the item just added; the new shift s sets
        // the newest item against it.
        std::size_t kept = 0;
        for (const std::size_t p : open_)
            if (said_[s - p] == said_[s]) open_[kept++] = p;
        open_.resize(kept);
        if (said_[0] == said_[s]) open_.push_back(s);
    }
    if (!held_ && open_.empty() && s + 1 >= *anchor_ + 1 + PLACE_CONTEXT) held_ = s + 1;
}

std::optional<Met> PlaceWalk::ends_with(const Place& place) const {
    // Item against item, a run at a time, from the place's oldest item, which must be the walk's
    // oldest; the place's tail may end inside a longer run of the list (newer items that say the
    // same are new ones).
    const std::size_t n = place.items();
    if (n > said_.size()) return std::nullopt;
    const auto exact = holds(WalkCursor(runs_), PlaceCursor(place), n);
    if (!exact) return std::nullopt;
    return Met{said_.size() - n, *exact};
}

std::optional<Met> PlaceWalk::stands(const Place& place) const {
    if (place.from_start || !place.known()) return std::nullopt;
    return ends_with(place);
}

std::optional<Met> PlaceWalk::stands_at_start(const Place& place) const {
    if (!place.from_start) return std::nullopt;
    return ends_with(place);
}

Place PlaceWalk::place(bool reached_start) const {
    Place p = Place::newest_first(said_.data(), held_ ? *held_ : said_.size());
    p.from_start = !held_ && reached_start;
    p.kept_ = held_ ? Place::Kept::Place : Place::Kept::TooFew;
    p.read_at = read_stamp();
    return p;
}

Place PlaceWalk::place_after(Place met, std::size_t newer, std::size_t cap) const {
    for (std::size_t i = std::min(newer, said_.size()); i-- > 0;) extend_place(met, said_[i], cap);
    return met;
}

// ---------------------------------------------------------------- growing and comparing places

bool stands_where_it_stood(const Place& place, std::size_t length, const std::optional<MessageContent>& first,
                           const std::optional<MessageContent>& there) {
    if (!place.told_by_position() || !place.stood || place.stood->newest_at >= length) return false;
    // The list's first item says what it said, or is the recall line of that message, which stands
    // where the message stood.
    const auto& then = place.stood->first;
    const bool first_holds = first == then || (first && then && is_recall(*first) && counts_in_run(then));
    return first_holds && there && (*there == place.newest() || is_recall(*there));
}

void extend_place(Place& place, MessageContent said, std::size_t cap) {
    place.read_at = read_stamp();
    place.stood.reset();
    const std::size_t tail = place.tail_, before = place.before_items_, p = place.period_.size();
    const bool continues = tail > 0 && place.period_[tail % p] == said;
    // A run of one text after no more items than a place keeps before its anchor (a greeting, then
    // "ok" on and on) holds no place at any length either: its anchor has too few items before it.
    const bool holds_as_it_held =
        place.kept_ == Place::Kept::Place ||
        (place.kept_ == Place::Kept::TooFew && (before == 0 || (p == 1 && before <= PLACE_CONTEXT)));
    if (continues && holds_as_it_held && tail >= before + p && before <= cap) {
        // Only the tail grows. A tail longer than the items before it by a period is never met
        // again among them, so a place goes on holding with those items (a walk of the same items
        // might take fewer of them); items all of one tail hold none at any length of it.
        ++place.tail_;
        return;
    }
    // Walked from the new item back, as far as the place it makes needs: its own tail and `cap`
    // items before it at most. Where the item breaks a tail longer than the items before it by
    // two periods, its own tail is shorter than two periods: the items just before it will do.
    const std::size_t length = place.items() + 1;
    const std::size_t wanted = !continues && tail >= before + 2 * p ? std::min(length, 2 * p + cap + 2) : length;
    std::vector<MessageContent> items;
    items.reserve(wanted);
    items.push_back(std::move(said));
    for (auto& m : place.newest_items(wanted - 1)) items.push_back(std::move(m));
    const std::size_t new_tail = tail_of(items.data(), items.size()).length;
    const std::size_t within = std::min(items.size(), new_tail + cap);
    PlaceWalk walk;
    for (std::size_t i = 0; i < within && !walk.holds_place(); ++i) walk.add(items[i]);
    if (walk.holds_place()) {
        place = walk.place(false);   // its anchor places it (and stamps it read now)
        return;
    }
    const std::size_t keep = std::min(length, new_tail + cap);
    const bool from_start = place.from_start && keep == length;
    const std::uint64_t stamp = place.read_at;
    place = Place::newest_first(items.data(), keep);
    place.from_start = from_start;
    place.kept_ = Place::Kept::TooFew;
    place.read_at = stamp;
}

namespace {

// Whether `older` plainly goes further than `newer`: every item of `newer` stands inside the older
// place, in order, with at least one item after them (a recall line the newer read holds what the
// older read there); a newer place that begins at the list's first item, where the older begins
// there too with its items. A newer place all tail (no break among its items) is not told apart
// by what it holds. Where the older's tail repeats its period, a place that stands inside it
// stands one period back too: the first items and first period of the older are where to look.
bool goes_further(const Place& older, const Place& newer) {
    const std::size_t n = newer.items();
    if (n == 0 || older.items() < 2) return false;
    if (newer.from_start)
        return older.from_start && older.items() > n && holds(PlaceCursor(newer), PlaceCursor(older), n).has_value();
    if (!newer.has_break()) return false;
    const std::size_t within = older.items() - 1;   // without its newest item
    if (n > within) return false;
    const std::size_t last = std::min(within - n, older.before_items() + older.period().size());
    for (std::size_t at = 0; at <= last; ++at)
        if (holds(PlaceCursor(newer), PlaceCursor(older, at), n)) return true;
    return false;
}

}  // namespace

const Place& further(const Place& a, const Place& b) {
    if (!a.known()) return b;
    if (!b.known() || a == b) return a;
    // Copies of one read share its stamp; two places whose times are not known (0) are told apart
    // by what they hold alone.
    if (a.read_at == b.read_at) return goes_further(b, a) ? b : a;
    const Place& newer = a.read_at > b.read_at ? a : b;
    const Place& older = a.read_at > b.read_at ? b : a;
    return goes_further(older, newer) ? older : newer;
}

}  // namespace pellix::core::inbox_watch
