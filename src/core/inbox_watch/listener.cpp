// The listener thread: construction, binding of its pop-out, the bring-to-front settle, what the
// listener has handled (its boundary, the keys and elements of handled items), its starting point
// and the thread body. The passes are in pass.cpp, the hand-over to a successor in handover.cpp.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <new>
#include <stdexcept>
#include <utility>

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

}  // namespace

bool interpreter_exiting() { return exiting(); }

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
    cb_takes_reply = callback_arguments(on_message) == 3;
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
    visit(deliver_after_);
}

void Listener::clear_held() {
    // Only a listener that nothing reaches is cleared: its thread is not running (a running
    // thread holds its listener), so no other thread reads these fields meanwhile.
    host::Object dropped[7];
    std::swap(dropped[0], on_message);
    std::swap(dropped[1], save_base_dir);
    std::swap(dropped[2], file_ready_tries);
    std::swap(dropped[3], file_ready_interval);
    std::swap(dropped[4], driver);
    std::lock_guard<std::mutex> lock(state_mu_);
    std::swap(dropped[5], resolver_);
    std::swap(dropped[6], deliver_after_);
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
    boundary_name_.reset();
    boundary_content_.reset();
}

// ---------------------------------------------------------------- what the listener has handled

void Listener::note_handled_locked(const std::string& key, std::optional<MessageContent> content) {
    auto [it, added] = handled_keys_.emplace(key, std::nullopt);
    if (content) it->second = std::move(content);
    if (!added) return;
    handled_order_.push_back(key);
    while (handled_order_.size() > HANDLED_KEYS_CAP) {
        handled_keys_.erase(handled_order_.front());
        handled_order_.pop_front();
    }
}

void Listener::note_keyless_locked(const Element& item) {
    handled_keyless_.push_back(item);
    if (handled_keyless_.size() > HANDLED_KEYLESS_CAP) handled_keyless_.pop_front();
}

bool Listener::commit(const Element& item, const std::optional<std::string>& key, const std::optional<Reading>& r,
                      bool advance, Handled how, const PassState& pass) {
    const std::optional<MessageContent> content = r ? content_of(*r) : std::nullopt;   // host text operations
    std::lock_guard<std::mutex> lock(state_mu_);
    // Tested under the lock a successor takes the state under: what is committed here is in it.
    if (handed_over_ || (how != Handled::Echo && stop_evt.is_set())) return false;
    if (key)
        note_handled_locked(*key, content);
    else
        note_keyless_locked(item);
    if (advance) {
        if (key) {
            last_key_ = key;
            boundary_name_.reset();
        }
        boundary_elem_ = item;
        boundary_content_ = content;
        if (how != Handled::InPlace && counts_in_run(content)) {
            note_run_locked(content);
            // It stands at this item now; one that content cannot tell, only with what the list's
            // first item says (not read: not known until the pass's end says it).
            if (pass.first || !run_.told_by_position()) run_.stood = Stood{pass.at, pass.first.value_or(std::nullopt)};
        }
    }
    if (how == Handled::Echo) echo_held_.clear();   // used up by the echo now handled
    return true;
}

bool Listener::commit_boundary(const std::optional<std::string>& key, const std::optional<Element>& elem,
                               const std::optional<MessageContent>& content, std::optional<Stood> stood) {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (handed_over_ || stop_evt.is_set()) return false;
    if (key) {
        if (last_key_ != key) {
            boundary_name_.reset();
            note_run_locked(content);   // not handled one by one (committed above when it was)
        }
        last_key_ = key;
        note_handled_locked(*key, content);
    }
    boundary_elem_ = elem;
    boundary_content_ = content;
    if (stood) run_.stood = std::move(stood);
    return true;
}

void Listener::start_from(Place place) {
    std::lock_guard<std::mutex> lock(state_mu_);
    if (start_fixed_)
        start_from_ = Place(further(start_from_, place));
    else
        start_from_ = std::move(place);
}

bool Listener::fix_start() {
    // A listener of the chat that reads it beside this one has read on past any place the chat's
    // reader handed over when it took the chat: this one starts from the chat as it is now.
    const auto others = co_readers();
    const bool beside = std::any_of(others.begin(), others.end(),
                                    [](const std::shared_ptr<Listener>& l) { return l->ran_ && !l->own_reading_ended(); });
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        if (!beside && start_from_.known()) {
            start_fixed_ = true;
            return true;
        }
    }
    std::optional<Place> now;
    try {
        if (const auto w = find_own_window()) now = newest_place(*w);
    } catch (...) {
        host::rethrow_if_interrupt();
    }
    if (!now) {
        logger().warning("[%s] 未能读取会话窗口，批量监听从 start_listen 时最新的消息开始", {title()});
        return false;
    }
    std::lock_guard<std::mutex> lock(state_mu_);
    start_from_ = std::move(*now);
    start_fixed_ = true;
    return true;
}

