// A reader's place in a chat (place.h).
#include "core/inbox_watch/place.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace pellix::core::inbox_watch {

std::uint64_t read_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool counts_in_run(const std::optional<MessageContent>& c) {
    return c && c->type != bubble_text::MessageType::TIME && c->type != bubble_text::MessageType::SYSTEM;
}

// ---------------------------------------------------------------- the place

void Place::push_newest(const MessageContent& said, std::size_t count) {
    if (count == 0) return;
    if (!runs_.empty() && runs_.back().said == said)
        runs_.back().count += count;
    else
        runs_.push_back(SaidRun{said, count});
    items_ += count;
}

void Place::keep_newest(std::size_t n) {
    std::size_t drop = items_ > n ? items_ - n : 0;
    std::size_t gone = 0;   // whole runs dropped
    while (drop > 0) {
        SaidRun& r = runs_[gone];
        const std::size_t d = std::min(drop, r.count);
        r.count -= d;
        items_ -= d;
        drop -= d;
        if (r.count == 0) ++gone;
    }
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(gone));
}

Place Place::of(const std::vector<MessageContent>& items, bool from_start) {
    Place p;
    for (const auto& c : items) p.push_newest(c, 1);
    p.from_start = from_start;
    return p;
}

std::vector<MessageContent> Place::each_item() const {
    std::vector<MessageContent> out;
    out.reserve(items_);
    for (const auto& r : runs_) out.insert(out.end(), r.count, r.said);
    return out;
}

// ---------------------------------------------------------------- the walk

void PlaceWalk::add(MessageContent said) {
    const std::size_t s = said_.size();
    if (!runs_.empty() && runs_.back().said == said)
        ++runs_.back().count;
    else
        runs_.push_back(SaidRun{said, 1});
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

std::optional<std::size_t> PlaceWalk::ends_with(const Place& place) const {
    // Run against run, newest first: the place's tail may end inside a longer run of the list
    // (newer items that say the same are new ones); its oldest run must end with the walk's oldest
    // item, and every run between is whole.
    const auto& pr = place.runs();
    const std::size_t m = pr.size(), n = runs_.size();
    if (m == 0) return said_.size();
    if (n < m) return std::nullopt;
    const SaidRun& oldest = runs_.back();
    if (oldest.said != pr[0].said) return std::nullopt;
    if (m == 1) {
        if (oldest.count < pr[0].count) return std::nullopt;
    } else {
        if (oldest.count != pr[0].count) return std::nullopt;
        for (std::size_t j = 1; j + 1 < m; ++j)
            if (runs_[n - 1 - j] != pr[j]) return std::nullopt;
        const SaidRun& newest = runs_[n - m];
        if (newest.said != pr[m - 1].said || newest.count < pr[m - 1].count) return std::nullopt;
    }
    return said_.size() - place.items();
}

std::optional<std::size_t> PlaceWalk::stands(const Place& place) const {
    if (place.from_start || !place.known()) return std::nullopt;
    return ends_with(place);
}

std::optional<std::size_t> PlaceWalk::stands_at_start(const Place& place) const {
    if (!place.from_start) return std::nullopt;
    return ends_with(place);
}

Place PlaceWalk::place(bool reached_start) const {
    std::size_t left = held_ ? *held_ : said_.size();
    std::vector<SaidRun> newest_first;
    for (const auto& r : runs_) {
        if (left == 0) break;
        const std::size_t c = std::min(r.count, left);
        newest_first.push_back(SaidRun{r.said, c});
        left -= c;
    }
    Place p;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) p.push_newest(it->said, it->count);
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

void extend_place(Place& place, MessageContent said, std::size_t cap) {
    place.read_at = read_stamp();
    auto& runs = place.runs_;
    const std::size_t before_tail = runs.empty() ? 0 : place.items_ - runs.back().count;
    if (place.kept_ != Place::Kept::Given && !runs.empty() && runs.back().said == said &&
        runs.back().count >= before_tail && before_tail <= cap) {
        // Only the tail grows. A tail at least as long as the items before it is never met again
        // among them, so those items make the same place (or none) at any length of the tail.
        ++runs.back().count;
        ++place.items_;
        if (place.kept_ == Place::Kept::TooFew && place.items_ > cap) {
            place.keep_newest(cap);
            place.from_start = false;
        }
        return;
    }
    // Walked from the new item back, as far as the place it makes needs: its tail and `cap` items
    // before it at most.
    const std::size_t limit = cap + 1 + (!runs.empty() && runs.back().said == said ? runs.back().count : 0);
    PlaceWalk walk;
    walk.add(said);
    for (auto r = runs.rbegin(); r != runs.rend() && !walk.holds_place() && walk.size() < limit; ++r)
        for (std::size_t i = 0; i < r->count && !walk.holds_place() && walk.size() < limit; ++i) walk.add(r->said);
    if (walk.holds_place()) {
        place = walk.place(false);   // its anchor places it (and stamps it read now)
        return;
    }
    place.push_newest(said, 1);
    place.kept_ = Place::Kept::TooFew;
    if (place.items_ > cap) {
        place.keep_newest(cap);
        place.from_start = false;
    }
}

namespace {

// Whether `older` plainly goes further than `newer`: the newer's anchor (the newest item that says
// something else than its newest) and the items after it stand inside the older place with at
// least one item after them, and so do the items before the anchor as far as the older place holds
// them (all of them where it begins at the list's first item). A newer place without anchor stands
// inside an older one only where both begin at the list's first item. Run against run.
bool goes_further(const Place& older, const Place& newer) {
    if (newer.items() == 0 || older.items() < 2) return false;
    const auto& n = newer.runs();
    if (newer.from_start) {
        if (!older.from_start || older.items() <= newer.items()) return false;
        // newer's items are the older's first ones
        const auto& o = older.runs();
        if (o.size() < n.size()) return false;
        for (std::size_t j = 0; j + 1 < n.size(); ++j)
            if (o[j] != n[j]) return false;
        return o[n.size() - 1].said == n.back().said && o[n.size() - 1].count >= n.back().count;
    }
    const std::size_t m = n.size();
    if (m < 2) return false;   // no anchor
    std::vector<SaidRun> o = older.runs();   // without its newest item
    if (--o.back().count == 0) o.pop_back();
    // The whole of `newer` inside: its oldest and newest runs may lie inside longer runs.
    for (std::size_t i = 0; i + m <= o.size(); ++i) {
        if (o[i].said != n[0].said || o[i].count < n[0].count) continue;
        bool inner = true;
        for (std::size_t j = 1; inner && j + 1 < m; ++j) inner = o[i + j] == n[j];
        if (inner && o[i + m - 1].said == n[m - 1].said && o[i + m - 1].count >= n[m - 1].count) return true;
    }
    if (older.from_start) return false;   // nothing of `newer` stands before the list's first item
    // Fewer than all of `newer`'s items, its newest, as the older's oldest: beginning inside its run
    // q, at most its anchor's (q = m - 2), with as many items of it as the older place begins with.
    for (std::size_t q = 0; q + 1 < m; ++q) {
        const std::size_t c = o[0].count;
        if (o[0].said != n[q].said || c > n[q].count || (q == 0 && c == n[0].count) || o.size() < m - q) continue;
        bool inner = true;
        for (std::size_t r = q + 1; inner && r + 1 < m; ++r) inner = o[r - q] == n[r];
        if (inner && o[m - 1 - q].said == n[m - 1].said && o[m - 1 - q].count >= n[m - 1].count) return true;
    }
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
