// COM apartments, display scale, the clock and the shell.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "platform/win32/apartment.h"
#include "platform/win32/win32_api.h"
#include "support/standin_session.h"

#include <objbase.h>

namespace {

using namespace wintest;
namespace pl = pellix::platform;
namespace w = pellix::platform::win32;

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

// The process's MTA stays once kept: a thread that never entered COM is in it implicitly.
TEST(Win32Com, TheKeptProcessMtaHoldsThreadsOutsideCom) {
    w::keep_process_mta();
    w::keep_process_mta();   // once per process; a second call changes nothing
    on_fresh_thread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ::CoUninitialize();
    });
    on_fresh_thread([] {
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        ASSERT_EQ(::CoGetApartmentType(&type, &qualifier), S_OK);
        EXPECT_EQ(type, APTTYPE_MTA);
        EXPECT_EQ(qualifier, APTTYPEQUALIFIER_IMPLICIT_MTA);
        EXPECT_FALSE(pl::backend().com().thread_in_apartment());
    });
}

// A call that needs an apartment the caller is not in runs on a helper thread in it; the caller's
// apartment stays as it was and the call's errors come back unchanged.
TEST(Win32Com, RunInApartmentUsesAThreadOfItsOwn) {
    on_fresh_thread([] {
        auto& com = pl::backend().com();
        ASSERT_EQ(com.co_initialize(pl::Apartment::MultiThreaded), kSOk);
        APTTYPE seen = APTTYPE_MTA;
        DWORD helper = 0;
        w::run_in_apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE, [&] {
            APTTYPEQUALIFIER qualifier{};
            EXPECT_EQ(::CoGetApartmentType(&seen, &qualifier), S_OK);
            helper = ::GetCurrentThreadId();
        });
        EXPECT_TRUE(seen == APTTYPE_STA || seen == APTTYPE_MAINSTA) << seen;
        EXPECT_NE(helper, ::GetCurrentThreadId());
        EXPECT_EQ(com.co_initialize(pl::Apartment::SingleThreaded), kChangedMode);   // still the MTA
        try {
            w::run_in_apartment(COINIT_MULTITHREADED,
                                [] { throw pl::ElementGone("GetRuntimeId", 0x80040201, "gone"); });
            ADD_FAILURE() << "the helper's error was lost";
        } catch (const pl::ElementGone& e) {
            EXPECT_EQ(e.op(), "GetRuntimeId");
        }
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

// ShellExecuteExW is judged by its return value and its error is GetLastError's (hInstApp is
// documented only with SEE_MASK_NOCLOSEPROCESS): a missing file is "file not found" or "path not
// found", and a program that starts is no error (the stand-in, given no log file, ends at once).
TEST(Win32Process, ShellExecuteIsJudgedByItsResultAndReportsTheLastError) {
    auto start_missing = [] {
        try {
            pl::backend().process().shell_execute(u"C:\\no\\such\\folder\\missing-程序.exe");
            ADD_FAILURE() << "starting a missing file must fail";
        } catch (const pl::PlatformError& e) {
            EXPECT_EQ(e.op(), "ShellExecuteExW");
            EXPECT_TRUE(e.code() == ERROR_FILE_NOT_FOUND || e.code() == ERROR_PATH_NOT_FOUND) << e.what();
        }
    };
    start_missing();
    // From a thread in the MTA, as the library's own threads are.
    on_fresh_thread([&] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        start_missing();
        ::CoUninitialize();
    });
    wchar_t self[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring standin(self, n);
    standin = standin.substr(0, standin.find_last_of(L"\\/") + 1) + L"pellix_standin.exe";
    EXPECT_NO_THROW(pl::backend().process().shell_execute(w::text_of(standin.c_str())));
}

}  // namespace
