// A reader's place in a chat (place.h).
#include "core/inbox_watch/place.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

namespace pellix::core::inbox_watch {

std::uint64_t read_stamp() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

bool counts_in_run(const std::optional<MessageContent>& c) {
    return c && c->type != bubble_text::MessageType::TIME && c->type != bubble_text::MessageType::SYSTEM;
}

void PlaceWalk::add(MessageContent said) {
    if (!anchor_ && !said_.empty() && said != said_.front()) anchor_ = said_.size();
    const std::size_t s = said_.size();
    said_.push_back(std::move(said));
    if (s == 0) {
        mismatch_.push_back(std::string::npos);   // no shift 0
        return;
    }
    mismatch_.push_back(std::string::npos);
    open_.push_back(s);   // the new shift: said_[0] against the item just added
    // Each shift still matching is tested against the item just added.
    std::size_t kept = 0;
    for (const std::size_t p : open_) {
        if (said_[s - p] != said_[s]) mismatch_[p] = s - p;
        else open_[kept++] = p;
    }
    open_.resize(kept);
}

std::optional<std::size_t> PlaceWalk::place_length() const {
    if (!anchor_) return std::nullopt;
    const std::size_t least = *anchor_ + 1 + PLACE_CONTEXT;
    // The newest n items repeat no pattern when every shift p < n finds a difference within them.
    std::size_t reach = 0;   // the largest mismatch_[p] + p over the shifts p < n
    for (std::size_t n = 1; n <= said_.size(); ++n) {
        if (n >= 2) {
            const std::size_t p = n - 1;
            if (mismatch_[p] == std::string::npos) return std::nullopt;   // the pattern goes on past what was read
            reach = std::max(reach, mismatch_[p] + p);
        }
        if (n >= least && reach < n) return n;
    }
    return std::nullopt;
}

std::optional<std::size_t> PlaceWalk::matches_at(const Place& place, std::size_t at) const {
    const std::size_t k = place.run.size();
    if (said_.size() != at + k) return std::nullopt;
    for (std::size_t t = 0; t < k; ++t)
        if (said_[at + t] != place.run[k - 1 - t]) return std::nullopt;
    return at;
}

std::optional<std::size_t> PlaceWalk::stands(const Place& place) const {
    if (place.from_start || place.run.empty() || said_.size() < place.run.size()) return std::nullopt;
    return matches_at(place, said_.size() - place.run.size());
}

std::optional<std::size_t> PlaceWalk::stands_at_start(const Place& place) const {
    if (!place.from_start || said_.size() < place.run.size()) return std::nullopt;
    return matches_at(place, said_.size() - place.run.size());
}

Place PlaceWalk::place(bool reached_start) const {
    Place p;
    const auto held = place_length();
    const std::size_t n = held ? *held : said_.size();
    p.run.assign(said_.rend() - static_cast<std::ptrdiff_t>(n), said_.rend());
    p.from_start = !held && reached_start;
    p.read_at = read_stamp();
    return p;
}

void extend_place(Place& place, MessageContent said, std::size_t cap) {
    place.read_at = read_stamp();
    auto& run = place.run;
    run.push_back(std::move(said));
    PlaceWalk walk;
    for (auto it = run.rbegin(); it != run.rend(); ++it) walk.add(*it);
    if (walk.holds_place()) {
        run = walk.place(false).run;
        place.from_start = false;   // its anchor places it
    } else if (run.size() > cap) {
        run.erase(run.begin(), run.end() - static_cast<std::ptrdiff_t>(cap));
        place.from_start = false;
    }
}

namespace {

// Whether `older` plainly goes further than `newer`: the newer's anchor (the newest item that says
// something else than its newest) and the items after it stand inside the older place with at
// least one item after them, and so do the items before the anchor as far as both places hold
// them. A newer place without anchor stands inside an older one only where both begin at the
// list's first item.
bool goes_further(const Place& older, const Place& newer) {
    const auto& o = older.run;
    const auto& n = newer.run;
    if (n.empty() || o.size() < 2) return false;
    if (newer.from_start)
        return older.from_start && o.size() > n.size() && std::equal(n.begin(), n.end(), o.begin());
    std::size_t tail = 1;   // the anchor and the items after it
    while (tail < n.size() && n[n.size() - 1 - tail] == n.back()) ++tail;
    if (tail == n.size()) return false;   // no anchor
    ++tail;
    for (std::size_t end = tail - 1; end + 1 < o.size(); ++end) {
        // newer's newest item at o[end]: as many of its items as the older place holds back to
        // its start, all of them when it begins at the list's first item
        const std::size_t k = std::min(n.size(), end + 1);
        if (older.from_start && k < n.size()) continue;
        if (std::equal(n.end() - static_cast<std::ptrdiff_t>(k), n.end(), o.begin() + static_cast<std::ptrdiff_t>(end + 1 - k)))
            return true;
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
