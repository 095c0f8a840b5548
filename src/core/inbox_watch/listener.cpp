// The listener thread: construction, binding of its pop-out, the bring-to-front settle, and the
// thread body with its polling passes (walk back to the boundary, echo handling, delivery of each
// new item oldest first, at most once).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <new>
#include <stdexcept>

#include "core/message/convo_seek.h"
#include "core/deskkit/deskkit.h"
#include "core/driver/driver.h"
#include "core/inbox_watch/inbox_watch.h"
#include "core/input/send_gate.h"
#include "host/errors.h"
#include "host/gil.h"
#include "host/pycall.h"
#include "host/pystr.h"
#include "host/sleep.h"
#include "host/threads.h"
#include "platform/portable/fork_hooks.h"
#include "platform/portable/helpers.h"

namespace pellix::core::inbox_watch {

namespace {

// Bodies of listener threads inside their C++ loop, and the exit request that ends them.
struct Running {
    std::mutex mu;
    std::condition_variable cv;
    int bodies = 0;
    bool exiting = false;
};

thread_local bool in_body = false;   // this thread runs a listener's body

void running_before_fork();
void running_in_parent();
void running_in_child();

Running& running() {
    static Running* r = [] {
        platform::at_fork(&running_before_fork, &running_in_parent, &running_in_child);
        return new Running();   // used up to exit
    }();
    return *r;
}

// A fork child counts only its own thread's body: the others' threads are not in the child.
void running_before_fork() { running().mu.lock(); }
void running_in_parent() { running().mu.unlock(); }
void running_in_child() {
    Running& r = running();
    new (&r.cv) std::condition_variable();   // its waiters are not in the child
    r.bodies = in_body ? 1 : 0;
    r.mu.unlock();
}

bool exiting() {
    std::lock_guard<std::mutex> lock(running().mu);
    return running().exiting;
}

struct BodyCount {
    BodyCount() {
        std::lock_guard<std::mutex> lock(running().mu);
        ++running().bodies;
        in_body = true;
    }
    ~BodyCount() {
        {
            std::lock_guard<std::mutex> lock(running().mu);
            --running().bodies;
            in_body = false;
        }
        running().cv.notify_all();
    }
};

bool same_item(const Element& a, const Element& b) {
    try {
        return platform::backend().uia().same_element(a, b);
    } catch (...) {
        host::rethrow_if_interrupt();
        return false;
    }
}

}  // namespace

void register_exit_hook() {
    static bool done = false;   // module import runs under the GIL, once per process
    if (done) return;
    host::add_exit_hook([] {
        std::unique_lock<std::mutex> lock(running().mu);
        running().exiting = true;
        // A body in the middle of a callback or a save finishes its step first; bounded.
        running().cv.wait_for(lock, std::chrono::seconds(2), [] { return running().bodies == 0; });
    });
    done = true;
}

// ---------------------------------------------------------------- construction and fields

Listener::Listener(const ListenerOptions& opts)
    : on_message(opts.on_message),
      need_nickname(opts.need_nickname),
      auto_save_image(opts.auto_save_image),
      auto_save_file(opts.auto_save_file),
      save_base_dir(opts.save_base_dir),
      file_ready_tries(opts.file_ready_tries),
      file_ready_interval(opts.file_ready_interval),
      driver(opts.driver) {
    if (driver.is_none()) driver = host::call(host::import_attr("pellix.infra.uia.driver", "WeChatDriver"), {});
    resolver_ = host::call(host::import_attr("pellix.infra.uia.poster_probe", "PosterProbe"), {});
    cb_param_count = host::parameter_count(on_message).value_or(2);
    cb_takes_reply = cb_param_count >= 3 && host::accepts_positional(on_message, 3);
}

Text Listener::title() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return title_;
}

void Listener::set_title(Text t) {
    std::lock_guard<std::mutex> lock(state_mu_);
    title_.swap(t);
}

host::Object Listener::resolver() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return resolver_;
}

void Listener::set_resolver(host::Object r) {
    {
        host::GilHold gil;   // held references change with the GIL only (see visit_held)
        std::lock_guard<std::mutex> lock(state_mu_);
        std::swap(resolver_, r);
    }
    // the previous prober is let go here, after the lock
}

void Listener::visit_held(const std::function<void(const host::Object&)>& visit) const {
    for (const host::Object* o : {&on_message, &save_base_dir, &file_ready_tries, &file_ready_interval, &driver})
        visit(*o);
    std::lock_guard<std::mutex> lock(state_mu_);
    visit(resolver_);
}

