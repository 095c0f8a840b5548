// A listener that replaces another of the same chat (follow): the predecessor is asked to stop,
// and the successor goes on from its state (boundary, handled items, expected echoes) once the
// predecessor rests or has ended; from what it read, found by what it says, when it read another
// window of the chat (the user closed its own). A resting predecessor (asleep between passes, or
// inside a callback, however long) has committed everything it handled, and from the hand-over on
// its commits are refused: each message is delivered by exactly one of them.
#include <algorithm>
#include <chrono>
#include <iterator>

#include "core/inbox_watch/inbox_watch.h"

namespace pellix::core::inbox_watch {

void Listener::follow(std::shared_ptr<Listener> previous) {
    if (!previous || previous.get() == this) return;
    {
        // Replies made through the predecessor's reply function register with this one from now on.
        {
            std::lock_guard<std::mutex> lk(link_->mu);
            link_->listener = weak_from_this();
        }
        PlainLockGuard held(previous->rs_lock);
        std::lock_guard<std::mutex> lk(previous->link_->mu);
        previous->link_->next = link_;
    }
    {
        std::lock_guard<std::mutex> lock(life_mu_);
        previous_ = previous;
    }
    // It reads beside the listeners its predecessor read beside, before that one stops.
    for (const auto& other : previous->co_readers()) read_beside(other);
    previous->stop();
}

void Listener::set_resting(bool resting) {
    {
        std::lock_guard<std::mutex> lock(life_mu_);
        resting_ = resting;
    }
    life_cv_.notify_all();
}

bool Listener::wait_until_settled(Listener& prev) {
    while (!stop_requested() && !interpreter_exiting()) {
        std::unique_lock<std::mutex> lock(prev.life_mu_);
        if (prev.life_cv_.wait_for(lock, std::chrono::milliseconds(50),
                                   [&] { return prev.finished_ || (prev.resting_ && prev.stop_requested()); }))
            return true;
    }
    return false;
}

Listener::TakeOver Listener::take_over_from_previous() {
    std::shared_ptr<Listener> prev;
    {
        std::lock_guard<std::mutex> lock(life_mu_);
        prev = previous_;
    }
    if (!prev) return TakeOver::Fresh;
    // Its boundary stands for this one until then: the starter need not wait for the hand-over.
    signal_started();
    const auto mine = win();
    auto same_window = [&](const Listener& l) {
        const auto theirs = l.win();
        return mine && theirs && same_item(*mine, *theirs);
    };
    const auto done_with_previous = [&] {
        std::lock_guard<std::mutex> lock(life_mu_);
        previous_.reset();
    };
    while (prev) {
        if (!wait_until_settled(*prev)) return TakeOver::Abandoned;   // a later successor takes over
        bool has_state;
        {
            std::lock_guard<std::mutex> lock(prev->state_mu_);
            has_state = prev->has_starting_point_;
        }
        if (has_state && same_window(*prev)) {
            move_state_from(*prev);
            done_with_previous();
            return TakeOver::Taken;
        }
        // What it read in another window (the user closed its window and this one's opening
        // brought the chat back), or before it lost its window and found this one: this one goes
        // on from there, found by what it says; not from what a reader before it read.
        Place read = read_up_to(*prev);
        if (read.known()) {
            {
                std::lock_guard<std::mutex> lock(prev->state_mu_);
                prev->handed_over_ = true;   // its commits are refused from now on
            }
            take_echoes_from(*prev);
            resume_from_ = further(take_start_from(), read);   // of it and a place handed over, the further
            done_with_previous();
            return TakeOver::Resumed;
        }
        // It ended before it had read anything (replaced or stopped while it waited for its own
        // predecessor): that one's state is the chat's, and the echoes of replies made meanwhile,
        // registered with this one, come here.
        take_echoes_from(*prev);
        std::shared_ptr<Listener> next;
        {
            std::lock_guard<std::mutex> lock(prev->life_mu_);
            next.swap(prev->previous_);   // it has ended: this one is the only one to go on from it
        }
        {
            std::lock_guard<std::mutex> lock(life_mu_);
            previous_ = next;
        }
        prev = std::move(next);
    }
    done_with_previous();
    return TakeOver::Fresh;
}

Place Listener::read_up_to(const Listener& prev) {
    std::lock_guard<std::mutex> lock(prev.state_mu_);
    return prev.run_;
}

void Listener::copy_state_from(Listener& prev, bool hand_over) {
    std::optional<std::string> last;
    std::optional<Element> elem;
    std::optional<Text> name;
    std::deque<Element> keyless;
    std::deque<std::string> order;
    std::map<std::string, std::optional<MessageContent>> keys;
    std::optional<MessageContent> content;
    Place run;
    std::vector<SentEntry> held;
    {
        std::lock_guard<std::mutex> lock(prev.state_mu_);
        if (hand_over) {
            prev.handed_over_ = true;   // its commits are refused from now on
            // An echo it has not committed is not handled: its registration comes here with the rest.
            held.swap(prev.echo_held_);
        }
        last = prev.last_key_;
        elem = prev.boundary_elem_;
        name = prev.boundary_name_;
        keyless = prev.handled_keyless_;
        order = prev.handled_order_;
        keys = prev.handled_keys_;
        content = prev.boundary_content_;
        run = prev.run_;
    }
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        last_key_.swap(last);
        boundary_elem_.swap(elem);
        boundary_name_.swap(name);
        handled_keyless_.swap(keyless);
        handled_order_.swap(order);
        handled_keys_.swap(keys);
        boundary_content_.swap(content);
        std::swap(run_, run);
        has_starting_point_ = true;
    }
    if (hand_over) take_echoes_from(prev, std::move(held));
}

