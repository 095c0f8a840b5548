// The clock modes and the focus-changed handlers.
#include <atomic>
#include <chrono>
#include <thread>

#include "sim_fixture.h"

namespace simtest {

using ClockTest = SimTest;

TEST_F(ClockTest, VirtualTimeMovesOnlyWithTheDriver) {
    S().clock().use_virtual();
    double t0 = S().clock().now();
    std::vector<double> fired;
    S().clock().schedule(0.5, [&] { fired.push_back(S().clock().now() - t0); });
    S().clock().schedule(0.2, [&] { fired.push_back(S().clock().now() - t0); });
    B().clock().sleep(1.0);   // the driving thread's sleep runs due reactions in time order
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_NEAR(fired[0], 0.2, 1e-9);
    EXPECT_NEAR(fired[1], 0.5, 1e-9);
    EXPECT_NEAR(S().clock().now() - t0, 1.0, 1e-9);

    // another thread's sleep waits until the driver moves time past its end
    std::atomic<bool> woke{false};
    std::thread other([&] {
        B().clock().sleep(2.0);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    S().clock().advance(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    S().clock().advance(1.5);
    other.join();
    EXPECT_TRUE(woke.load());
}

TEST_F(ClockTest, RealModeSpeedAndTimedReactions) {
    S().clock().set_speed(50);
    double t0 = B().clock().now();
    std::atomic<bool> fired{false};
    S().clock().schedule(1.0, [&] { fired = true; });   // run by the client thread
    EXPECT_TRUE(S().wait_for([&] { return fired.load(); }, 5.0));
    EXPECT_GE(B().clock().now() - t0, 1.0);
}

TEST_F(ClockTest, WaitForAdvancesVirtualTime) {
    S().clock().use_virtual();
    double t0 = S().clock().now();
    EXPECT_FALSE(S().wait_for([] { return false; }, 4.0));
    EXPECT_NEAR(S().clock().now() - t0, 4.0, 1e-6);
}

namespace {
struct Recorder : FocusHandler {
    std::atomic<int> calls{0};
    std::string thread;
    void on_focus_changed(const Element&) override {
        thread = thread_label();
        ++calls;
    }
};
}  // namespace

TEST_F(ClockTest, FocusHandlersRunOnTheEventThread) {
    auto h = std::make_shared<Recorder>();
    auto& uia = B().uia();
    B().com().co_initialize(Apartment::SingleThreaded);
    uia.add_focus_changed_handler(h);
    auto w = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    S().set_foreground(w->handle);
    EXPECT_TRUE(S().wait_for([&] { return h->calls.load() >= 1; }, 5.0));
    EXPECT_EQ(h->thread, "events");
    uia.remove_focus_changed_handler(h);
    int before = h->calls.load();
    S().set_foreground(S().client().foreign_window()->handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(h->calls.load(), before);
    auto log = S().handler_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].apartment, "sta");
    EXPECT_EQ(log[0].thread, log[1].thread);
}

TEST_F(ClockTest, HandlersSeeOnlyChangesAfterTheirRegistration) {
    auto w = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    S().set_foreground(w->handle);   // before any registration
    auto h = std::make_shared<Recorder>();
    B().uia().add_focus_changed_handler(h);
    auto probe = std::make_shared<Recorder>();   // registered last: its first call marks the drain
    B().uia().add_focus_changed_handler(probe);
    S().set_foreground(S().client().foreign_window()->handle);
    EXPECT_TRUE(S().wait_for([&] { return probe->calls.load() >= 1; }, 5.0));
    EXPECT_EQ(h->calls.load(), 1);
}

TEST_F(ClockTest, EventOperationKnobs) {
    S().set_event_op("RemoveAllEventHandlers", false, std::nullopt);
    S().set_event_op("AddFocusChangedEventHandler", std::nullopt, true);
    EXPECT_FALSE(B().uia().supports("RemoveAllEventHandlers"));
    EXPECT_TRUE(B().uia().supports("RemoveFocusChangedEventHandler"));
    EXPECT_THROW(B().uia().add_focus_changed_handler(std::make_shared<Recorder>()), PlatformError);
    EXPECT_THROW(B().uia().remove_all_event_handlers(), PlatformError);
}

TEST_F(ClockTest, EventsSupportedKnob) {
    S().set_knob("events_supported", JVal(JList{JVal("AddFocusChangedEventHandler")}));
    EXPECT_TRUE(B().uia().supports("AddFocusChangedEventHandler"));
    EXPECT_FALSE(B().uia().supports("RemoveAllEventHandlers"));
    EXPECT_FALSE(B().uia().supports("RemoveFocusChangedEventHandler"));
    S().reset("none");
    EXPECT_TRUE(B().uia().supports("RemoveAllEventHandlers"));
}

// One change of the keyboard focus is one event, also when set_focus brings another window forward.
TEST_F(ClockTest, SetFocusIntoAnotherWindowIsOneFocusChange) {
    auto a = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    NodeSpec spec;
    spec.control_type = u"EditControl";
    auto target = S().add_node(a->root, spec);
    S().set_foreground(S().client().foreign_window()->handle);
    auto h = std::make_shared<Recorder>();
    B().uia().add_focus_changed_handler(h);
    B().uia().set_focus(S().element(target));
    auto probe = std::make_shared<Recorder>();   // registered last: its first call marks the drain
    B().uia().add_focus_changed_handler(probe);
    S().set_foreground(S().client().foreign_window()->handle);
    ASSERT_TRUE(S().wait_for([&] { return probe->calls.load() >= 1; }, 5.0));
    EXPECT_EQ(h->calls.load(), 2);   // into the edit, back to the editor
}

// In virtual mode only the driving thread moves time: another thread's send to a hung window waits
// for the driver instead of advancing the clock under it.
TEST_F(ClockTest, HungSendOnAnotherThreadWaitsForVirtualTime) {
    auto w = S().add_window(WindowSpec{});
    S().set_window_hung(w, true);
    S().clock().use_virtual();
    double t0 = S().clock().now();
    std::atomic<bool> done{false};
    std::thread other([&] {
        B().windows().send_message_timeout(w->handle, 0x0201, 0, MsgArg::of(0), 0, 2000);
        done = true;
    });
    double driven = 0;
    while (!done.load() && driven < 60) {
        S().clock().advance(0.5);
        driven += 0.5;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    EXPECT_GE(driven, 2.0);
    EXPECT_NEAR(S().clock().now() - t0, driven, 1e-9);
}

}  // namespace simtest
