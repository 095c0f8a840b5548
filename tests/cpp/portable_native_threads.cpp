// A thread held while it runs, and the wait for it to be gone from the system (Linux: its task
// listed with the start time it had when it was taken hold of).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/portable/native_threads.h"

namespace {

using pellix::platform::NativeThreadWatch;

TEST(NativeThreadWatch, HoldsARunningThreadUntilItIsGoneAndNothingElse) {
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::atomic<long> tid{0};
    std::thread t([&] {
        tid = static_cast<long>(syscall(SYS_gettid));
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return go; });
    });
    while (tid == 0) std::this_thread::yield();
    NativeThreadWatch held(static_cast<std::uint64_t>(tid.load()));
    ASSERT_TRUE(held.holds());
    EXPECT_FALSE(held.wait_gone(0));
    {
        std::lock_guard<std::mutex> lock(mu);
        go = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_TRUE(held.wait_gone(5.0));

    NativeThreadWatch none(static_cast<std::uint64_t>(tid.load()));   // taken after the end
    EXPECT_FALSE(none.holds());
    EXPECT_TRUE(none.wait_gone(5.0));
    NativeThreadWatch self(static_cast<std::uint64_t>(syscall(SYS_gettid)));
    EXPECT_TRUE(self.holds());
    NativeThreadWatch moved(std::move(self));
    EXPECT_TRUE(moved.holds() && !self.holds());
    EXPECT_FALSE(moved.wait_gone(0));   // the calling thread runs on
}

}  // namespace
