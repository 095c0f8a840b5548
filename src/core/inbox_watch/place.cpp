// A reader's place in a chat (place.h).
#include "core/inbox_watch/place.h"

#include <algorithm>
#include <utility>

namespace pellix::core::inbox_watch {

bool counts_in_run(const std::optional<MessageContent>& c) {
    return c && c->type != bubble_text::MessageType::TIME && c->type != bubble_text::MessageType::SYSTEM;
}

void PlaceWalk::add(MessageContent said) {
    if (!anchor_ && !said_.empty() && said != said_.front()) anchor_ = said_.size();
    said_.push_back(std::move(said));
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

bool PlaceWalk::holds_place() const { return anchor_ && said_.size() >= *anchor_ + 1 + PLACE_CONTEXT; }

Place PlaceWalk::place(bool reached_start) const {
    Place p;
    const std::size_t n = anchor_ ? std::min(said_.size(), *anchor_ + 1 + PLACE_CONTEXT) : said_.size();
    p.run.assign(said_.rend() - static_cast<std::ptrdiff_t>(n), said_.rend());
    p.from_start = !anchor_ && reached_start;
    return p;
}

void extend_place(Place& place, MessageContent said, std::size_t cap) {
    auto& run = place.run;
    run.push_back(std::move(said));
    // The anchor: the newest item that says something else than the newest.
    std::size_t anchor = run.size() - 1;
    while (anchor-- > 0 && run[anchor] == run.back()) {
    }
    if (anchor < run.size()) {
        const std::size_t keep_from = anchor > PLACE_CONTEXT ? anchor - PLACE_CONTEXT : 0;
        run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(keep_from));
        place.from_start = false;   // the anchor places it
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