bool Listener::start_is_fixed() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return start_fixed_;
}

Place Listener::take_start_from() {
    std::lock_guard<std::mutex> lock(state_mu_);
    return std::exchange(start_from_, Place());
}

bool Listener::told_by_position() const {
    std::lock_guard<std::mutex> lock(state_mu_);
    return run_.told_by_position();
}

void Listener::note_run_locked(const std::optional<MessageContent>& content) {
    if (counts_in_run(content)) extend_place(run_, *content, WALK_LIMIT);
}

void Listener::deliver_after(host::Object done) {
    {
        host::GilHold gil;   // held references change with the GIL only (see visit_held)
        std::lock_guard<std::mutex> lock(state_mu_);
        std::swap(deliver_after_, done);
    }
}

bool Listener::earlier_delivered() {
    host::Object done;
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        done = deliver_after_;
    }
    if (done.is_none()) return true;
    // In slices, so that a stop is seen between them.
    while (!stop_requested())
        if (host::call_method(done, "wait", {0.05}).truthy()) {
            host::Object dropped;
            {
                host::GilHold gil;
                std::lock_guard<std::mutex> lock(state_mu_);
                std::swap(deliver_after_, dropped);
            }
            return true;
        }
    return false;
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
    std::optional<MessageContent> said;
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        auto it = handled_keys_.find(*key);
        if (it == handled_keys_.end()) return last_key_ && *last_key_ == *key;
        said = it->second;
    }
    if (!said) return true;
    // The client may give a new item the element (and key) of an old one: read it again, whole. An
    // item that cannot be read now is taken for the one handled, rather than delivered twice.
    const auto now = content_of(read_item(item));
    return !now || *now == *said;
}

// ---------------------------------------------------------------- binding and settling

std::optional<Element> Listener::find_own_window() {
    const Text title = this->title();
    host::Object found = host::call_method(driver, "find_chat_subwindow", {title}, {{"timeout_sec", 1.5}});
    auto w = host::element_of(found);
    // Only the chat's own window: the lookup answers with a window whose name merely contains the
    // title ("Dev Ops" for "Dev") when the chat's own is not open, and that is another chat.
    if (w && !core::driver::is_own_chat_window(*w, title)) w.reset();
    return w;
}

void Listener::bind_window_or_raise() {
    const Text title = this->title();
    const auto w = look_up_own_window();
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

void Listener::run() {
    ran_ = true;
    BodyCount counted;
    struct Ended {
        Listener& self;
        ~Ended() {
            {
                std::lock_guard<std::mutex> lock(self.life_mu_);
                self.started_ = true;
                self.finished_ = true;
            }
            self.life_cv_.notify_all();
        }
    } ended{*this};
    platform::UiaThreadScope uia_scope;
    try {
        step_bind_window();
    } catch (...) {
        // The chat's window is not open (or could not be bound): the listener ends, with a line.
        host::rethrow_if_interrupt();
        if (!exiting()) logger().exception("[%s] 未能绑定聊天子窗口，监听结束：%s", {title(), host::exception_value()});
        return;
    }
    if (const auto w = win()) expect_echoes_in(deskkit::get_hwnd_from_ctrl(*w));
    host::interruptible_sleep(0.15);
    const host::Object reply_fn = step_make_reply();
    switch (take_over_from_previous()) {
        case TakeOver::Abandoned: return;
        case TakeOver::Fresh:
            // Beside a listener of the chat that runs: after what it has read, unless its start
            // was fixed before (it goes on from there).
            if (!start_is_fixed() && start_beside()) {
                signal_started();
                break;
            }
            [[fallthrough]];
        case TakeOver::Resumed:
            // When the list cannot be read now, the first pass that reads it takes the start, and
            // the starter waits (bounded) until then.
            if (attempt([&] {
                    const auto w = win();
                    if (!w) return PassOutcome::WindowGone;
                    take_first_start(*w);
                    return PassOutcome::Went;
                }) == PassOutcome::Went)
                signal_started();
            break;
        case TakeOver::Taken: break;
    }
    poll_until_stopped(reply_fn);
}

}  // namespace pellix::core::inbox_watch