void Listener::clear_held() {
    // Only a listener that nothing reaches is cleared: its thread is not running (a running
    // thread holds its listener), so no other thread reads these fields meanwhile.
    host::Object dropped[6];
    std::swap(dropped[0], on_message);
    std::swap(dropped[1], save_base_dir);
    std::swap(dropped[2], file_ready_tries);
    std::swap(dropped[3], file_ready_interval);
    std::swap(dropped[4], driver);
    std::lock_guard<std::mutex> lock(state_mu_);
    std::swap(dropped[5], resolver_);
}

std::optional<Element> Listener::win() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return win_;
}

void Listener::set_win(const std::optional<Element>& w) {
    std::lock_guard<std::mutex> lock(state_mu_);
    win_ = w;
}

std::optional<std::string> Listener::last_key() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return last_key_;
}

void Listener::set_last_key(const std::optional<std::string>& k) {
    std::lock_guard<std::mutex> lock(state_mu_);
    last_key_ = k;
}

void Listener::note_handled(const std::optional<std::string>& key) {
    if (!key) return;
    std::lock_guard<std::mutex> lock(state_mu_);
    if (!handled_keys_.emplace(*key, Text()).second) return;
    handled_order_.push_back(*key);
    while (handled_order_.size() > HANDLED_KEYS_CAP) {
        handled_keys_.erase(handled_order_.front());
        handled_order_.pop_front();
    }
}

void Listener::note_handled(const std::optional<std::string>& key, const Element& item) {
    if (key) return note_handled(key);
    std::lock_guard<std::mutex> lock(state_mu_);
    handled_keyless_.push_back(item);
    if (handled_keyless_.size() > HANDLED_KEYLESS_CAP) handled_keyless_.pop_front();
}

void Listener::note_read(const std::optional<std::string>& key, const Reading& r) {
    if (!key) return;
    note_handled(key);
    Text signature = reading_signature(r);
    std::lock_guard<std::mutex> lock(state_mu_);
    auto it = handled_keys_.find(*key);
    if (it != handled_keys_.end()) it->second.swap(signature);
}

bool Listener::handled_before(const std::optional<std::string>& key) const {
    if (!key) return false;
    std::lock_guard<std::mutex> lock(state_mu_);
    return handled_keys_.count(*key) > 0;
}

bool Listener::handled_before(const std::optional<std::string>& key, const Element& item) const {
    if (key) return handled_before(key);
    std::vector<Element> known;   // compared outside the lock: each comparison asks UI Automation
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        if (boundary_elem_) known.push_back(*boundary_elem_);
        known.insert(known.end(), handled_keyless_.rbegin(), handled_keyless_.rend());
    }
    return std::any_of(known.begin(), known.end(), [&](const Element& e) { return same_item(e, item); });
}

bool Listener::recognised(const std::optional<std::string>& key, const Element& item) const {
    if (!key) return handled_before(key, item);
    Text signature;
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        auto it = handled_keys_.find(*key);
        if (it == handled_keys_.end()) return last_key_ && *last_key_ == *key;
        signature = it->second;
    }
    if (signature.empty()) return true;
    // The client may give a new item the element (and key) of an old one: read it again. An item
    // that cannot be read now is taken for the one handled, rather than delivered twice.
    const Text now = reading_signature(read_item(item));
    return now.empty() || now == signature;
}

// ---------------------------------------------------------------- binding and settling

