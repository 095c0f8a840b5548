// The focus-changed COM object, the registrations of a client and the HRESULT mapping, exercised
// without a UI Automation client (which wine lacks): the sink is called directly, and the client's
// event calls are a fake, as UI Automation would call and take them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/hresult_errors.h"
#include "platform/win32/uia_focus_registry.h"
#include "platform/win32/uia_focus_sink.h"
#include "support/standin_session.h"

#include <objbase.h>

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

// The client's event calls as UI Automation takes them: it keeps the registered sinks and calls
// them on a focus change; each call is noted with its thread and whether that thread had entered
// the multi-threaded apartment itself.
class FakeEvents : public w::FocusRegistry::Calls {
public:
    struct Call {
        std::string op;
        IUIAutomationFocusChangedEventHandler* sink;
        DWORD thread;
        bool in_mta;
    };

    HRESULT add(IUIAutomationFocusChangedEventHandler* sink) override {
        if (FAILED(fail_add)) return fail_add;
        std::lock_guard<std::mutex> lock(m_);
        note("add", sink);
        sinks_.push_back(w::ComPtr<IUIAutomationFocusChangedEventHandler>::share(sink));
        return S_OK;
    }
    HRESULT remove(IUIAutomationFocusChangedEventHandler* sink) override {
        std::lock_guard<std::mutex> lock(m_);
        note("remove", sink);
        sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.get() == sink; }),
                     sinks_.end());
        return S_OK;
    }
    HRESULT remove_all() override {
        std::lock_guard<std::mutex> lock(m_);
        note("remove_all", nullptr);
        sinks_.clear();
        return S_OK;
    }
    void focus_changed() {
        std::vector<w::ComPtr<IUIAutomationFocusChangedEventHandler>> now;
        {
            std::lock_guard<std::mutex> lock(m_);
            now = sinks_;
        }
        for (auto& s : now) s->HandleFocusChangedEvent(nullptr);
    }
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }

    HRESULT fail_add = S_OK;

private:
    void note(const char* op, IUIAutomationFocusChangedEventHandler* sink) {
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        const bool mta = SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA &&
                         qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
        calls_.push_back(Call{op, sink, ::GetCurrentThreadId(), mta});
    }

    std::mutex m_;
    std::vector<w::ComPtr<IUIAutomationFocusChangedEventHandler>> sinks_;
    std::vector<Call> calls_;
};

class Counter : public pl::FocusHandler {
public:
    void on_focus_changed(const pl::Element&) override { ++calls; }
    std::atomic<int> calls{0};
};

// Two pulses' handlers: removing one leaves the other registered and hearing focus changes; only
// then is no other handler left. A failed add registers nothing.
TEST(Win32FocusRegistry, RemovingOneHandlerLeavesTheOtherHearingFocusChanges) {
    w::FocusRegistry registry;
    FakeEvents ui;
    auto a = std::make_shared<Counter>(), b = std::make_shared<Counter>();
    registry.add(ui, a);
    registry.add(ui, b);
    ui.focus_changed();
    EXPECT_TRUE(registry.has_others(a));
    EXPECT_TRUE(registry.has_others(b));

    registry.remove(ui, a);
    EXPECT_FALSE(registry.has_others(b));
    EXPECT_TRUE(registry.has_others(a));
    ui.focus_changed();
    EXPECT_EQ(a->calls.load(), 1);
    EXPECT_EQ(b->calls.load(), 2);
    registry.remove(ui, a);   // already gone: UI Automation is not asked again
    EXPECT_EQ(ui.calls().size(), 3u);

    ui.fail_add = E_FAIL;
    try {
        registry.add(ui, a);
        ADD_FAILURE() << "a failed add was reported as success";
    } catch (const pl::PlatformError& e) {
        EXPECT_EQ(e.op(), "AddFocusChangedEventHandler");
    }
    EXPECT_FALSE(registry.has_others(b));

    registry.remove_all(ui);
    ui.focus_changed();
    EXPECT_EQ(b->calls.load(), 2);
    EXPECT_FALSE(registry.has_others(nullptr));
}

// "A client should not use multiple threads to add or remove event handlers": whichever thread
// asks (the caller's, a pulse's STA that pumps no messages, several at once), every call reaches
// UI Automation on the registry's one thread, in the multi-threaded apartment, each handler's add
// before its remove. The thread ends with stop() and a later call starts another.
TEST(Win32FocusRegistry, EveryAddAndRemoveRunsOnOneMtaThreadInOrder) {
    w::FocusRegistry registry;
    FakeEvents ui;
    std::vector<DWORD> callers{::GetCurrentThreadId()};
    std::mutex callers_m;
    auto add_and_remove = [&] {
        {
            std::lock_guard<std::mutex> lock(callers_m);
            callers.push_back(::GetCurrentThreadId());
        }
        auto h = std::make_shared<Counter>();
        registry.add(ui, h);
        registry.remove(ui, h);
    };
    add_and_remove();
    std::thread sta([&] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        add_and_remove();
        ::CoUninitialize();
    });
    sta.join();
    std::vector<std::thread> many;
    for (int i = 0; i < 4; ++i) many.emplace_back(add_and_remove);
    for (auto& t : many) t.join();

    const DWORD serving = registry.thread_id();
    ASSERT_NE(serving, 0u);
    EXPECT_EQ(std::count(callers.begin(), callers.end(), serving), 0);
    const auto calls = ui.calls();
    ASSERT_EQ(calls.size(), 12u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].thread, serving) << calls[i].op;
        EXPECT_TRUE(calls[i].in_mta) << calls[i].op;
        if (calls[i].op == "remove") {
            auto added = std::find_if(calls.begin(), calls.begin() + i,
                                      [&](const FakeEvents::Call& c) { return c.op == "add" && c.sink == calls[i].sink; });
            EXPECT_NE(added, calls.begin() + i) << "a remove came before its add";
        }
    }

    registry.stop();
    EXPECT_EQ(registry.thread_id(), 0u);
    EXPECT_TRUE(wintest::thread_ended(serving));
    registry.remove_all(ui);
    EXPECT_NE(registry.thread_id(), 0u);
    EXPECT_EQ(ui.calls().back().op, "remove_all");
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
