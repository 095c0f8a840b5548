// The core's re-entrant lock: re-entry by its owner, exclusion of other threads until released as
// often as taken, bounded waits, and refusal of a release by a non-owner.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/copytray.h"
#include "core/send_gate.h"
#include "core/send_gate_lock.h"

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