void Listener::bind_window_or_raise() {
    const Text title = this->title();
    host::Object found = host::call_method(driver, "find_chat_subwindow", {title}, {{"timeout_sec", 1.5}});
    auto w = host::element_of(found);
    // Only the chat's own window: the lookup answers with a window whose name merely contains the
    // title ("Dev Ops" for "Dev") when the chat's own is not open, and that is another chat.
    if (w && !core::driver::is_own_chat_window(*w, title)) w.reset();
    if (!w) {
        const Text message = Text(u"未找到已打开的子窗口：") + host::str_repr(title) +
                             u"（Class=mmui::ChatSingleWindow）。请先手动弹出该聊天子窗。";
        host::throw_runtime_error(message);
    }
    set_win(w);
    try {
        deskkit::lock_window_width(*w, static_cast<int>(constant_int("TARGET_WIN_WIDTH", TARGET_WIN_WIDTH)));
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    logger().info("[%s] 监听成功（need_nickname=%s, auto_save_image=%s, auto_save_file=%s)",
                  {title, need_nickname.load(), auto_save_image, auto_save_file});
}

void settle_in_front(Handle hwnd) {
    try {
        if (platform::backend().windows().foreground_window() == hwnd) return;
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    deskkit::bring_to_front(hwnd, true);
    const long long tries = constant_int("OPEN_STABILIZE_TRY", OPEN_STABILIZE_TRY);
    for (long long i = 0; i < tries; ++i) {
        host::interruptible_sleep(0.04);
        if (deskkit::window_rect_big_enough(hwnd, 360, 240)) break;
    }
}

void Listener::bring_front_and_stabilize() {
    const auto w = win();
    if (!w) return;
    const Handle hwnd = deskkit::get_hwnd_from_ctrl(*w);
    if (hwnd == 0) return;
    // The front belongs to whoever holds the screen (re-entrant: the probe and the save hold it).
    InterruptibleLockGuard gate(send_gate::SEND_GATE());
    settle_in_front(hwnd);
}

// ---------------------------------------------------------------- the thread body

void Listener::PassState::note(const std::optional<std::string>& key, const Element& item) {
    if (key) keys.insert(*key);
    else keyless.push_back(item);
}

bool Listener::PassState::has(const std::optional<std::string>& key, const Element& item) const {
    if (key) return keys.count(*key) > 0;
    return std::any_of(keyless.begin(), keyless.end(), [&](const Element& e) { return same_item(e, item); });
}

void Listener::sleep_poll() {
    // A plain sleep of the poll interval (not a wait on the stop event), cut short only when the
    // interpreter exits. An interval the host's time.sleep refuses ends the thread with its error,
    // rather than passes that follow each other without a pause (or never come again).
    const double p = poll;
    if (std::isnan(p)) throw std::invalid_argument("Invalid value NaN (not a number)");
    if (p < 0) throw std::invalid_argument("sleep length must be non-negative");
    if (p * 1e9 >= 9223372036854775808.0) throw std::overflow_error("timestamp too large to convert to C _PyTime_t");
    auto& clock = platform::backend().clock();
    const double end = clock.now() + p;
    double left = p;
    while (left > 0 && !exiting()) {
        host::interruptible_sleep(std::min(left, 0.05));
        left = end - clock.now();
    }
}

void Listener::signal_started() {
    {
        std::lock_guard<std::mutex> lock(life_mu_);
        started_ = true;
    }
    life_cv_.notify_all();
}

bool Listener::wait_started(double timeout) {
    std::unique_lock<std::mutex> lock(life_mu_);
    return life_cv_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return started_; });
}

void Listener::follow(std::shared_ptr<Listener> previous) {
    std::lock_guard<std::mutex> lock(life_mu_);
    previous_ = std::move(previous);
}

void Listener::take_starting_point() {
    const auto newest = convo_seek::get_last_message_item(win());
    if (!newest) {
        std::lock_guard<std::mutex> lock(state_mu_);
        last_key_.reset();
        has_starting_point_ = true;   // none: every item that shows up is new
        return;
    }
    // The items present now are never delivered; the newest few are remembered with what they
    // read as, so that a recalled boundary item does not turn them into new messages.
    const auto key = boundary_key(newest);
    set_last_key(key);
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        boundary_elem_ = newest;
        has_starting_point_ = true;
    }
    note_read(key, read_item(*newest));
    auto cur = convo_seek::get_prev_message_item(newest);
    for (int i = 0; cur && i < START_SEED_ITEMS; ++i) {
        const auto k = boundary_key(cur);
        if (k) note_read(k, read_item(*cur));
        else note_handled(k, *cur);
        cur = convo_seek::get_prev_message_item(cur);
    }
}

// Goes on where the replaced listener of the same window left off, once its last pass is over:
// each message is then delivered by exactly one of the two. False when there is none to follow.
bool Listener::take_over_from_previous() {
    std::shared_ptr<Listener> prev;
    {
        std::lock_guard<std::mutex> lock(life_mu_);
        prev.swap(previous_);
    }
    if (!prev) return false;
    const auto mine = win(), theirs = prev->win();
    if (!mine || !theirs || !same_item(*mine, *theirs)) return false;
    {
        std::lock_guard<std::mutex> lock(prev->state_mu_);
        if (!prev->has_starting_point_) return false;
    }
    // Its boundary stands for it until then: the starter need not wait for the hand-over.
    signal_started();
    // A callback of its pass may take a while, but not forever: past the bound, this one goes on
    // from where that one stands.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_evt.is_set() && !exiting() && std::chrono::steady_clock::now() < end) {
        std::unique_lock<std::mutex> lock(prev->life_mu_);
        if (prev->life_cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return prev->finished_; })) break;
    }
    std::optional<std::string> last;
    std::optional<Element> elem;
    std::deque<Element> keyless;
    std::deque<std::string> order;
    std::map<std::string, Text> keys;
    {
        std::lock_guard<std::mutex> lock(prev->state_mu_);
        last = prev->last_key_;
        elem = prev->boundary_elem_;
        keyless = prev->handled_keyless_;
        order = prev->handled_order_;
        keys = prev->handled_keys_;
    }
    std::vector<SentEntry> sent = prev->recent_sent();
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        last_key_.swap(last);
        boundary_elem_.swap(elem);
        handled_keyless_.swap(keyless);
        handled_order_.swap(order);
        handled_keys_.swap(keys);
        has_starting_point_ = true;
    }
    {
        // Replies made through the replaced listener still come back as echoes here.
        PlainLockGuard held(rs_lock);
        for (auto& e : sent) e.id = next_entry_id_++;
        sent.insert(sent.end(), recent_.begin(), recent_.end());
        recent_.swap(sent);
    }
    return true;
}

