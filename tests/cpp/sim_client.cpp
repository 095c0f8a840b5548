// The client stand-in, stage 1: windows, collapsed search box, pop-over, Escape rules.
#include "sim_fixture.h"

namespace simtest {

namespace {
std::vector<Text> names(const NodeRef& n) {
    std::vector<Text> out;
    for (const auto& c : n->children) out.push_back(c->name.value_or(u"?"));
    return out;
}
std::size_t count_events(const char* kind) { return S().events(std::string(kind), std::nullopt).size(); }
}  // namespace

TEST_F(ClientTest, SceneWindowsAndProcesses) {
    auto m = main();
    ASSERT_TRUE(m);
    auto& win = B().windows();
    EXPECT_EQ(win.window_class(m->handle, 256), Text(u"Qt51514QWindowIcon"));
    EXPECT_EQ(win.window_text(m->handle, 256), Text(u"微信"));
    EXPECT_EQ(win.window_thread_process_id(m->handle).pid, 4242u);
    EXPECT_EQ(win.foreground_window(), m->handle);
    EXPECT_EQ(B().uia().class_name(el(m->root)), Text(u"mmui::MainWindow"));
    FindSpec tray;
    tray.class_name = u"QTrayIconMessageWindow";
    auto t = S().find(tray);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, Text(u""));
    EXPECT_FALSE(win.is_window_visible(S().window_of(t)->handle));
    EXPECT_EQ(win.window_text(S().window_of(t)->handle, 256), Text(u"微信"));
    FindSpec search;
    search.control_type = u"EditControl";
    search.name = u"搜索";
    auto box = S().find(search);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->class_name, Text(u"mmui::XValidatorTextEdit"));
    EXPECT_EQ(B().uia().bounding_rectangle(el(box)), (Rect{170, 220, 390, 252}));
}

