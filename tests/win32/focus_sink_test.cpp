// The focus-changed COM object and the HRESULT mapping, exercised without a UI Automation client
// (which wine lacks): the sink is called directly as UI Automation would call it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/win32/hresult_errors.h"
#include "platform/win32/uia_focus_sink.h"

namespace {

namespace pl = pellix::platform;
namespace w = pellix::platform::win32;

// Counts its calls; the first call can be held until the test lets it finish.
class HeldHandler : public pl::FocusHandler {
public:
    void on_focus_changed(const pl::Element&) override {
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            release.get_future().wait();
            finished = true;
        }
    }
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    std::promise<void> entered;
    std::promise<void> release;
};

TEST(Win32FocusSink, ReferencesBalanceAndTheSinkIsFreeThreaded) {
    auto handler = std::make_shared<HeldHandler>();
    {
        auto sink = w::FocusSink::create(handler);
        ASSERT_TRUE(sink);
        EXPECT_EQ(handler.use_count(), 2);

        for (const IID* iid : {&IID_IUnknown, &IID_IUIAutomationFocusChangedEventHandler, &IID_IMarshal}) {
            void* raw = nullptr;
            ASSERT_EQ(sink->QueryInterface(*iid, &raw), S_OK);
            ASSERT_NE(raw, nullptr);
            static_cast<IUnknown*>(raw)->Release();
        }
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(sink->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
    }
    // Every reference handed out came back: the sink is gone and let go of the handler.
    EXPECT_EQ(handler.use_count(), 1);
}

// Removal semantics: deactivation waits for a call already running, and no call begins after it.
TEST(Win32FocusSink, DeactivateWaitsForARunningCallAndStopsLaterOnes) {
    auto handler = std::make_shared<HeldHandler>();
    auto sink = w::FocusSink::create(handler);

    std::thread event([&] { EXPECT_EQ(sink->HandleFocusChangedEvent(nullptr), S_OK); });
    handler->entered.get_future().wait();

    std::atomic<bool> finished_when_deactivated{false};
    std::thread remover([&] {
        sink->deactivate();
        finished_when_deactivated = handler->finished.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // room for a remover that does not wait
    handler->release.set_value();
    remover.join();
    event.join();
    EXPECT_TRUE(finished_when_deactivated);

    EXPECT_EQ(sink->HandleFocusChangedEvent(nullptr), S_OK);
    EXPECT_EQ(handler->calls.load(), 1);
}

struct HresultCase {
    std::uint32_t hr;
    const char* kind;
};

class Win32HresultMapping : public ::testing::TestWithParam<HresultCase> {};

// A vanished element (whichever way the system says so) and a time-out get their own classes;
// every other failure is a plain PlatformError. All carry the operation and the HRESULT.
TEST_P(Win32HresultMapping, FailureBecomesItsErrorClassWithOpAndCode) {
    const auto& c = GetParam();
    std::string kind;
    try {
        w::check("GetCurrentPropertyValue(Name)", static_cast<HRESULT>(c.hr));
        kind = "none";
    } catch (const pl::ElementGone& e) {
        kind = "ElementGone";
        EXPECT_EQ(e.op(), "GetCurrentPropertyValue(Name)");
        EXPECT_EQ(e.code(), static_cast<std::int64_t>(c.hr));
    } catch (const pl::CallTimedOut& e) {
        kind = "CallTimedOut";
        EXPECT_EQ(e.code(), static_cast<std::int64_t>(c.hr));
    } catch (const pl::PlatformError& e) {
        kind = "PlatformError";
        EXPECT_EQ(e.op(), "GetCurrentPropertyValue(Name)");
        EXPECT_EQ(e.code(), static_cast<std::int64_t>(c.hr));
        EXPECT_NE(std::string(e.what()).find(w::hex32(c.hr)), std::string::npos) << e.what();
    }
    EXPECT_EQ(kind, c.kind);
}

// The runtime id's callers fall back to the RuntimeId property on ElementGone: every failure of
// its read is one, with the operation and the code kept.
TEST_P(Win32HresultMapping, EveryFailureOfARuntimeIdReadIsElementGone) {
    const auto& c = GetParam();
    const bool fails = static_cast<std::int32_t>(c.hr) < 0;
    try {
        const int read = w::unreadable_as_gone([&] {
            w::check("GetRuntimeId", static_cast<HRESULT>(c.hr));
            return 7;
        });
        EXPECT_FALSE(fails);
        EXPECT_EQ(read, 7);
    } catch (const pl::ElementGone& e) {
        EXPECT_TRUE(fails);
        EXPECT_EQ(e.op(), "GetRuntimeId");
        EXPECT_EQ(e.code(), static_cast<std::int64_t>(c.hr));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Win32HresultMapping,
    ::testing::Values(HresultCase{0x00000000u, "none"}, HresultCase{0x00000001u, "none"},   // S_FALSE
                      HresultCase{0x80040201u, "ElementGone"}, HresultCase{0x80131505u, "CallTimedOut"},
                      // a destroyed window or an exited provider
                      HresultCase{0x80070578u, "ElementGone"},    // invalid window handle
                      HresultCase{0x80010108u, "ElementGone"},    // RPC_E_DISCONNECTED
                      HresultCase{0x800706BAu, "ElementGone"},    // RPC server unavailable
                      HresultCase{0x800401FDu, "ElementGone"},    // CO_E_OBJNOTCONNECTED
                      HresultCase{0x80010007u, "ElementGone"},    // RPC_E_SERVER_DIED
                      HresultCase{0x80010012u, "ElementGone"},    // RPC_E_SERVER_DIED_DNE
                      HresultCase{0x80004005u, "PlatformError"},     // E_FAIL
                      HresultCase{0x80040200u, "PlatformError"},     // element not enabled
                      HresultCase{0x80070005u, "PlatformError"}));   // access denied

}  // namespace