void Listener::run() {
    BodyCount counted;
    struct Ended {
        Listener& self;
        ~Ended() {
            {
                std::lock_guard<std::mutex> lock(self.life_mu_);
                self.started_ = true;
                self.finished_ = true;
                self.previous_.reset();
            }
            self.life_cv_.notify_all();
        }
    } ended{*this};
    platform::UiaThreadScope uia_scope;
    step_bind_window();
    host::interruptible_sleep(0.15);
    const host::Object reply_fn = step_make_reply();
    if (!take_over_from_previous()) {
        take_starting_point();
        signal_started();
    }
    while (!stop_evt.is_set() && !exiting()) {
        if (!one_pass(reply_fn)) return;
    }
}

bool Listener::one_pass(const host::Object& reply_fn) {
    const auto w = win();
    if (!deskkit::is_alive(w)) return false;
    const auto newest = convo_seek::get_last_message_item(w);
    if (!newest) {
        sleep_poll();
        return true;
    }
    const auto newest_key = boundary_key(newest);
    const auto start = last_key();
    // An item met on the way back ends the walk when it is one handled before and still reads
    // as it did: an item that took over a remembered key is new, and so is every item below it
    // up to the first one recognised.
    auto at_boundary = [&](const Element& item, const std::optional<std::string>& key) { return recognised(key, item); };
    if ((newest_key && start && *newest_key == *start) || (!newest_key && at_boundary(*newest, newest_key))) {
        sleep_poll();
        return true;
    }

    std::vector<Element> fresh;   // newest first
    std::optional<Element> cur = newest;
    int steps = 0;
    while (cur) {
        if (++steps > WALK_LIMIT) break;
        const auto key = steps == 1 ? newest_key : boundary_key(cur);
        if (at_boundary(*cur, key)) break;
        fresh.push_back(*cur);
        cur = convo_seek::get_prev_message_item(cur);
    }
    std::optional<std::string> candidate = newest_key ? newest_key : start;
    std::optional<Element> candidate_elem = newest;
    if (!fresh.empty()) {
        const Handle hwnd = deskkit::get_hwnd_from_ctrl(*w);
        PassState pass;
        for (std::size_t i = fresh.size(); i-- > 0;) {
            const Element& item = fresh[i];
            const Reading r = read_item(item);
            const auto key = boundary_key(item);
            note_read(key, r);
            if (step_is_self_echo(hwnd, r)) {
                const long long scan = constant_int("BACKFILL_AFTER_REPLY_MAX_SCAN", BACKFILL_AFTER_REPLY_MAX_SCAN);
                const auto backfill = step_collect_backfill(item, start, scan);
                for (auto b = backfill.rbegin(); b != backfill.rend(); ++b) {
                    const auto kb = boundary_key(*b);
                    // handled earlier in this pass or in an earlier one
                    if (pass.has(kb, *b) || handled_before(kb, *b)) continue;
                    const Reading rb = read_item(*b);
                    note_read(kb, rb);
                    deliver(*b, rb, kb, "backfill_after_reply", pass, reply_fn);
                }
                note_handled(key, item);   // the echo is never delivered later either
                if (key) {
                    // The newer items wait for the next pass, with the boundary on the echo.
                    candidate = key;
                    candidate_elem = item;
                    break;
                }
                pass.note(key, item);
                continue;   // an echo without a key: the newer items of this pass go on
            }
            const char* tag = nullptr;
            if (fresh.size() > 1 && key) {
                const auto first = boundary_key(fresh.front());
                if (first && *first != *key) tag = "backfill";
            }
            deliver(item, r, key, tag, pass, reply_fn);
        }
    }
    if (candidate) set_last_key(candidate);
    note_handled(candidate);
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        boundary_elem_ = candidate_elem;
    }
    sleep_poll();
    return true;
}

}  // namespace pellix::core::inbox_watch
