// A reader's place in a chat (place.h).
#include "core/inbox_watch/place.h"

#include <algorithm>
#include <utility>

namespace pellix::core::inbox_watch {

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
    return p;
}

Place PlaceWalk::place_after(Place met, std::size_t newer, std::size_t cap) const {
    for (std::size_t i = std::min(newer, said_.size()); i-- > 0;) extend_place(met, said_[i], cap);
    return met;
}

// ---------------------------------------------------------------- growing and comparing places

void extend_place(Place& place, MessageContent said, std::size_t cap) {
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
        place = walk.place(false);   // its anchor places it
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

// Whether `shorter`'s newest items stand inside `longer` before its newest item: the whole of
// `shorter` there, or its newest items as `longer`'s oldest ones. Run against run.
bool extends(const Place& longer, const Place& shorter) {
    if (longer.items() < 2 || shorter.items() == 0) return false;
    std::vector<SaidRun> l = longer.runs();   // without its newest item
    if (--l.back().count == 0) l.pop_back();
    const auto& s = shorter.runs();
    const std::size_t m = s.size();
    // The whole of `shorter` inside: its oldest and newest runs may lie inside longer runs.
    for (std::size_t i = 0; i + m <= l.size(); ++i) {
        if (l[i].said != s[0].said || l[i].count < s[0].count) continue;
        if (m == 1) return true;
        bool inner = true;
        for (std::size_t j = 1; inner && j + 1 < m; ++j) inner = l[i + j] == s[j];
        if (inner && l[i + m - 1].said == s[m - 1].said && l[i + m - 1].count >= s[m - 1].count) return true;
    }
    // Fewer than all of `shorter`'s items, its newest, as `longer`'s oldest: beginning inside its
    // run q with as many items of it as `longer` begins with.
    if (shorter.items() >= 2 && l[0].said == s[m - 1].said) return true;   // inside its newest run
    for (std::size_t q = 0; q + 1 < m; ++q) {
        const std::size_t c = l[0].count;
        if (l[0].said != s[q].said || c > s[q].count || (q == 0 && c == s[0].count) || l.size() < m - q) continue;
        bool inner = true;
        for (std::size_t r = q + 1; inner && r + 1 < m; ++r) inner = l[r - q] == s[r];
        if (inner && l[m - 1 - q].said == s[m - 1].said && l[m - 1 - q].count >= s[m - 1].count) return true;
    }
    return false;
}

}  // namespace

const Place& further(const Place& a, const Place& b) {
    if (!a.known()) return b;
    if (!b.known() || a == b) return a;
    return extends(b, a) ? b : a;
}

}  // namespace pellix::core::inbox_watch
