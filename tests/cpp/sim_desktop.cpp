// The generic desktop: tree, identity of elements, windows, foreground policies and messages.
#include <thread>

#include "sim_fixture.h"

namespace simtest {

namespace {
NodeRef add(const NodeRef& p, const char* type, const char* name, Rect r = {}) {
    NodeSpec s;
    s.control_type = u16(type);
    s.name = u16(name);
    s.rect = r;
    return S().add_node(p, s);
}
}  // namespace

using DesktopTest = SimTest;

TEST_F(DesktopTest, DesktopRootListsVisibleWindowsInZOrder) {
    auto a = S().add_window(test_window(u"A", u"a", Rect{0, 0, 100, 100}));
    WindowSpec hidden_window = test_window(u"H", u"h", Rect{0, 0, 100, 100});
    hidden_window.visible = false;
    auto hidden = S().add_window(hidden_window);
    auto b = S().add_window(test_window(u"B", u"b", Rect{0, 0, 100, 100}));
    auto& uia = B().uia();
    auto kids = uia.children(uia.desktop_root());
    ASSERT_EQ(kids.size(), 3u);   // b, a, the foreign editor; the hidden window is left out
    EXPECT_EQ(uia.native_window_handle(kids[0]), b->handle);
    EXPECT_EQ(uia.native_window_handle(kids[1]), a->handle);
    EXPECT_EQ(B().windows().enum_windows().size(), 4u);   // enum_windows includes the hidden one
    EXPECT_EQ(a->handle, Handle(0x000A0020));               // handles from 0x000A0010 in steps of 0x10
    EXPECT_EQ(uia.name(uia.desktop_root()), u16("桌面 1"));
    EXPECT_FALSE(uia.parent(uia.desktop_root()).has_value());
    (void)hidden;
}

TEST_F(DesktopTest, VanishedRebuiltAndRekeyedNodes) {
    auto w = S().add_window(WindowSpec{});
    auto item = add(w->root, "ListItemControl", "x");
    auto& uia = B().uia();
    Element e = el(item);
    auto rid = uia.runtime_id(e);
    EXPECT_EQ(rid, (std::vector<std::int32_t>{42, static_cast<std::int32_t>(w->handle), static_cast<std::int32_t>(item->serial)}));

    S().rekey(item);   // old handles keep working, with a new id
    EXPECT_EQ(uia.name(e), Text(u"x"));
    EXPECT_NE(uia.runtime_id(e), rid);
    auto rekeyed = uia.runtime_id(e);

    NodeRef copy = S().rebuild(item);   // old handle: gone, but its runtime id still answers
    EXPECT_THROW(uia.name(e), ElementGone);
    EXPECT_THROW(uia.children(e), ElementGone);
    EXPECT_THROW(uia.set_focus(e), ElementGone);
    EXPECT_FALSE(uia.exists(e));
    EXPECT_EQ(uia.runtime_id(e), rekeyed);
    EXPECT_EQ(uia.runtime_id(el(copy)), rekeyed);
    EXPECT_FALSE(uia.same_element(e, el(copy)));

    S().vanish(copy);
    EXPECT_THROW(uia.runtime_id(el(copy)), ElementGone);
    EXPECT_THROW(uia.pattern(el(copy), PatternKind::Value), ElementGone);
    EXPECT_TRUE(uia.children(el(w->root)).empty());
}

TEST_F(DesktopTest, ClosedWindowIsDeadEverywhere) {
    auto w = S().add_window(WindowSpec{});
    auto child = add(w->root, "ButtonControl", "b");
    Element e = el(child);
    S().close_window(w);
    EXPECT_FALSE(B().windows().is_window(w->handle));
    EXPECT_EQ(B().windows().window_thread_process_id(w->handle).pid, 0u);
    EXPECT_FALSE(B().windows().window_rect(w->handle).has_value());
    EXPECT_THROW(B().uia().name(e), ElementGone);
    EXPECT_FALSE(B().uia().element_from_handle(w->handle).has_value());
}

TEST_F(DesktopTest, FindFirstIsPreOrderAndHonoursDepth) {
    auto w = S().add_window(WindowSpec{});
    auto pane = add(w->root, "PaneControl", "p");
    auto deep = add(pane, "EditControl", "e");
    add(w->root, "EditControl", "e");
    Condition c;
    c.control_type = u"EditControl";
    auto hit = B().uia().find_first(el(w->root), c, std::nullopt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(Sim::node_of(*hit), deep);   // depth first: the pane's child comes before the sibling
    auto shallow = B().uia().find_first(el(w->root), c, 1);
    ASSERT_TRUE(shallow);
    EXPECT_NE(Sim::node_of(*shallow), deep);
    EXPECT_EQ(S().journal().count(op_query("find_first")), 2u);   // one round trip each
}

TEST_F(DesktopTest, HitTestingPrefersLaterSiblings) {
    auto w = S().add_window(test_window(u"T", u"", Rect{100, 100, 500, 500}));
    add(w->root, "ListControl", "under", Rect{0, 0, 200, 200});
    auto over = add(w->root, "PaneControl", "over", Rect{50, 50, 150, 150});
    auto e = B().uia().element_from_point(Point{200, 200});   // (100,100) inside the window
    ASSERT_TRUE(e);
    EXPECT_EQ(Sim::node_of(*e), over);
    EXPECT_EQ(B().uia().bounding_rectangle(*e), (Rect{150, 150, 250, 250}));
    EXPECT_EQ(B().windows().window_from_point(Point{200, 200}), w->handle);
    EXPECT_EQ(B().windows().window_from_point(Point{1500, 1000}), Handle(0));
}

struct PolicyCase {
    const char* policy;
    bool alt_first;
    bool attach_first;
    bool granted;
};

class ForegroundPolicy : public SimTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(ForegroundPolicy, SetForegroundWindow) {
    const auto& c = GetParam();
    WindowSpec target_window = test_window(u"T", u"t", Rect{0, 0, 300, 300});
    target_window.pid = 4242;
    target_window.tid = 7001;
    auto target = S().add_window(target_window);
    Handle foreign = S().client().foreign_window()->handle;
    S().set_foreground(foreign);
    S().set_knob("foreground_policy", JVal(c.policy));
    auto& win = B().windows();
    if (c.alt_first) {
        B().input().keybd_event(0x12, 0, 0, 0);
        B().input().keybd_event(0x12, 0, KEYEVENTF_KEYUP_, 0);
    }
    if (c.attach_first) {
        auto me = B().process().current_thread_id();
        ASSERT_TRUE(win.attach_thread_input(me, win.window_thread_process_id(foreign).tid, true));
    }
    EXPECT_EQ(win.set_foreground_window(target->handle), c.granted);
    EXPECT_EQ(win.foreground_window(), c.granted ? target->handle : foreign);
    if (c.granted) {
        EXPECT_EQ(win.enum_windows().front(), target->handle);
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, ForegroundPolicy,
                         ::testing::Values(PolicyCase{"open", false, false, true},
                                           PolicyCase{"alt", false, false, false},
                                           PolicyCase{"alt", true, false, true},
                                           PolicyCase{"attach", false, false, false},
                                           PolicyCase{"attach", false, true, true},
                                           PolicyCase{"locked", true, true, false}),
                         [](const auto& info) {
                             return std::string(info.param.policy) + (info.param.alt_first ? "_after_alt" : "") +
                                    (info.param.attach_first ? "_attached" : "");
                         });

TEST_F(DesktopTest, AltGrantsOnlyOneForegroundChange) {
    auto a = S().add_window(test_window(u"A", u"a", Rect{0, 0, 300, 300}));
    auto b = S().add_window(test_window(u"B", u"b", Rect{0, 0, 300, 300}));
    S().set_knob("foreground_policy", JVal("alt"));
    B().input().keybd_event(0x12, 0, KEYEVENTF_KEYUP_, 0);
    EXPECT_TRUE(B().windows().set_foreground_window(a->handle));
    EXPECT_FALSE(B().windows().set_foreground_window(b->handle));
}

TEST_F(DesktopTest, RealClickTakesForegroundUnlessLocked) {
    auto w = S().add_window(test_window(u"A", u"a", Rect{1000, 0, 1300, 300}));
    S().set_foreground(S().client().foreign_window()->handle);
    S().set_knob("foreground_policy", JVal("attach"));
    B().input().set_cursor_pos(Point{1100, 100});
    B().input().send_input({mouse_record(MOUSEEVENTF_LEFTDOWN_), mouse_record(MOUSEEVENTF_LEFTUP_)});
    EXPECT_EQ(S().foreground(), w->handle);
    S().set_foreground(S().client().foreign_window()->handle);
    S().set_knob("foreground_policy", JVal("locked"));
    B().input().send_input({mouse_record(MOUSEEVENTF_LEFTDOWN_), mouse_record(MOUSEEVENTF_LEFTUP_)});
    EXPECT_NE(S().foreground(), w->handle);
}

TEST_F(DesktopTest, TopmostToggleChangesZOrderOnly) {
    auto a = S().add_window(test_window(u"A", u"a", Rect{0, 0, 300, 300}));
    auto b = S().add_window(test_window(u"B", u"b", Rect{0, 0, 300, 300}));
    auto& win = B().windows();
    EXPECT_TRUE(win.set_window_pos(a->handle, kHwndTopmost, 0, 0, 0, 0, 0x0043));
    EXPECT_EQ(win.enum_windows().front(), a->handle);
    EXPECT_EQ(win.window_rect(a->handle), (Rect{0, 0, 300, 300}));
    S().set_foreground(b->handle);   // a topmost window stays above
    EXPECT_EQ(win.enum_windows().front(), a->handle);
    EXPECT_TRUE(win.set_window_pos(a->handle, kHwndNoTopmost, 0, 0, 0, 0, 0x0043));
    EXPECT_TRUE(win.set_window_pos(a->handle, 0, 10, 20, 200, 100, 0x0014));
    EXPECT_EQ(win.window_rect(a->handle), (Rect{10, 20, 210, 120}));
}

TEST_F(DesktopTest, PostedMessagesArriveLaterSentOnesAtOnce) {
    auto w = S().add_window(WindowSpec{});
    S().clock().use_virtual();
    auto& win = B().windows();
    EXPECT_TRUE(win.post_message(w->handle, 0x0201, 1, 0x00200010));
    EXPECT_TRUE(S().messages(w->handle).empty());
    auto r = win.send_message_timeout(w->handle, 0x0202, 0, MsgArg::of(-1), 2, 2000);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(S().messages(w->handle).size(), 1u);
    S().clock().advance(0.006);
    auto ms = S().messages(w->handle);
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].lp, LParam(-1));          // lParam passed through unchanged
    EXPECT_EQ(ms[1].msg, 0x0201u);
    EXPECT_FALSE(win.post_message(0x12345, 0x0201, 0, 0));
}

TEST_F(DesktopTest, HungWindowTimesOutAndQueuesPosts) {
    auto w = S().add_window(WindowSpec{});
    S().set_window_hung(w, true);
    S().clock().use_virtual();
    double t0 = S().clock().now();
    auto r = B().windows().send_message_timeout(w->handle, 0x0201, 0, MsgArg::of(0), 0x0002, 2000);
    EXPECT_FALSE(r.ok);
    EXPECT_NEAR(S().clock().now() - t0, 2.0, 1e-9);   // virtual time advanced by the time-out
    EXPECT_TRUE(B().windows().post_message(w->handle, 0x0100, 0x41, 0));
    S().clock().advance(1.0);
    EXPECT_TRUE(S().messages(w->handle).empty());
    S().set_window_hung(w, false);
    S().clock().advance(0.01);
    EXPECT_EQ(S().messages(w->handle).size(), 1u);
}

TEST_F(DesktopTest, HungWindowAnswersUiAutomationLate) {
    auto w = S().add_window(WindowSpec{});
    S().set_window_hung(w, true);
    S().set_knob("hung_uia_delay", JVal(0.25));
    S().clock().use_virtual();
    double t0 = S().clock().now();
    B().uia().name(el(w->root));
    B().uia().children(el(w->root));
    EXPECT_NEAR(S().clock().now() - t0, 0.5, 1e-9);
}

TEST_F(DesktopTest, HungDetectionAbortsAtOnce) {
    auto w = S().add_window(WindowSpec{});
    S().set_window_hung(w, true);
    S().set_knob("hung_detect", JVal(true));
    S().clock().use_virtual();
    double t0 = S().clock().now();
    EXPECT_FALSE(B().windows().send_message_timeout(w->handle, 0x0201, 0, MsgArg::of(0), 0x0002, 2000).ok);
    EXPECT_DOUBLE_EQ(S().clock().now(), t0);
}

TEST_F(DesktopTest, SettingChangeBroadcastIsRecorded) {
    auto r = B().windows().send_message_timeout(kHwndBroadcast, 0x001A, 0, MsgArg::of_text(u"Environment"), 2, 5000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(S().settingchange_broadcasts(), std::vector<Text>{u"Environment"});
}

TEST_F(DesktopTest, ProcessesAndKnobs) {
    auto& p = B().process();
    EXPECT_EQ(p.open_process(0x1000, false, 4242), 0u);   // the client does not run in this scene
    Handle h = p.open_process(0x1000, false, 5151);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(p.query_image_name(h, 0, 520), u16("C:\\Apps\\editor.exe"));
    EXPECT_EQ(S().open_process_handles().size(), 1u);
    EXPECT_TRUE(p.close_handle(h));
    EXPECT_TRUE(S().open_process_handles().empty());
    {
        auto lk = S().lock();
        S().process(4300)->open_mode = "limited_refused";
        S().process(4301)->query_fails = true;
    }
    EXPECT_EQ(p.open_process(0x1000, false, 4300), 0u);
    EXPECT_NE(p.open_process(0x0400, false, 4300), 0u);
    Handle h2 = p.open_process(0x1000, false, 4301);
    EXPECT_FALSE(p.query_image_name(h2, 0, 520).has_value());
    EXPECT_EQ(p.open_process(0x1000, false, 9999), 0u);
}

TEST_F(DesktopTest, ComApartmentsPerThread) {
    auto& com = B().com();
    EXPECT_EQ(com.co_initialize(Apartment::SingleThreaded), 0);
    EXPECT_EQ(com.co_initialize(Apartment::SingleThreaded), 1);
    EXPECT_EQ(com.co_initialize(Apartment::MultiThreaded), static_cast<std::int32_t>(0x80010106u));
    std::thread([&] {
        EXPECT_FALSE(com.thread_in_apartment());
        UiaThreadScope scope;
        EXPECT_TRUE(com.thread_in_apartment());
    }).join();
    com.co_uninitialize();
    com.co_uninitialize();
    EXPECT_FALSE(com.thread_in_apartment());
    auto recs = S().com_records(std::nullopt);
    ASSERT_EQ(recs.size(), 7u);
    EXPECT_EQ(recs[3].apartment, "mta");
    EXPECT_NE(recs[3].thread, recs[0].thread);
}

TEST_F(DesktopTest, RegistryAndScreenReader) {
    auto& st = B().settings();
    {
        RegKey k = st.reg_create_key(Hive::CurrentUser, u"Environment");
        st.reg_set_string(k, u"QT_ACCESSIBILITY", u"1");
    }   // closed by the destructor, journaled like an explicit close
    EXPECT_EQ(S().registry_get(u"HKCU\\Environment", u"QT_ACCESSIBILITY"), Text(u"1"));
    EXPECT_EQ(S().journal().count(op_query("reg_close")), 1u);
    EXPECT_EQ(st.spi_get_bool(0x46), false);
    EXPECT_TRUE(st.spi_set(0x47, 1, 3));
    EXPECT_TRUE(S().screen_reader());
}

TEST_F(DesktopTest, DisplayScale) {
    auto w = S().add_window(WindowSpec{});
    EXPECT_EQ(B().display().dpi_for_window(w->handle), 144u);
    Handle dc = B().display().get_dc(0);
    EXPECT_EQ(B().display().device_caps(dc, 88), 144);
    EXPECT_EQ(B().display().release_dc(0, dc), 1);
    S().set_dpi(w->handle, 96);
    EXPECT_EQ(B().display().dpi_for_window(w->handle), 96u);
}

TEST_F(DesktopTest, ADeepChainIsDroppedAndFreedWithoutRecursion) {
    constexpr int kDepth = 100000;   // far deeper than a recursive teardown's stack allows
    auto w = S().add_window(WindowSpec{});
    NodeRef top = add(w->root, "PaneControl", "0");
    NodeRef cur = top, kept;
    for (int i = 1; i < kDepth; ++i) {
        cur = add(cur, "PaneControl", "");
        if (i == kDepth / 2) kept = cur;
    }
    cur.reset();
    top.reset();
    S().reset("none");         // marks the chain gone and frees it, but for the node still held
    EXPECT_FALSE(kept->alive);
    EXPECT_TRUE(kept->children.empty());   // a node someone holds keeps only itself
    kept.reset();
}

}  // namespace simtest
