// Listeners of one chat that read it beside each other: the caller listens to a chat twice (a
// single listener and a batch listener of it), and each delivers what comes. One that starts while
// another runs starts after what that one has read (its state, when both read the same window), so
// that no history comes twice, unless its start was fixed before (a batch listener's at its
// add_listens); the chat is given back to the watcher only once every one of them that has run
// reads no more; a send told to one of them (the watcher's reply), and a reply through one's reply
// function, is expected by all.
#include <algorithm>

#include "core/inbox_watch/inbox_watch.h"

namespace pellix::core::inbox_watch {

namespace {

// Linking changes several listeners' groups at once: one link at a time.
std::mutex& link_mu() {
    static std::mutex* mu = new std::mutex();   // used up to exit
    return *mu;
}

}  // namespace

void Listener::read_beside(const std::shared_ptr<Listener>& other) {
    if (!other || other.get() == this || other->own_reading_ended() || own_reading_ended()) return;
    const std::shared_ptr<Listener> self = weak_from_this().lock();
    if (!self) return;
    std::lock_guard<std::mutex> linking(link_mu());
    std::shared_ptr<CoReaders> group, mine;
    {
        std::lock_guard<std::mutex> lock(other->co_mu_);
        group = other->co_;
    }
    {
        std::lock_guard<std::mutex> lock(co_mu_);
        mine = co_;
    }
    if (!group) group = mine ? mine : std::make_shared<CoReaders>();
    std::vector<std::shared_ptr<Listener>> joining{self, other};
    if (mine && mine != group) {
        std::lock_guard<std::mutex> lock(mine->mu);
        for (const auto& w : mine->members)
            if (auto l = w.lock()) joining.push_back(std::move(l));
    }
    for (const auto& l : joining) {
        {
            std::lock_guard<std::mutex> lock(group->mu);
            const bool in = std::any_of(group->members.begin(), group->members.end(),
                                        [&](const std::weak_ptr<Listener>& w) { return w.lock() == l; });
            if (!in) group->members.push_back(l);
        }
        std::lock_guard<std::mutex> lock(l->co_mu_);
        l->co_ = group;
    }
}

std::vector<std::shared_ptr<Listener>> Listener::co_readers() const {
    std::shared_ptr<CoReaders> group;
    {
        std::lock_guard<std::mutex> lock(co_mu_);
        group = co_;
    }
    std::vector<std::shared_ptr<Listener>> out;
    if (!group) return out;
    std::lock_guard<std::mutex> lock(group->mu);
    for (const auto& w : group->members)
        if (auto l = w.lock(); l && l.get() != this) out.push_back(std::move(l));
    return out;
}

bool Listener::own_reading_ended() {
    if (stop_requested()) return true;
    std::lock_guard<std::mutex> lock(life_mu_);
    return finished_;
}

bool Listener::reading_ended() {
    if (!own_reading_ended()) return false;
    // A batch listener beside it whose start is fixed reads the chat from that start once it
    // starts: the chat is not given back meanwhile, or a place read beside it would be handed to
    // it at start_listen and what came between its start and this one's would reach nobody.
    const auto others = co_readers();
    return std::none_of(others.begin(), others.end(), [](const std::shared_ptr<Listener>& l) {
        return (l->ran_ || l->start_is_fixed()) && !l->own_reading_ended();
    });
}

Place Listener::last_read() const {
    Place out = read_up_to(*this);
    // One that read nothing (it ended before it took its predecessor's place: its window was not
    // found) goes by what that one read, which stands for the chat.
    std::shared_ptr<Listener> prev;
    {
        std::lock_guard<std::mutex> lock(life_mu_);
        prev = previous_;
    }
    while (!out.known() && prev) {
        out = read_up_to(*prev);
        std::shared_ptr<Listener> before;
        {
            std::lock_guard<std::mutex> lock(prev->life_mu_);
            before = prev->previous_;
        }
        prev = std::move(before);
    }
    for (const auto& other : co_readers()) out = further(out, read_up_to(*other));
    return out;
}

std::vector<std::uint64_t> Listener::expect_echoes_beside(Handle hwnd, const Text& mode, const Text& content) {
    std::vector<std::uint64_t> ids;
    for (const auto& other : co_readers()) {
        if (other->own_reading_ended()) continue;
        const auto theirs = other->expect_own_echoes(hwnd, mode, content);
        ids.insert(ids.end(), theirs.begin(), theirs.end());
    }
    return ids;
}

bool Listener::start_beside() {
    const auto mine = win();
    for (const auto& other : co_readers()) {
        if (!other->ran_ || other->own_reading_ended()) continue;
        bool has_state;
        {
            std::lock_guard<std::mutex> lock(other->state_mu_);
            has_state = other->has_starting_point_;
        }
        if (!has_state) continue;
        const auto theirs = other->win();
        if (mine && theirs && same_item(*mine, *theirs)) {
            copy_state_from(*other, false);
            return true;
        }
        Place read = read_up_to(*other);
        if (!read.known()) continue;
        // found in this window by what it says, at the first start; of it and the place handed
        // over, the one that goes further
        resume_from_ = further(take_start_from(), read);
        return false;
    }
    return false;
}

}  // namespace pellix::core::inbox_watch
