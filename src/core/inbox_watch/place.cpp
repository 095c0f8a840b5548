// A reader's place in a chat (place.h).
#include "core/inbox_watch/place.h"

#include <algorithm>
#include <string>
#include <utility>

namespace pellix::core::inbox_watch {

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
    return p;
}

void extend_place(Place& place, MessageContent said, std::size_t cap) {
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

const Place& further(const Place& a, const Place& b) {
    if (!a.known()) return b;
    if (!b.known() || a == b) return a;
    const auto extends = [](const Place& longer, const Place& shorter) {
        const auto& l = longer.run;
        const auto& s = shorter.run;
        if (l.size() < 2 || s.empty()) return false;
        // shorter's newest k items are longer's items just before its newest one(s)
        for (std::size_t end = l.size() - 1; end-- > 0;) {
            const std::size_t k = std::min(end + 1, s.size());
            if (std::equal(s.end() - static_cast<std::ptrdiff_t>(k), s.end(),
                           l.begin() + static_cast<std::ptrdiff_t>(end + 1 - k)))
                return true;
        }
        return false;
    };
    return extends(b, a) ? b : a;
}

}  // namespace pellix::core::inbox_watch
