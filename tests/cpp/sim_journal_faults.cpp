// The call journal, generic faults and node faults.
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/sim/call.h"
#include "sim_fixture.h"

namespace simtest {

using JournalTest = SimTest;

TEST_F(JournalTest, InputRecordsAreJournaledByteForByte) {
    std::vector<InputRecord> recs = {unicode_record(0xD83D, true), key_record(0x0D, false), mouse_record(MOUSEEVENTF_LEFTDOWN_, -5, 7)};
    EXPECT_EQ(B().input().send_input(recs), 3u);
    auto rs = S().journal().query(op_query("send_input"));
    ASSERT_EQ(rs.size(), 1u);
    const auto& list = std::get<JList>(rs[0].args.at(0).v);
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& b = std::get<JBytes>(list[i].v).data;
        ASSERT_EQ(b.size(), 40u);
        EXPECT_EQ(std::memcmp(b.data(), recs[i].data(), 40), 0);
    }
    EXPECT_EQ(rs[0].iface, "input");
    EXPECT_EQ(rs[0].result.as_int(), 3);
}

TEST_F(JournalTest, ThreadsElementsAndQueries) {
    auto w = S().add_window(WindowSpec{});
    auto mark = S().journal().mark();
    B().uia().name(el(w->root));
    std::thread([&] { B().windows().is_window(w->handle); }).join();
    JournalQuery since_mark;
    since_mark.since = mark;
    auto rs = S().journal().query(since_mark);
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_NE(rs[0].thread, rs[1].thread);
    EXPECT_LT(rs[0].seq, rs[1].seq);
    const auto& je = std::get<JElem>(rs[0].args[0].v);
    EXPECT_EQ(je.serial, w->root->serial);
    EXPECT_EQ(je.runtime_id, (std::vector<std::int32_t>{42, static_cast<std::int32_t>(w->handle)}));
    JournalQuery by_element;
    by_element.serial = w->root->serial;
    EXPECT_EQ(S().journal().count(by_element), 1u);
    JournalQuery by_window;
    by_window.window = w->handle;
    EXPECT_EQ(S().journal().count(by_window), 1u);
    JournalQuery uia;
    uia.iface = std::string("uia");
    EXPECT_EQ(S().journal().count(uia), 1u);
}

TEST_F(JournalTest, ErrorsAreRecordedBeforeTheyPass) {
    auto w = S().add_window(WindowSpec{});
    Element e = el(w->root);
    S().close_window(w);
    EXPECT_THROW(B().uia().class_name(e), ElementGone);
    auto rs = S().journal().query(op_query("class_name"));
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].error, std::string("ElementGone"));
}

TEST_F(JournalTest, FaultNthTimesAndResult) {
    FaultSpec f;
    f.op = "post_message";
    f.nth = 2;
    f.times = 2;
    f.result = JVal(false);
    auto fault = S().faults().add(f);
    auto w = S().add_window(WindowSpec{});
    auto& win = B().windows();
    std::vector<bool> got;
    for (int i = 0; i < 5; ++i) got.push_back(win.post_message(w->handle, 0x100, 0, 0));
    EXPECT_EQ(got, (std::vector<bool>{true, false, false, true, true}));
    EXPECT_EQ(fault->hits(), 2);
}

struct ErrorCase {
    FaultError error;
    const char* cls;
};

class FaultErrors : public SimTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FaultErrors, ThrowTheRequestedClass) {
    FaultSpec f;
    f.op = "children";
    f.error = GetParam().error;
    S().faults().add(f);
    try {
        B().uia().children(B().uia().desktop_root());
        FAIL() << "no exception";
    } catch (const PlatformError& e) {
        EXPECT_EQ(error_class(e), GetParam().cls);
    }
    EXPECT_NO_THROW(B().uia().children(B().uia().desktop_root()));   // times = 1
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultErrors,
                         ::testing::Values(ErrorCase{FaultError::Platform, "PlatformError"},
                                           ErrorCase{FaultError::Gone, "ElementGone"},
                                           ErrorCase{FaultError::Timeout, "CallTimedOut"}),
                         [](const auto& info) { return std::string(info.param.cls); });

