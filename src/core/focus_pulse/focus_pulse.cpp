#include "core/focus_pulse/focus_pulse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "host/errors.h"
#include "host/exception_text.h"
#include "host/log.h"
#include "host/threads.h"
#include "platform/backend.h"
#include "platform/portable/fork_hooks.h"

namespace pellix::core::focus_pulse {

namespace {

const char* const kAdd = "AddFocusChangedEventHandler";
const char* const kRemoveAll = "RemoveAllEventHandlers";
const char* const kRemoveOne = "RemoveFocusChangedEventHandler";

// How long interpreter exit waits for pulse threads to leave C++; only a platform call that hangs
// can make it wait that long.
constexpr double kExitWaitSec = 10.0;

const host::Logger& logger() {
    static const host::Logger* l = new host::Logger(LOGGER_NAME);   // used until process exit
    return *l;
}

// One add or remove at a time among all pulses of the process and their threads: a thread that
// found no other handler registered removes with RemoveAllEventHandlers before anyone can add
// one, and an old thread's clean-up cannot interleave with a newer thread's registration.
std::mutex& registration_mutex() {
    static std::mutex* m = new std::mutex();   // used until process exit
    return *m;
}

// One step of the waits below: short enough to notice a finished thread at once, long enough
// in real time for that thread to run while the simulated clock's virtual time moves.
constexpr double kWaitStepSec = 0.005;

// One pulse thread. The flags are atomics so that the thread's exit notice, which runs holding
// the GIL, never waits for a C++ lock.
struct Run {
    std::atomic<bool> stop{false};
    std::atomic<bool> retry{false};
    std::atomic<bool> registered{false};
    std::atomic<bool> started{false};         // the body began (on `thread`)
    std::thread::id thread;                   // set before `started`
    std::atomic<bool> launch_failed{false};   // starting the thread raised
    std::atomic<bool> done{false};            // the body returned, clean-up included
    std::mutex done_mu;
    std::condition_variable done_cv;
    std::atomic<bool> left{false};            // the thread has left C++
    // The handler handed to UI Automation; kept here while it may be registered. Only the
    // thread itself touches it.
    std::shared_ptr<platform::FocusHandler> handler;

    void finish() {
        {
            std::lock_guard<std::mutex> g(done_mu);
            done = true;
        }
        done_cv.notify_all();
    }

    // Waits for the end of the body at most `timeout` seconds of the platform clock. Each step
    // also sleeps on the platform clock, so that under the simulated clock's virtual mode the
    // thread's own sleep ends too.
    bool wait_done(double timeout) {
        platform::Clock& clock = platform::backend().clock();
        const double deadline = clock.now() + timeout;
        const auto step = std::chrono::duration<double>(kWaitStepSec);
        for (;;) {
            {
                std::unique_lock<std::mutex> l(done_mu);
                if (done_cv.wait_for(l, step, [&] { return done.load(); })) return true;
            }
            const double remaining = deadline - clock.now();
            if (remaining <= 0) return done;
            clock.sleep(std::min(kWaitStepSec, remaining));
        }
    }
};

// Waits until every run has left C++ (or never started), at most `timeout` seconds.
bool wait_left(const std::vector<std::shared_ptr<Run>>& runs, double timeout) {
    auto all_left = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const std::shared_ptr<Run>& r) {
            return r->left || (r->launch_failed && !r->started);
        });
    };
    platform::Clock& clock = platform::backend().clock();
    const double deadline = clock.now() + timeout;
    while (!all_left()) {
        // The exit notice is set holding the GIL and so takes no lock: poll it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double remaining = deadline - clock.now();
        if (remaining <= 0) return all_left();
        clock.sleep(std::min(kWaitStepSec, remaining));
    }
    return true;
}

}  // namespace

struct UIAEventPulse::State : std::enable_shared_from_this<UIAEventPulse::State> {
    explicit State(bool debug_on);
    ~State();

    const bool debug;
    int exit_hook = 0;

    std::mutex lock;   // serialises start() and stop()

    mutable std::mutex mu;   // guards the fields below; never held across a platform call
    std::shared_ptr<Run> current;   // the pulse thread started last, until stop() lets it go
    bool active = false;            // the current thread's registration succeeded
    std::vector<std::shared_ptr<Run>> runs;   // threads that may still be inside C++
    bool closing = false;           // interpreter exit: start nothing more