TEST_F(ClientTest, CollapsedButtonExpandsOnClickOfItsIcon) {
    S().clock().use_virtual();
    S().client().set_main_rect(Rect{100, 200, 700, 1000});   // narrower than 720
    auto button = find_class("mmui::XButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->name, Text(u"搜索"));
    FindSpec edit;
    edit.control_type = u"EditControl";
    edit.class_name = u"mmui::XValidatorTextEdit";
    EXPECT_FALSE(S().find(edit));
    // a click on the innermost icon reaches the button
    NodeRef icon = button->children.at(0)->children.at(0);
    Rect r = S().abs_rect(icon);
    B().input().set_cursor_pos(Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    B().input().send_input({mouse_record(MOUSEEVENTF_LEFTDOWN_), mouse_record(MOUSEEVENTF_LEFTUP_)});
    EXPECT_FALSE(S().find(edit));   // not before expand_delay
    advance(0.15);
    auto box = S().find(edit);
    ASSERT_TRUE(box);
    EXPECT_EQ(S().focus(), box);
    EXPECT_FALSE(button->alive);
    EXPECT_EQ(count_events("icon_pressed"), 0u);
}

struct InvokeCase {
    const char* mode;
    bool has_pattern;
    bool raises;
};

class CollapsedInvoke : public ClientTest, public ::testing::WithParamInterface<InvokeCase> {};

TEST_P(CollapsedInvoke, Variants) {
    S().clock().use_virtual();
    S().set_knob("collapsed_invoke", JVal(GetParam().mode));
    S().set_knob("search_collapsed", JVal(true));
    auto button = find_class("mmui::XButton");
    ASSERT_TRUE(button);
    auto p = B().uia().pattern(el(button), PatternKind::Invoke);
    EXPECT_EQ(p.has_value(), GetParam().has_pattern);
    if (!p) return;
    if (GetParam().raises) {
        EXPECT_THROW(B().uia().invoke(*p), PlatformError);
        return;
    }
    B().uia().invoke(*p);
    advance(0.2);
    EXPECT_TRUE(find_class("mmui::XValidatorTextEdit"));
}

INSTANTIATE_TEST_SUITE_P(Modes, CollapsedInvoke,
                         ::testing::Values(InvokeCase{"present", true, false}, InvokeCase{"absent", false, false},
                                           InvokeCase{"raising", true, true}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(ClientTest, CtrlFExpandsAndFocuses) {
    S().clock().use_virtual();
    S().set_knob("search_collapsed", JVal(true));
    B().input().send_input(chord('F'));
    advance(0.15);
    auto box = find_class("mmui::XValidatorTextEdit");
    ASSERT_TRUE(box);
    EXPECT_EQ(S().focus(), box);
}

TEST_F(ClientTest, VoiceIconIsRecorded) {
    S().client().open_chat(u"Alice");
    FindSpec f;
    f.class_name = u"mmui::XImage";
    auto icons = S().find_all(f);
    NodeRef voice;
    for (auto& n : icons)
        if (n->role == "voice_icon") voice = n;
    ASSERT_TRUE(voice);
    B().uia().invoke(*B().uia().pattern(el(voice), PatternKind::Invoke));
    EXPECT_EQ(count_events("voice_call_started"), 1u);
    B().uia().invoke(*B().uia().pattern(el(icons.front()), PatternKind::Invoke));
    EXPECT_EQ(count_events("voice_call_started"), 1u);
    EXPECT_EQ(count_events("icon_pressed"), 2u);
}

TEST_F(ClientTest, PasteIntoSearchBoxShowsCandidates) {
    S().clock().use_virtual();
    for (const char* c : {"Alice", "alina", "Bob", "Alfred", "Al Group", "Alpha"})
        S().client().add_chat(u16(c), std::string(c).find("Group") != std::string::npos ? "group" : "single", {}, true);
    auto box = find_class("mmui::XValidatorTextEdit");
    B().uia().set_focus(el(box));
    put_text(u"AL");
    B().input().send_input(chord('V'));
    EXPECT_EQ(box->value, Text(u"AL"));
    EXPECT_FALSE(find_class("mmui::SearchContentPopover"));
    advance(0.08);
    FindSpec list;
    list.automation_id = u"search_list";
    auto l = S().find(list);
    ASSERT_TRUE(l);
    auto rows = names(l);
    // case-insensitive, directory order, at most 3 cells then the show-all row; groups; trailing section
    std::vector<Text> expected = {u"联系人", u"Alice", u"alina", u"Alfred", u"查看全部(4)", u"群聊", u"Al Group", u"聊天记录"};
    ASSERT_GE(rows.size(), expected.size());
    EXPECT_EQ(std::vector<Text>(rows.begin(), rows.begin() + expected.size()), expected);
    EXPECT_EQ(l->children[1]->automation_id, Text(u"search_item_Alice"));
    // the shown pop-over covers the session list
    auto hit = B().uia().element_from_point(Point{200, 400});
    ASSERT_TRUE(hit);
    EXPECT_TRUE(S().abs_rect(Sim::node_of(*hit)).left >= 160);
    EXPECT_NE(Sim::node_of(*hit)->class_name, Text(u"mmui::ChatSessionCell"));
}

TEST_F(ClientTest, LazyCandidatesAppearOnPointQuery) {
    S().clock().use_virtual();
    S().set_knob("lazy_candidates", JVal(true));
    S().client().add_chat(u"Alice", "single", {}, true);
    auto box = find_class("mmui::XValidatorTextEdit");
    B().uia().set_focus(el(box));
    B().input().send_input(typed(u"Ali"));
    advance(0.1);
    FindSpec list;
    list.automation_id = u"search_list";
    auto l = S().find(list);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->children.empty());
    B().uia().element_from_point(Point{300, 400});
    EXPECT_FALSE(l->children.empty());
}

TEST_F(ClientTest, EscapeRules) {
    S().clock().use_virtual();
    S().client().add_chat(u"Alice", "single", {}, true);
    auto box = find_class("mmui::XValidatorTextEdit");
    auto m = main();
    B().uia().set_focus(el(box));
    B().input().send_input(typed(u"A"));
    advance(0.1);
    ASSERT_TRUE(find_class("mmui::SearchContentPopover"));
    // rule 3: the pop-over closes; text and focus stay
    B().input().send_input(press(0x1B));
    EXPECT_FALSE(find_class("mmui::SearchContentPopover"));
    EXPECT_EQ(box->value, Text(u"A"));
    EXPECT_EQ(S().focus(), box);
    EXPECT_TRUE(m->visible);
    // rule 4: anywhere else in the main window hides it to the tray
    auto list = find_class("mmui::XTableView");
    S().set_focus(list);
    B().windows().post_message(m->handle, 0x0100, 0x1B, 0);
    advance(0.01);
    EXPECT_FALSE(m->alive);
    EXPECT_EQ(count_events("main_hidden"), 1u);
    // rule 6: a foreign window records it
    auto foreign = S().client().foreign_window();
    S().set_foreground(foreign->handle);
    B().input().send_input(press(0x1B));
    EXPECT_EQ(S().keys(foreign->handle), Text(u"{Esc}"));
}

TEST_F(ClientTest, EnterBeforeThePopoverShowsOpensTheFirstCandidate) {
    S().clock().use_virtual();
    S().client().add_chat(u"Alice", "single", {}, true);
    auto box = find_class("mmui::XValidatorTextEdit");
    B().uia().set_focus(el(box));
    B().input().send_input(typed(u"Ali"));
    B().input().send_input(press(0x0D));
    advance(0.2);
    EXPECT_EQ(S().client().current_chat(), Text(u"Alice"));
    EXPECT_FALSE(find_class("mmui::SearchContentPopover"));
}

TEST_F(ClientTest, ForeignEditorTakesTheForegroundOnTrigger) {
    auto box = find_class("mmui::XValidatorTextEdit");
    S().client().foreign_activate("set_focus:" + std::to_string(box->serial));
    EXPECT_EQ(S().foreground(), main()->handle);
    B().uia().set_focus(el(box));
    EXPECT_EQ(S().foreground(), S().client().foreign_window()->handle);
    B().input().send_input(typed(u"x"));
    EXPECT_EQ(box->value, Text());
    EXPECT_EQ(S().keys(S().client().foreign_window()->handle), Text(u"x"));
}

TEST_F(ClientTest, ShellSceneWakesWhileSubscribed) {
    S().reset("shell");
    EXPECT_FALSE(S().client().main());
    auto shell = S().client().main_window();
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->root->class_name, Text(u"Qt51514QWindowIcon"));
    EXPECT_TRUE(shell->root->children.empty());
    S().clock().use_virtual();
    struct Nop : FocusHandler {
        void on_focus_changed(const Element&) override {}
    };
    auto h = std::make_shared<Nop>();
    B().uia().add_focus_changed_handler(h);
    advance(0.4);
    EXPECT_FALSE(S().client().main());
    advance(0.2);
    ASSERT_TRUE(S().client().main());
    EXPECT_EQ(S().client().main()->handle, shell->handle);   // the same window got its tree
    EXPECT_TRUE(find_class("mmui::XValidatorTextEdit"));
}

TEST_F(ClientTest, ShellSceneStaysShellWhenUnsubscribedInTime) {
    S().reset("shell");
    S().clock().use_virtual();
    struct Nop : FocusHandler {
        void on_focus_changed(const Element&) override {}
    };
    auto h = std::make_shared<Nop>();
    B().uia().add_focus_changed_handler(h);
    advance(0.3);
    B().uia().remove_focus_changed_handler(h);
    advance(1.0);
    EXPECT_FALSE(S().client().main());
}

TEST_F(ClientTest, AccessibilityValueStartsTheClientWithItsTree) {
    S().reset("none");
    S().registry_set(u"HKCU\\Environment", u"QT_ACCESSIBILITY", u"1");
    {
        auto lk = S().lock();
        S().client().start("shell");
    }
    EXPECT_TRUE(S().client().main());
}

TEST_F(ClientTest, EscapeBeforeThePopoverShowsLeavesNoPopoverInTheHiddenWindow) {
    S().clock().use_virtual();
    S().client().add_chat(u"Alice", "single", {}, true);
    B().uia().set_focus(el(find_class("mmui::XValidatorTextEdit")));
    B().input().send_input(typed(u"A"));
    B().input().send_input(press(0x1B));   // rule 4: nothing shows yet, so the window hides
    advance(0.5);
    EXPECT_FALSE(main());
    EXPECT_FALSE(find_class("mmui::SearchContentPopover"));
    EXPECT_EQ(count_events("popover_shown"), 0u);
}

}  // namespace simtest
