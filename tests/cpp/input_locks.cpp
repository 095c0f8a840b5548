// The core's re-entrant lock: re-entry by its owner, exclusion of other threads until released as
// often as taken, bounded waits, refusal of a release by a non-owner, and service of waiting
// threads in arrival order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/input/copytray.h"
#include "core/input/send_gate.h"
#include "core/input/send_gate_lock.h"

using pellix::core::InterruptibleLockGuard;
using pellix::core::LockGuard;
using pellix::core::ReentrantLock;

namespace {

bool other_thread_can_take(ReentrantLock& lock) {
    return std::async(std::launch::async, [&] {
               bool got = lock.try_acquire();
               if (got) lock.release();
               return got;
           }).get();
}

// Polls until `cond` holds; a state that never comes shows as a hung test, never as a time limit.
template <class Cond>
void wait_until(Cond cond) {
    while (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(InputLocks, OwnerReentersAndOthersWaitForTheLastRelease) {
    ReentrantLock lock;
    lock.acquire();
    ASSERT_TRUE(lock.try_acquire());
    {
        LockGuard g(lock);
        EXPECT_EQ(lock.depth_of_caller(), 3u);
    }
    EXPECT_FALSE(other_thread_can_take(lock));
    lock.release();
    EXPECT_FALSE(other_thread_can_take(lock));
    lock.release();
    EXPECT_FALSE(lock.locked());
    EXPECT_TRUE(other_thread_can_take(lock));
}

TEST(InputLocks, WaiterGetsTheLockWhenItIsFreed) {
    ReentrantLock lock;
    lock.acquire();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        LockGuard g(lock);
        entered = true;
    });
    ASSERT_TRUE(lock.acquire_for(0.0));   // the owner re-enters without waiting
    lock.release();
    EXPECT_TRUE(lock.owned_by_caller());
    EXPECT_FALSE(entered.load());
    lock.release();
    waiter.join();
    EXPECT_TRUE(entered.load());
}

TEST(InputLocks, BoundedWaitGivesUpAndLeavesTheLockAlone) {
    ReentrantLock lock;
    lock.acquire();
    auto got = std::async(std::launch::async, [&] { return lock.acquire_for(0.02); }).get();
    EXPECT_FALSE(got);
    EXPECT_TRUE(lock.owned_by_caller());
    lock.release();
}

TEST(InputLocks, ReleaseByANonOwnerThrows) {
    ReentrantLock lock;
    EXPECT_THROW(lock.release(), std::logic_error);
    lock.acquire();
    auto err = std::async(std::launch::async, [&] {
                   try {
                       lock.release();
                   } catch (const std::logic_error&) {
                       return true;
                   }
                   return false;
               }).get();
    EXPECT_TRUE(err);
    lock.release();
}

TEST(InputLocks, ProcessWideLocksAreSingleDistinctObjects) {
    EXPECT_EQ(&pellix::core::send_gate::SEND_GATE(), &pellix::core::send_gate::SEND_GATE());
    EXPECT_EQ(&pellix::core::copytray::MEDIA_CLIPBOARD_LOCK(),
              &pellix::core::copytray::MEDIA_CLIPBOARD_LOCK());
    EXPECT_NE(static_cast<void*>(&pellix::core::send_gate::SEND_GATE()),
              static_cast<void*>(&pellix::core::copytray::MEDIA_CLIPBOARD_LOCK()));
}

TEST(InputLocks, WaitersAreServedInArrivalOrderAheadOfTheReleasingThread) {
    ReentrantLock lock;
    lock.acquire();
    std::vector<char> order;   // appended by whoever holds the lock
    std::atomic<int> slices{0};
    std::promise<void> go;
    std::thread slicer([&, go_on = go.get_future()] {
        EXPECT_TRUE(lock.acquire_in_slices(0.001, [&] { ++slices; }));
        order.push_back('S');
        go_on.wait();
        lock.release();
    });
    wait_until([&] { return lock.waiting() == 1; });
    std::thread plain([&] {
        LockGuard g(lock);
        order.push_back('P');
    });
    wait_until([&] { return lock.waiting() == 2; });
    // The first waiter goes on slicing its wait after the second arrived, and stays ahead.
    const int seen = slices;
    wait_until([&] { return slices >= seen + 2; });
    lock.release();
    const bool taken_back = lock.try_acquire();
    if (taken_back) lock.release();
    EXPECT_FALSE(taken_back);
    go.set_value();
    slicer.join();
    plain.join();
    EXPECT_EQ(order, (std::vector<char>{'S', 'P'}));
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(InputLocks, AThreadTakingItAgainAndAgainDoesNotStarveAWaiter) {
    ReentrantLock lock;
    lock.acquire();
    std::atomic<bool> done{false};
    int rounds = 0;   // counted under the lock
    std::thread looper([&] {
        while (!done) {
            LockGuard g(lock);
            ++rounds;
        }
    });
    wait_until([&] { return lock.waiting() == 1; });
    int rounds_seen = -1;
    std::thread waiter([&] {
        InterruptibleLockGuard g(lock);
        rounds_seen = rounds;
        done = true;
    });
    wait_until([&] { return lock.waiting() == 2; });
    lock.release();
    waiter.join();
    looper.join();
    // The looper, queued first, had one round; its next request queued behind the waiter.
    EXPECT_EQ(rounds_seen, 1);
}

TEST(InputLocks, WaitersThatGiveUpLeaveTheQueueAndPassOnWhatTheyWereHanded) {
    ReentrantLock lock;
    lock.acquire();
    std::promise<void> checking, released;
    auto interrupted = std::async(std::launch::async, [&, go_on = released.get_future()] {
        bool first = true;
        try {
            lock.acquire_in_slices(0.001, [&] {
                if (!first) return;
                first = false;
                checking.set_value();
                go_on.wait();   // the lock is handed over meanwhile
                throw std::runtime_error("interrupted");
            });
        } catch (const std::runtime_error&) {
            return !lock.owned_by_caller();
        }
        return false;
    });
    checking.get_future().wait();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.acquire_for(0.01); }).get());
    EXPECT_EQ(lock.waiting(), 1u);
    bool served = false;
    std::thread behind([&] {
        LockGuard g(lock);
        served = true;
    });
    wait_until([&] { return lock.waiting() == 2; });
    lock.release();   // to the interrupted waiter, which gives it on to the one behind
    released.set_value();
    EXPECT_TRUE(interrupted.get());
    behind.join();
    EXPECT_TRUE(served);
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(lock.waiting(), 0u);
}

TEST(InputLocks, AWaitersCheckBetweenSlicesMayTakeTheSameLock) {
    // As a signal handler run between slices may: its own wait ends once the outer one is served.
    ReentrantLock lock;
    lock.acquire();
    std::atomic<bool> nested_in{false};
    auto outer = std::async(std::launch::async, [&] {
        bool first = true;
        const bool got = lock.acquire_in_slices(0.001, [&] {
            if (!first) return;
            first = false;
            LockGuard nested(lock);
            nested_in = lock.depth_of_caller() == 2;
        });
        const auto depth = lock.depth_of_caller();
        if (got) lock.release();
        return got && depth == 1;
    });
    wait_until([&] { return lock.waiting() == 2; });
    lock.release();
    EXPECT_TRUE(outer.get());
    EXPECT_TRUE(nested_in);
    EXPECT_FALSE(lock.locked());
}