TEST_F(JournalTest, FaultPredicateSeesArguments) {
    // only SendInput calls holding VK_RETURN fail
    FaultSpec f;
    f.op = "send_input";
    f.times = std::nullopt;
    f.result = JVal(0);
    f.when = [](const JList& args) {
        for (const auto& r : std::get<JList>(args[0].v)) {
            const auto& b = std::get<JBytes>(r.v).data;
            if (b[0] == 1 && b[8] == 0x0D) return true;
        }
        return false;
    };
    S().faults().add(f);
    EXPECT_EQ(B().input().send_input(press(0x41)), 2u);
    EXPECT_EQ(B().input().send_input(press(0x0D)), 0u);
    EXPECT_EQ(B().input().send_input(press(0x0D)), 0u);
}

TEST_F(JournalTest, FaultDelayUsesTheClock) {
    S().clock().use_virtual();
    FaultSpec f;
    f.op = "foreground_window";
    f.delay = 3.0;
    S().faults().add(f);
    double t0 = S().clock().now();
    B().windows().foreground_window();
    EXPECT_NEAR(S().clock().now() - t0, 3.0, 1e-9);
}

TEST_F(JournalTest, PropertyFaultsOnTheNthRead) {
    auto w = S().add_window(WindowSpec{});
    {
        auto lk = S().lock();
        PropFault pf;
        pf.nth = 2;
        pf.times = 1;
        pf.error = FaultError::Platform;
        w->root->prop_faults["Name"] = pf;
    }
    Element e = el(w->root);
    EXPECT_NO_THROW(B().uia().name(e));
    EXPECT_THROW(B().uia().name(e), PlatformError);
    EXPECT_NO_THROW(B().uia().name(e));
    EXPECT_NO_THROW(B().uia().class_name(e));
}

TEST_F(JournalTest, VanishAfterReads) {
    auto w = S().add_window(WindowSpec{});
    NodeSpec s;
    s.control_type = u"TextControl";
    auto n = S().add_node(w->root, s);
    {
        auto lk = S().lock();
        n->vanish_after = 2;
    }
    Element e = el(n);
    B().uia().name(e);
    B().uia().class_name(e);
    EXPECT_THROW(B().uia().name(e), ElementGone);
    EXPECT_FALSE(B().uia().exists(e));
}

TEST_F(JournalTest, ChildrenFaultAndRuntimeIdVariants) {
    auto w = S().add_window(WindowSpec{});
    {
        auto lk = S().lock();
        w->root->children_fault = true;
        w->root->children_fault_left = 1;
        w->root->rid_custom = std::vector<std::int32_t>{1, -1};
        w->root->rid_prop_mode = 1;
    }
    Element e = el(w->root);
    EXPECT_THROW(B().uia().children(e), PlatformError);
    EXPECT_NO_THROW(B().uia().children(e));
    EXPECT_EQ(B().uia().runtime_id(e), (std::vector<std::int32_t>{1, -1}));
    EXPECT_FALSE(B().uia().runtime_id_property(e).has_value());
    {
        auto lk = S().lock();
        w->root->rid_unreadable = true;
    }
    EXPECT_THROW(B().uia().runtime_id(e), ElementGone);
}

TEST_F(JournalTest, FocusKnob) {
    auto w = S().add_window(WindowSpec{});
    NodeSpec s;
    s.control_type = u"EditControl";
    s.patterns = {PatternKind::Value};
    auto a = S().add_node(w->root, s);
    S().set_foreground(w->handle);
    {
        auto lk = S().lock();
        a->focus_knob = "raise";
    }
    EXPECT_THROW(B().uia().set_focus(el(a)), PlatformError);
    {
        auto lk = S().lock();
        a->focus_knob = "ignore";
    }
    B().uia().set_focus(el(a));
    EXPECT_NE(S().focus(), a);
    {
        auto lk = S().lock();
        a->focus_knob = "ok";
    }
    B().uia().set_focus(el(a));
    EXPECT_EQ(S().focus(), a);
}

// A predicate that raises (an interrupted call) still leaves the call's record, with the error.
TEST_F(JournalTest, RaisingPredicateIsJournaled) {
    FaultSpec f;
    f.op = "foreground_window";
    f.when = [](const JList&) -> bool { throw std::runtime_error("interrupted"); };
    S().faults().add(f);
    auto mark = S().journal().mark();
    EXPECT_THROW(B().windows().foreground_window(), std::runtime_error);
    JournalQuery q;
    q.since = mark;
    auto recs = S().journal().query(q);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].op, "foreground_window");
    EXPECT_TRUE(recs[0].error.has_value());
}

}  // namespace simtest