    bool is_current(const Run& r) const {
        std::lock_guard<std::mutex> g(mu);
        return current.get() == &r;
    }

    void log(const std::vector<std::u16string>& parts) const {
        if (!debug) return;
        try {
            std::u16string line;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i) line += u' ';
                line += parts[i];
            }
            logger().debug("%s", {host::Value(std::move(line))});
        } catch (...) {
            host::rethrow_if_interrupt();   // a failing logger never fails the pulse
        }
    }

    void log_text(const char* text) const {
        if (!debug) return;
        log({std::u16string(text, text + std::char_traits<char>::length(text))});
    }

    // Inside a catch block: "<op> FAIL:" and the error's representation.
    void log_failure(const char* op) const {
        if (!debug) return;
        try {
            std::string head = std::string(op) + " FAIL:";
            log({std::u16string(head.begin(), head.end()),
                 host::exception_repr(std::current_exception())});
        } catch (...) {
            host::rethrow_if_interrupt();
        }
    }

    void start();
    void stop();
    bool is_active() const;
    void shutdown();
    void forget_other_threads();   // in a fork child

    void run(const std::shared_ptr<Run>& r);
    bool register_handler(Run& r);
    void unregister_handler(Run& r);
    void try_register(Run& r);
};

// ---------------------------------------------------------------- fork

namespace {

// Every pulse's state, for the handlers around fork(): a state leaves it in its destructor, so
// that none goes while a fork holds it.
struct PulseStates {
    std::mutex mu;
    std::vector<UIAEventPulse::State*> all;
};

void pulses_before_fork();
void pulses_in_parent();
void pulses_in_child();

PulseStates& pulse_states() {
    static PulseStates* s = [] {
        platform::at_fork(&pulses_before_fork, &pulses_in_parent, &pulses_in_child);
        return new PulseStates();   // never destroyed: used until the process ends
    }();
    return *s;
}

// Each state's `mu` is held for a few instructions only; the other locks may be held across a
// wait (for the GIL, for a platform call) and are renewed in the child instead.
void pulses_before_fork() {
    pulse_states().mu.lock();
    for (auto* s : pulse_states().all) s->mu.lock();
}
void pulses_in_parent() {
    for (auto* s : pulse_states().all) s->mu.unlock();
    pulse_states().mu.unlock();
}
void pulses_in_child() {
    new (&registration_mutex()) std::mutex();   // a parent's thread may have held it (a platform call)
    for (auto* s : pulse_states().all) s->forget_other_threads();
    pulse_states().mu.unlock();
}

}  // namespace

UIAEventPulse::State::State(bool debug_on) : debug(debug_on) {
    std::lock_guard<std::mutex> g(pulse_states().mu);
    pulse_states().all.push_back(this);
}

