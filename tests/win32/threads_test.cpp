// Waiting for a thread of the library to be gone from the system: the thread held while it ran, so
// that the wait never waits for another thread the system gave its id to once it had ended.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/portable/native_threads.h"

namespace {

namespace pl = pellix::platform;

// Thread ids are given again only after many others: the stand-in system (wine) hands out freed
// ids once a few hundred are free, oldest first.
constexpr int kTries = 3000;

struct Parked {
    HANDLE thread = nullptr;
    DWORD id = 0;
};

struct ThreadArg {
    HANDLE wait_on = nullptr;   // the event the thread waits for before it ends; none: it ends at once
};

DWORD WINAPI run(void* p) {
    auto* arg = static_cast<ThreadArg*>(p);
    if (arg->wait_on) WaitForSingleObject(arg->wait_on, INFINITE);
    return 0;
}

// A thread that runs until `release` is set.
Parked start_parked(ThreadArg& arg, HANDLE release) {
    arg.wait_on = release;
    Parked p;
    p.thread = CreateThread(nullptr, 0, &run, &arg, 0, &p.id);
    return p;
}

void end(Parked& p, HANDLE release) {
    SetEvent(release);
    WaitForSingleObject(p.thread, INFINITE);
    CloseHandle(p.thread);   // the last handle: the id is free to be given again
    p.thread = nullptr;
}

// Threads started one after another, each ending at once, until one is given `id`; that one is
// left running until `release` is set and returned (with `arg`, which must outlive it). None after
// kTries threads. `seen`, when given, receives whether a thread was given the id `watch` meanwhile.
Parked thread_given(DWORD id, ThreadArg& arg, HANDLE release, DWORD watch = 0, bool* seen = nullptr) {
    for (int i = 0; i < kTries; ++i) {
        Parked p;
        arg.wait_on = nullptr;
        p.thread = CreateThread(nullptr, 0, &run, &arg, CREATE_SUSPENDED, &p.id);
        if (!p.thread) break;
        if (seen && p.id == watch) *seen = true;
        if (p.id == id) {
            arg.wait_on = release;
            ResumeThread(p.thread);
            return p;
        }
        ResumeThread(p.thread);
        WaitForSingleObject(p.thread, INFINITE);
        CloseHandle(p.thread);
    }
    return {};
}

struct Event {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(h); }
};

TEST(Win32Threads, AThreadHeldWhileItRanIsWaitedForItselfNeverForTheThreadGivenItsIdSince) {
    // Without a hold, the system gives an ended thread's id to a later thread: a wait by that id
    // would wait for the later one, which runs on.
    Event release_a, release_b;
    ThreadArg arg_a, arg_b;
    Parked a = start_parked(arg_a, release_a.h);
    ASSERT_NE(a.thread, nullptr);
    end(a, release_a.h);
    Parked later = thread_given(a.id, arg_b, release_b.h);
    ASSERT_NE(later.thread, nullptr) << "the system gave id " << a.id << " to none of " << kTries << " threads";
    pl::NativeThreadWatch taken_late(a.id);
    EXPECT_TRUE(taken_late.holds());
    EXPECT_FALSE(taken_late.wait_gone(0.2));   // a hold taken after the end holds the later thread
    end(later, release_b.h);

    // Held while it ran: its id goes to no later thread while held, though the id of a thread that
    // ended after it does, and the wait sees the thread itself end.
    Event release_c, release_d, release_e;
    ThreadArg arg_c, arg_d, arg_e;
    Parked c = start_parked(arg_c, release_c.h);
    Parked d = start_parked(arg_d, release_d.h);
    ASSERT_NE(c.thread, nullptr);
    ASSERT_NE(d.thread, nullptr);
    pl::NativeThreadWatch held(c.id);
    ASSERT_TRUE(held.holds());
    end(c, release_c.h);
    end(d, release_d.h);
    bool c_given = false;
    Parked given_d = thread_given(d.id, arg_e, release_e.h, c.id, &c_given);
    ASSERT_NE(given_d.thread, nullptr) << "the system gave id " << d.id << " to none of " << kTries << " threads";
    end(given_d, release_e.h);
    EXPECT_FALSE(c_given) << "id " << c.id << " went to another thread while held";
    EXPECT_TRUE(held.wait_gone(5.0));
}

TEST(Win32Threads, AHoldMovesWithItsThreadAndNoThreadIsNoHold) {
    EXPECT_FALSE(pl::NativeThreadWatch(0).holds());
    EXPECT_TRUE(pl::NativeThreadWatch(0).wait_gone(0));
    Event release;
    ThreadArg arg;
    Parked mine = start_parked(arg, release.h);
    pl::NativeThreadWatch held(mine.id);
    pl::NativeThreadWatch moved(std::move(held));
    EXPECT_TRUE(moved.holds());
    EXPECT_FALSE(held.holds());
    EXPECT_FALSE(moved.wait_gone(0));
    end(mine, release.h);
    EXPECT_TRUE(moved.wait_gone(5.0));
}

}  // namespace
