// Pop-out chat windows of the client stand-in: opening, placement, and every way they close.
#include <functional>

#include "sim_fixture.h"

namespace simtest {

namespace {

std::vector<std::string> causes(const char* kind) {
    std::vector<std::string> out;
    for (const auto& e : S().events(std::string(kind), std::nullopt)) {
        const JVal event(e);   // get() points into it
        const JVal* c = event.get("cause");
        out.push_back(c ? std::get<std::string>(c->v) : "");
    }
    return out;
}

class PopoutTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        S().clock().use_virtual();
        auto lk = S().lock();
        S().client().add_chat(u"Ann", "single", {}, true);
        S().client().add_chat(u"Team", "group", {}, true, Text(u"Team (5)"));
    }
    WindowRef open(const Text& title, std::optional<Rect> r = std::nullopt) {
        auto lk = S().lock();
        return S().client().open_popout(title, r);
    }
};
}  // namespace

TEST_F(PopoutTest, OpensInFrontWithItsWindowFactsAndStepsLeft) {
    auto ann = open(u"Ann");
    auto& win = B().windows();
    auto& uia = B().uia();
    EXPECT_EQ(win.window_class(ann->handle, 256), Text(u"Qt51514QWindowIcon"));
    EXPECT_EQ(win.window_text(ann->handle, 256), Text(u"Ann"));
    EXPECT_EQ(win.window_rect(ann->handle), (Rect{900, 100, 1880, 900}));
    EXPECT_EQ(win.foreground_window(), ann->handle);
    EXPECT_EQ(win.enum_windows().front(), ann->handle);
    Element root = *uia.element_from_handle(ann->handle);
    EXPECT_EQ(uia.control_type_name(root), Text(u"WindowControl"));
    EXPECT_EQ(uia.class_name(root), Text(u"mmui::ChatSingleWindow"));
    EXPECT_EQ(uia.name(root), Text(u"Ann"));
    EXPECT_EQ(uia.process_id(root), 4242u);
    EXPECT_EQ(uia.native_window_handle(root), ann->handle);
    EXPECT_TRUE(uia.pattern(root, PatternKind::Window));

    // the window name decorates only the element's Name; each further pop-out opens 40 px left
    auto team = open(u"Team");
    EXPECT_EQ(uia.name(*uia.element_from_handle(team->handle)), Text(u"Team (5)"));
    EXPECT_EQ(win.window_text(team->handle, 256), Text(u"Team"));
    EXPECT_EQ(team->rect, (Rect{860, 100, 1840, 900}));
    EXPECT_EQ(win.foreground_window(), team->handle);

    // an open pop-out comes to the front instead of a second window
    EXPECT_EQ(open(u"Ann"), ann);
    EXPECT_EQ(win.foreground_window(), ann->handle);
    EXPECT_EQ(S().client().popouts().size(), 2u);

    auto placed = open(u"Ann", Rect{0, 0, 10, 10});   // already open: the rectangle is not applied
    EXPECT_EQ(placed->rect, (Rect{900, 100, 1880, 900}));
    EXPECT_THROW(open(u"Nobody"), std::invalid_argument);
}