UIAEventPulse::State::~State() {
    host::remove_exit_hook(exit_hook);
    std::lock_guard<std::mutex> g(pulse_states().mu);
    auto& all = pulse_states().all;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// The child of fork() has only the forking thread: the pulse threads of the parent are not there,
// so the exit hook must not wait for them, and a start() starts a thread of the child's own.
// `mu` is held (taken before the fork).
void UIAEventPulse::State::forget_other_threads() {
    new (&lock) std::mutex();
    const std::thread::id me = std::this_thread::get_id();
    auto gone = [me](const std::shared_ptr<Run>& r) { return !(r->started && r->thread == me); };
    for (const auto& r : runs) {
        if (!gone(r)) continue;
        new (&r->done_mu) std::mutex();
        new (&r->done_cv) std::condition_variable();
        r->stop = true;
        r->done = true;
        r->left = true;
    }
    runs.erase(std::remove_if(runs.begin(), runs.end(), gone), runs.end());
    if (current && gone(current)) {
        current.reset();
        active = false;
    }
    mu.unlock();
}

namespace {

class PulseHandler : public platform::FocusHandler {
public:
    explicit PulseHandler(std::weak_ptr<const UIAEventPulse::State> state) : state_(std::move(state)) {}

    void on_focus_changed(const platform::Element&) override;

private:
    std::weak_ptr<const UIAEventPulse::State> state_;
};

}  // namespace

void PulseHandler::on_focus_changed(const platform::Element&) {
    // Only debug mode touches the host (and so the GIL); otherwise the handler does nothing.
    std::shared_ptr<const UIAEventPulse::State> state = state_.lock();
    if (!state || !state->debug) return;
    try {
        state->log_text("FocusChanged event");
    } catch (...) {
        host::rethrow_if_forced_unwind();
    }
}

// ---------------------------------------------------------------- registration

bool UIAEventPulse::State::register_handler(Run& r) {
    platform::Uia& uia = platform::backend().uia();
    std::lock_guard<std::mutex> g(registration_mutex());
    r.handler = std::make_shared<PulseHandler>(weak_from_this());
    if (!uia.supports(kAdd)) {
        log_text("AddFocusChangedEventHandler not offered by the UI Automation binding");
        return false;
    }
    try {
        uia.add_focus_changed_handler(r.handler);
    } catch (...) {
        host::rethrow_if_interrupt();   // ends the thread, clean-up included
        log_failure(kAdd);
        return false;
    }
    log_text("AddFocusChangedEventHandler OK");
    return true;
}

namespace {

// Whether a handler other than the thread's own is registered; when that cannot be told, as if
// one were, so that nobody else's handler is removed.
bool others_registered(platform::Uia& uia, const Run& r) {
    try {
        return uia.has_other_event_handlers(r.handler);
    } catch (...) {
        host::rethrow_if_interrupt();
        return true;
    }
}

}  // namespace

void UIAEventPulse::State::unregister_handler(Run& r) {
    platform::Uia& uia = platform::backend().uia();
    std::lock_guard<std::mutex> g(registration_mutex());
    // RemoveAllEventHandlers also removes what another pulse, or a newer thread of this one,
    // registered: it serves only the current thread, and only while no other handler is
    // registered; otherwise a thread removes its own handler alone.
    if (is_current(r) && uia.supports(kRemoveAll) && !others_registered(uia, r)) {
        bool removed = false;
        try {
            uia.remove_all_event_handlers();
            removed = true;
        } catch (...) {
            host::rethrow_if_interrupt();
            log_failure(kRemoveAll);
        }
        if (removed) {
            log_text("RemoveAllEventHandlers OK");
            r.handler.reset();
            return;
        }
    }
    if (r.handler && uia.supports(kRemoveOne)) {
        bool removed = false;
        try {
            uia.remove_focus_changed_handler(r.handler);
            removed = true;
        } catch (...) {
            host::rethrow_if_interrupt();
            log_failure(kRemoveOne);
        }
        if (removed) log_text("RemoveFocusChangedEventHandler OK");
    }
    r.handler.reset();
}

void UIAEventPulse::State::try_register(Run& r) {
    const bool ok = register_handler(r);
    r.registered = ok;
    std::lock_guard<std::mutex> g(mu);
    // A thread that was let go leaves the pulse's state to the current one.
    if (current.get() == &r) active = ok;
}

// ---------------------------------------------------------------- the thread body

void UIAEventPulse::State::run(const std::shared_ptr<Run>& r) {
    r->thread = std::this_thread::get_id();
    r->started = true;
    platform::Backend& be = platform::backend();
    // Ordinary errors of the steps below are absorbed; an interruption of the host ends the
    // thread, after the same clean-up, and the host reports it as for any thread.
    std::exception_ptr escaped;
    auto keep_interrupt = [&escaped] {
        host::rethrow_if_forced_unwind();
        if (!escaped && host::is_interrupt(std::current_exception())) {
            escaped = std::current_exception();
        }
    };

    bool in_apartment = false;
    try {
        // S_OK or S_FALSE must be balanced by CoUninitialize; a failed entry must not be.
        in_apartment = be.com().co_initialize(platform::Apartment::SingleThreaded) >= 0;
    } catch (...) {
        keep_interrupt();
    }

    if (!escaped) {
        try {
            try_register(*r);
            platform::Clock& clock = be.clock();
            while (!r->stop) {
                clock.sleep(STOP_POLL_SEC);
                if (r->stop) break;
                if (r->retry.exchange(false) && !r->registered) try_register(*r);
            }
        } catch (...) {
            host::rethrow_if_forced_unwind();
            escaped = std::current_exception();
        }
    }

    try {
        unregister_handler(*r);
    } catch (...) {
        keep_interrupt();
    }
    if (in_apartment) {
        try {
            be.com().co_uninitialize();
        } catch (...) {
            keep_interrupt();
        }
    }
    {
        std::lock_guard<std::mutex> g(mu);
        if (current == r) active = false;
    }
    r->finish();
    if (escaped) std::rethrow_exception(escaped);
}

// ---------------------------------------------------------------- start, stop, state

void UIAEventPulse::State::start() {
    std::lock_guard<std::mutex> serial(lock);
    std::shared_ptr<Run> r;
    {
        std::lock_guard<std::mutex> g(mu);
        if (closing) return;
        if (current && !current->done && !current->stop) {
            // Alive and not registered (failed, or still trying): one more attempt on that
            // thread rather than another sleeping thread.
            if (!active) current->retry = true;
            return;
        }
        runs.erase(std::remove_if(runs.begin(), runs.end(),
                                  [](const std::shared_ptr<Run>& x) {
                                      return x->left || (x->launch_failed && !x->started);
                                  }),
                   runs.end());
        r = std::make_shared<Run>();
        current = r;
        active = false;
        runs.push_back(r);
    }
    try {
        std::shared_ptr<State> self = shared_from_this();
        host::start_named_thread(
            THREAD_NAME, [self, r] { self->run(r); }, [r] { r->left = true; });
    } catch (...) {
        // The thread may not exist; should it run after all, it ends at once.
        r->stop = true;
        r->launch_failed = true;
        {
            std::lock_guard<std::mutex> g(mu);
            if (current == r) {
                current.reset();
                active = false;
            }
        }
        throw;
    }
}

void UIAEventPulse::State::stop() {
    std::unique_lock<std::mutex> serial(lock);
    std::shared_ptr<Run> t;
    {
        std::lock_guard<std::mutex> g(mu);
        t = current;
        if (!t) {
            active = false;
            return;
        }
    }
    t->stop = true;
    serial.unlock();

    try {
        t->wait_done(STOP_WAIT_SEC);
    } catch (...) {
    }

    serial.lock();
    std::lock_guard<std::mutex> g(mu);
    // A start() that ran while this stop() waited owns the pulse now; leave its thread alone.
    if (current == t) {
        current.reset();
        active = false;
    }
}

bool UIAEventPulse::State::is_active() const {
    std::lock_guard<std::mutex> g(mu);
    return current && !current->done && active;
}

void UIAEventPulse::State::shutdown() {
    std::vector<std::shared_ptr<Run>> pending;
    {
        std::lock_guard<std::mutex> g(mu);
        closing = true;
        for (const auto& r : runs) r->stop = true;
        pending = runs;
    }
    try {
        wait_left(pending, kExitWaitSec);
    } catch (...) {
    }
    std::lock_guard<std::mutex> g(mu);
    current.reset();
    active = false;
}

// ---------------------------------------------------------------- public face

UIAEventPulse::UIAEventPulse(bool debug) : state_(std::make_shared<State>(debug)) {
    // Interpreter exit with a live thread: stop it and wait until it has left C++, before
    // finalisation could abort it while it takes the GIL back.
    std::weak_ptr<State> weak = state_;
    state_->exit_hook = host::add_exit_hook([weak] {
        if (std::shared_ptr<State> s = weak.lock()) s->shutdown();
    });
}

// Running threads share the state and end at stop() or at interpreter exit.
UIAEventPulse::~UIAEventPulse() = default;

bool UIAEventPulse::is_active() const { return state_->is_active(); }
void UIAEventPulse::start() { state_->start(); }
void UIAEventPulse::stop() { state_->stop(); }
bool UIAEventPulse::debug() const { return state_->debug; }

bool UIAEventPulse::active_flag() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->active;
}

void UIAEventPulse::log(const std::vector<std::u16string>& parts) const { state_->log(parts); }

namespace {
// The shared instance, published once; never destroyed (used until the process ends).
std::atomic<std::shared_ptr<UIAEventPulse>*> g_shared_pulse{nullptr};
}  // namespace

std::shared_ptr<UIAEventPulse> shared_pulse() {
    if (auto* published = g_shared_pulse.load(std::memory_order_acquire)) return *published;
    // Built outside any lock or static guard: the construction may take the GIL (to register
    // the exit hook), and a thread that holds the GIL may ask for the pulse at the same moment.
    // Should two threads build one each, the first published wins and the other is dropped.
    auto* fresh = new std::shared_ptr<UIAEventPulse>(std::make_shared<UIAEventPulse>(false));
    std::shared_ptr<UIAEventPulse>* expected = nullptr;
    if (g_shared_pulse.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *expected;
}

}  // namespace pellix::core::focus_pulse
