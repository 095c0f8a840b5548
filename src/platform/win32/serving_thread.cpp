#include "platform/win32/serving_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <string>
#include <system_error>

#include "platform/win32/hresult_errors.h"

#include <objbase.h>

namespace pellix::platform::win32 {

namespace {

struct Job {
    const std::function<void()>* call = nullptr;
    std::function<void()> owned;   // a call whose caller may stop waiting for it (run_within)
    std::exception_ptr error;
    bool done = false;
};

// An auto-reset event, closed with its owner.
class WakeEvent {
public:
    WakeEvent() : h_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!h_) throw_win32("CreateEventW", ::GetLastError());
    }
    ~WakeEvent() { ::CloseHandle(h_); }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    HANDLE get() const { return h_; }
    void set() const { ::SetEvent(h_); }

private:
    HANDLE h_;
};

}  // namespace

struct ServingThread::State {
    explicit State(bool mta) : enter_mta(mta) {}

    const bool enter_mta;
    WakeEvent wake;

    std::mutex mu;   // guards what follows; never held while a call runs or messages are pumped
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> jobs;
    bool running = false;   // a job taken from the queue has not ended yet
    DWORD id = 0;
    bool entered = false;   // the thread is up (or failed to come up: start_error)
    std::exception_ptr start_error;
    bool quit = false;      // stop() asked: end once the queue is empty
    bool closed = false;    // the thread takes no more jobs
    bool ended = false;     // the thread has cleaned up and is about to return
};

namespace {

void pump_messages() {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
}

void serve(const std::shared_ptr<ServingThread::State>& s) {
    HRESULT entered = S_OK;
    if (s->enter_mta) entered = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MSG m;
    ::PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);   // the thread's message queue, now
    {
        std::lock_guard<std::mutex> lock(s->mu);
        s->id = ::GetCurrentThreadId();
        s->entered = true;
        if (FAILED(entered)) {
            try {
                throw_hresult("CoInitializeEx", entered);
            } catch (...) {
                s->start_error = std::current_exception();
            }
            s->closed = s->ended = true;
        }
    }
    s->changed.notify_all();
    if (FAILED(entered)) return;

    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard<std::mutex> lock(s->mu);
            if (!s->jobs.empty()) {
                job = s->jobs.front();
                s->jobs.pop_front();
                s->running = true;
            } else if (s->quit) {
                s->closed = true;
                break;
            }
        }
        if (job) {
            try {
                (*job->call)();
            } catch (...) {
                job->error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(s->mu);
                job->done = true;
                s->running = false;
            }
            s->changed.notify_all();
            pump_messages();
            continue;
        }
        // Messages sent to the thread's windows by other threads and programs are answered here.
        HANDLE wake = s->wake.get();
        ::MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        pump_messages();
    }
    if (s->enter_mta) ::CoUninitialize();
    {
        std::lock_guard<std::mutex> lock(s->mu);
        s->ended = true;
    }
    s->changed.notify_all();
}

}  // namespace

ServingThread::ServingThread(bool enter_mta) : enter_mta_(enter_mta) {}

ServingThread::~ServingThread() { stop(); }

std::shared_ptr<ServingThread::State> ServingThread::started() {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_) return state_;
    auto s = std::make_shared<State>(enter_mta_);
    std::thread t;
    try {
        t = std::thread([s] { serve(s); });
    } catch (const std::system_error& e) {
        throw PlatformError("CreateThread", e.code().value(), std::string("no thread of the backend's own: ") + e.what());
    }
    {
        std::unique_lock<std::mutex> l(s->mu);
        s->changed.wait(l, [&] { return s->entered; });
    }
    if (s->start_error) {
        t.join();
        std::rethrow_exception(s->start_error);
    }
    thread_ = std::move(t);
    state_ = s;
    return s;
}

void ServingThread::run(const std::function<void()>& call) {
    for (;;) {
        std::shared_ptr<State> s = started();
        if (s->id == ::GetCurrentThreadId()) {
            call();
            return;
        }
        auto job = std::make_shared<Job>();
        job->call = &call;
        {
            std::lock_guard<std::mutex> lock(s->mu);
            // A thread that is ending takes nothing more: started() gives its successor once the
            // stop() under way has finished.
            if (s->closed) continue;
            s->jobs.push_back(job);
        }
        s->wake.set();
        {
            std::unique_lock<std::mutex> l(s->mu);
            s->changed.wait(l, [&] { return job->done; });
        }
        if (job->error) std::rethrow_exception(job->error);
        return;
    }
}

bool ServingThread::run_within(const std::function<void()>& call, unsigned long wait_ms) {
    for (;;) {
        std::shared_ptr<State> s = started();
        if (s->id == ::GetCurrentThreadId()) {
            call();
            return true;
        }
        auto job = std::make_shared<Job>();
        job->owned = call;
        job->call = &job->owned;
        {
            std::lock_guard<std::mutex> lock(s->mu);
            if (s->closed) continue;
            if (s->running || !s->jobs.empty()) return false;
            s->jobs.push_back(job);
        }
        s->wake.set();
        bool done = false;
        {
            std::unique_lock<std::mutex> l(s->mu);
            done = s->changed.wait_for(l, std::chrono::milliseconds(wait_ms), [&] { return job->done; });
        }
        if (!done) return false;
        if (job->error) std::rethrow_exception(job->error);
        return true;
    }
}

void ServingThread::stop(unsigned long wait_ms) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!state_) return;
    std::shared_ptr<State> s = std::move(state_);
    {
        std::lock_guard<std::mutex> l(s->mu);
        s->quit = true;
    }
    s->wake.set();
    if (s->id == ::GetCurrentThreadId()) {   // asked from inside a call: it ends after that call
        thread_.detach();
        return;
    }
    bool ended = false;
    {
        std::unique_lock<std::mutex> l(s->mu);
        ended = s->changed.wait_for(l, std::chrono::milliseconds(wait_ms), [&] { return s->ended; });
    }
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();   // it still holds its state and ends on its own
    }
}

DWORD ServingThread::thread_id() const {
    std::lock_guard<std::mutex> lock(mu_);
    return state_ ? state_->id : 0;
}

}  // namespace pellix::platform::win32
