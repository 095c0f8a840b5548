// The simulated desktop across fork(). Every lock of the desktop is held by its users for a few
// instructions and never while they wait for anything (the GIL included), so the forking thread
// takes them all, in the desktop's lock order, and the child finds the desktop's state whole. The
// child has the forking thread only: the desktop's own threads of the parent are forgotten (never
// joined) and started afresh, and what the parent's other threads held is let go.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/portable/fork_hooks.h"
#include "platform/sim/sim.h"

namespace pellix::platform::simulated {

namespace {

std::atomic<Sim*> forking_desktop{nullptr};

void desktop_before_fork() {
    if (Sim* s = forking_desktop.load()) s->before_fork();
}
void desktop_in_parent() {
    if (Sim* s = forking_desktop.load()) s->after_fork_in_parent();
}
void desktop_in_child() {
    if (Sim* s = forking_desktop.load()) s->after_fork_in_child();
}

// A thread of the parent: its object is dropped without a join (it names no thread of the child).
void forget(std::thread& t) { new (&t) std::thread(); }

}  // namespace

void handle_forks(Sim* desktop) {
    forking_desktop = desktop;
    at_fork(&desktop_before_fork, &desktop_in_parent, &desktop_in_child);
}

// ---------------------------------------------------------------- the parts

void SimClock::before_fork_reactions() { running_.lock(); }
void SimClock::before_fork() { m_.lock(); }
void SimClock::after_fork_in_parent() {
    m_.unlock();
    running_.unlock();
}
void SimClock::after_fork_in_child() {
    new (&cv_) std::condition_variable();   // its waiters are not in the child
    after_fork_in_parent();
}

void Journal::before_fork() {
    m_.lock();
    lock_thread_labels();
}
void Journal::after_fork_in_parent() {
    unlock_thread_labels();
    m_.unlock();
}
void Journal::after_fork_in_child() { after_fork_in_parent(); }

void Faults::before_fork() {
    m_.lock();
    for (const auto& f : faults_) f->m_.lock();
}
void Faults::after_fork_in_parent() {
    for (const auto& f : faults_) f->m_.unlock();
    m_.unlock();
}
void Faults::after_fork_in_child() { after_fork_in_parent(); }

// ---------------------------------------------------------------- the desktop

// The desktop's lock order: the clock's reactions, m_, the clock, the event queue, then the
// journal and the faults (never held while another is taken).
void Sim::before_fork() {
    clock_.before_fork_reactions();
    m_.lock();
    clock_.before_fork();
    ev_m_.lock();
    journal_.before_fork();
    faults_.before_fork();
}

void Sim::after_fork_in_parent() {
    faults_.after_fork_in_parent();
    journal_.after_fork_in_parent();
    ev_m_.unlock();
    m_.unlock();
    clock_.after_fork_in_parent();
}

void Sim::after_fork_in_child() {
    faults_.after_fork_in_child();
    journal_.after_fork_in_child();
    // A handler call under way and the queued events belong to the parent's event thread.
    ev_calling_.reset();
    ev_queue_.clear();
    new (&ev_cv_) std::condition_variable();
    ev_m_.unlock();
    clock_.after_fork_in_child();
    // A recursive mutex knows its owner by the kernel's thread id, which is new in the child: it
    // cannot be unlocked there, only made anew.
    new (&m_) std::recursive_mutex();
    // The clipboard that another thread held open is closed, as when its owner goes.
    if (clip_holder_thread_ && *clip_holder_thread_ != thread_label()) {
        clip_holder_thread_.reset();
        clip_holder_window_ = 0;
        clip_written_ = false;
    }
    // The forking thread may be one of the desktop's own (a handler that forked): it stays.
    const std::thread::id me = std::this_thread::get_id();
    if (client_thread_.get_id() == me || events_thread_.get_id() == me) return;
    forget(client_thread_);
    forget(events_thread_);
    if (!stop_) start_threads();
}

}  // namespace pellix::platform::simulated