// Every way a pop-out closes destroys it (its elements vanish, it leaves the window list) and
// records the cause; the other pop-out stays.
TEST_F(PopoutTest, ClosesByScriptMessagePatternAndEscape) {
    struct Case {
        const char* cause;
        std::function<void(const WindowRef&)> close;
    };
    const std::vector<Case> cases = {
        {"script", [](const WindowRef&) { auto lk = S().lock(); S().client().close_popout(u"Ann"); }},
        {"wm_close", [](const WindowRef& w) { EXPECT_TRUE(B().windows().post_message(w->handle, WM_CLOSE_, 0, 0)); }},
        {"window_close",
         [](const WindowRef& w) { B().uia().window_close(*B().uia().pattern(el(w->root), PatternKind::Window)); }},
        {"escape", [](const WindowRef& w) { B().windows().post_message(w->handle, WM_KEYDOWN_, 0x1B, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        S().reset("main");
        S().clock().use_virtual();
        {
            auto lk = S().lock();
            S().client().add_chat(u"Ann", "single", {}, true);
            S().client().add_chat(u"Bob", "single", {}, true);
        }
        auto bob = open(u"Bob");
        auto ann = open(u"Ann");
        Element root = el(ann->root);
        c.close(ann);
        advance(0.05);   // posted messages are handled after post_latency
        EXPECT_FALSE(B().windows().is_window(ann->handle));
        EXPECT_FALSE(B().uia().exists(root));
        EXPECT_EQ(causes("popout_closed"), std::vector<std::string>{c.cause});
        EXPECT_EQ(S().client().popouts(), std::vector<WindowRef>{bob});
        EXPECT_FALSE(B().windows().post_message(ann->handle, WM_CLOSE_, 0, 0));   // a dead handle
        EXPECT_TRUE(S().client().main()->visible);
    }
}

TEST_F(PopoutTest, EscapeLeavesThePopoutOpenWhenTheClientIgnoresIt) {
    S().set_knob("escape_closes_popout", JVal(false));
    auto ann = open(u"Ann");
    B().windows().post_message(ann->handle, WM_KEYDOWN_, 0x1B, 0);
    advance(0.05);
    EXPECT_TRUE(B().windows().is_window(ann->handle));
    EXPECT_TRUE(causes("popout_closed").empty());
}

// Closing the main window hides it to the tray; the pop-outs stay.
TEST_F(PopoutTest, CloseOfTheMainWindowHidesItToTheTray) {
    auto ann = open(u"Ann");
    B().windows().post_message(main()->handle, WM_CLOSE_, 0, 0);
    advance(0.05);
    EXPECT_FALSE(main());
    S().client().on_shell_execute(u"C:\\Program Files\\Tencent\\Weixin\\Weixin.exe");
    advance(0.5);
    B().uia().window_close(*B().uia().pattern(el(main()->root), PatternKind::Window));
    EXPECT_FALSE(main());
    EXPECT_EQ(causes("main_hidden"), (std::vector<std::string>{"wm_close", "window_close"}));
    EXPECT_TRUE(B().windows().is_window(ann->handle));
    EXPECT_TRUE(causes("popout_closed").empty());
}

// Pop-outs opened and closed for hours leave nothing behind, whoever closes them; a holder of an
// element of a closed one finds it vanished.
TEST_F(PopoutTest, AClosedPopoutIsFreedWhoeverClosesIt) {
    const std::vector<std::pair<const char*, std::function<void(const WindowRef&)>>> closings = {
        {"user", [](const WindowRef&) { auto lk = S().lock(); S().client().close_popout(u"Ann"); }},
        {"wm_close", [](const WindowRef& w) { B().windows().post_message(w->handle, WM_CLOSE_, 0, 0); }},
        {"window_close",
         [](const WindowRef& w) { B().uia().window_close(*B().uia().pattern(el(w->root), PatternKind::Window)); }},
        {"destroyed", [](const WindowRef& w) { S().close_window(w); }},
    };
    std::shared_ptr<Chat> ann;
    {
        auto lk = S().lock();
        ann = S().client().chat(u"Ann");
        for (int i = 0; i < 80; ++i) {
            ChatItem item;
            item.kind = "text";
            item.sender = u"Ann";
            item.name = u"message";
            item.class_name = u"mmui::ChatTextItemView";
            S().client().append_item(ann, item, std::nullopt);
        }
    }
    for (const auto& [cause, close] : closings) {
        SCOPED_TRACE(cause);
        auto rounds = [&, close = close](int n) {
            for (int i = 0; i < n; ++i) {
                auto w = open(u"Ann");
                EXPECT_EQ(w->rect, (Rect{900, 100, 1880, 900}));   // no closed pop-out counts as open
                close(w);
                advance(0.05);
                EXPECT_FALSE(w->alive);
            }
            return live_objects();
        };
        auto first = open(u"Ann");
        const Handle handle = first->handle;
        Element item = el(ann->items.back()->in_popout.node), root = el(first->root);
        close(first);
        advance(0.05);
        first.reset();
        const LiveObjects settled = rounds(static_cast<int>(Sim::kClosedWindowsKept) + 8);
        const LiveObjects later = rounds(40);
        EXPECT_EQ(later.nodes, settled.nodes);
        EXPECT_EQ(later.windows, settled.windows);
        EXPECT_THROW(B().uia().name(item), ElementGone);
        EXPECT_THROW(B().uia().children(item), ElementGone);
        EXPECT_FALSE(B().uia().exists(root));
        EXPECT_FALSE(B().windows().is_window(handle));
        EXPECT_FALSE(B().uia().element_from_handle(handle).has_value());
        EXPECT_FALSE(S().window(handle));                        // long closed: forgotten
        EXPECT_FALSE(ann->items.back()->in_popout.node);
        EXPECT_TRUE(S().client().popouts().empty());
    }
}

TEST_F(PopoutTest, QuitClosesEveryPopout) {
    open(u"Ann");
    open(u"Team");
    {
        auto lk = S().lock();
        S().client().quit();
    }
    EXPECT_TRUE(S().client().popouts().empty());
    EXPECT_EQ(causes("popout_closed"), (std::vector<std::string>{"client_quit", "client_quit"}));
}

}  // namespace simtest
