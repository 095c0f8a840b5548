// COM apartments, display scale, the clock and the shell.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "support/standin_session.h"

namespace {

using namespace wintest;
namespace pl = pellix::platform;

constexpr std::int32_t kSOk = 0, kSFalse = 1;
constexpr std::int32_t kChangedMode = static_cast<std::int32_t>(0x80010106);   // RPC_E_CHANGED_MODE

template <class F>
void on_fresh_thread(F body) {
    std::thread t(body);
    t.join();
}

TEST(Win32Com, InitialisationResultsAreReturnedAsValues) {
    on_fresh_thread([] {
        auto& com = pl::backend().com();
        EXPECT_FALSE(com.thread_in_apartment());
        EXPECT_EQ(com.co_initialize(pl::Apartment::MultiThreaded), kSOk);
        EXPECT_EQ(com.co_initialize(pl::Apartment::MultiThreaded), kSFalse);
        EXPECT_EQ(com.co_initialize(pl::Apartment::SingleThreaded), kChangedMode);
        EXPECT_TRUE(com.thread_in_apartment());
        com.co_uninitialize();
        com.co_uninitialize();
        EXPECT_FALSE(com.thread_in_apartment());
    });
}

TEST(Win32Com, UiaThreadScopeEntersTheMtaOnlyForAThreadOutsideCom) {
    on_fresh_thread([] {
        auto& com = pl::backend().com();
        {
            pl::UiaThreadScope scope;
            EXPECT_TRUE(com.thread_in_apartment());
            EXPECT_EQ(com.co_initialize(pl::Apartment::SingleThreaded), kChangedMode);   // an MTA
        }
        EXPECT_FALSE(com.thread_in_apartment());
    });
    // A thread in an STA (the pulse's) keeps it, and keeps it after the scope.
    on_fresh_thread([] {
        auto& com = pl::backend().com();
        ASSERT_EQ(com.co_initialize(pl::Apartment::SingleThreaded), kSOk);
        {
            pl::UiaThreadScope scope;
            EXPECT_EQ(com.co_initialize(pl::Apartment::MultiThreaded), kChangedMode);   // an STA
        }
        EXPECT_TRUE(com.thread_in_apartment());
        com.co_uninitialize();
    });
}

TEST(Win32Display, ScreenContextAndWindowDpi) {
    auto& d = pl::backend().display();
    const Handle dc = d.get_dc(0);
    ASSERT_NE(dc, 0u);
    const std::int32_t logpixels = d.device_caps(dc, 88);   // LOGPIXELSX
    EXPECT_GT(logpixels, 0);
    EXPECT_EQ(d.release_dc(0, dc), 1);
    // Looked up at run time: present on the systems that export it, then a real value.
    if (auto dpi = d.dpi_for_window(StandinSession::get().main)) {
        EXPECT_GT(*dpi, 0u);
    }
}

TEST(Win32Clock, MonotonicSleepsAtLeastAsLongAsAskedAndWallClockIsUnixTime) {
    auto& c = pl::backend().clock();
    const double t0 = c.now();
    c.sleep(0.05);
    const double t1 = c.now();
    EXPECT_GE(t1 - t0, 0.05);
    c.sleep(0);
    c.sleep(-1);
    EXPECT_GE(c.now(), t1);
    EXPECT_NEAR(c.wall_now(), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(Win32Process, ShellExecuteOfAMissingFileThrowsWithTheShellsCode) {
    try {
        pl::backend().process().shell_execute(u"C:\\no\\such\\folder\\missing-程序.exe");
        FAIL() << "starting a missing file must fail";
    } catch (const pl::PlatformError& e) {
        EXPECT_EQ(e.op(), "ShellExecuteW");
        EXPECT_GT(e.code(), 0);
        EXPECT_LE(e.code(), 32);
    }
}

}  // namespace