void Listener::take_echoes_from(Listener& prev, std::vector<SentEntry> held_by_prev) {
    const double now = platform::backend().clock().now();
    const EchoLifetimes ttl = echo_lifetimes();   // before the locks: a module read takes the GIL
    // The lock of the predecessor is taken first (the one order of the two). Its entries are older
    // than those registered here since the follow; the list stays in registration order.
    PlainLockGuard theirs(prev.rs_lock);
    PlainLockGuard held(rs_lock);
    const long long passes = passes_begun_.load();
    std::vector<SentEntry> theirs_now = std::move(held_by_prev);
    theirs_now.insert(theirs_now.end(), std::make_move_iterator(prev.recent_.begin()),
                      std::make_move_iterator(prev.recent_.end()));
    prev.recent_.clear();
    // Their items may show here only: a pass of this one's starts their lifetimes (one that
    // `prev` had started ran out while nobody read the chat, the item still to come), and they
    // are expected in this one's window once it has one.
    const Handle mine = bound_hwnd_;
    for (SentEntry& e : theirs_now) {
        if (e.returned_after >= 0) {
            e.live_from.reset();
            e.returned_after = passes;
        }
        if (mine != 0) e.hwnd = mine;
    }
    merge_recent_sent(recent_, std::move(theirs_now), now, ttl);
}

void Listener::adopt_echoes(Listener& prev, Handle hwnd) {
    if (&prev == this) return;
    take_echoes_from(prev);
    PlainLockGuard held(rs_lock);
    if (hwnd == 0 || bound_hwnd_ != 0) return;   // bound: they are expected in its window already
    for (SentEntry& e : recent_) e.hwnd = hwnd;
}

void Listener::expect_echoes_in(Handle hwnd) {
    if (hwnd == 0) return;
    PlainLockGuard held(rs_lock);
    bound_hwnd_ = hwnd;
    // Every item it expects is of its chat, wherever it was typed: a window of the chat opened
    // earlier, or the one found for it before it bound its own.
    for (SentEntry& e : recent_) e.hwnd = hwnd;
}

}  // namespace pellix::core::inbox_watch
