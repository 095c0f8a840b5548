// Keyboard routing, edit boxes and the clipboard store.
#include <functional>

#include "sim_fixture.h"

namespace simtest {

using InputTest = SimTest;

namespace {
NodeRef edit_in(const WindowRef& w) {
    NodeSpec s;
    s.control_type = u"EditControl";
    s.patterns = {PatternKind::Value};
    s.rect = Rect{0, 0, 100, 30};
    return S().add_node(w->root, s);
}
}  // namespace

TEST_F(InputTest, TypingSelectAllBackspaceAndPaste) {
    auto w = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    auto e = edit_in(w);
    S().set_focus(e);
    auto& in = B().input();
    in.send_input(typed(u"h\xD83D\xDE00" u"i"));   // a surrogate pair survives
    EXPECT_EQ(e->value, Text(u"h\xD83D\xDE00" u"i"));
    in.send_input(press(0x08));
    EXPECT_EQ(e->value, Text(u"h\xD83D\xDE00"));
    in.send_input(chord('A'));
    in.send_input(press(0x08));
    EXPECT_EQ(e->value, Text());
    put_text(Text(u"pasted\0tail", 11));
    in.send_input(chord('V'));
    EXPECT_EQ(e->value, Text(u"pasted"));   // up to the first zero unit
    in.send_input(chord('A'));
    in.send_input(typed(u"x"));
    EXPECT_EQ(e->value, Text(u"x"));
}

TEST_F(InputTest, KeysGoToTheForegroundWindowsFocus) {
    auto w = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    auto e = edit_in(w);
    S().set_focus(e);
    auto foreign = S().client().foreign_window();
    S().set_foreground(foreign->handle);
    B().input().send_input(typed(u"ab"));
    B().input().send_input(press(0x0D));
    EXPECT_EQ(e->value, Text());
    EXPECT_EQ(S().keys(foreign->handle), Text(u"ab{Enter}"));
    auto evs = S().events(std::string("keys_typed"), std::nullopt);
    ASSERT_EQ(evs.size(), 2u);
}

// A release refused (the input desktop switched after the press) leaves Ctrl down: the next key
// is a chord. Counted down per call refused; only calls made of releases are refused.
TEST_F(InputTest, ARefusedReleaseLeavesItsKeyDown) {
    auto w = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    auto e = edit_in(w);
    S().set_focus(e);
    auto& in = B().input();
    S().set_knob("releases_refused", JVal(std::int64_t{1}));
    EXPECT_EQ(in.send_input({key_record(0x11, true)}), 1u);    // a press goes in
    EXPECT_EQ(in.send_input({key_record(0x11, false)}), 0u);   // its release does not
    EXPECT_EQ(S().knob_i("releases_refused"), 0);
    in.send_input(press('A'));
    in.send_input(press(0x08));
    EXPECT_EQ(e->value, Text());                                 // Ctrl+A, then Backspace
    EXPECT_EQ(in.send_input({key_record(0x11, false)}), 1u);
}

// SetCursorPos refused (counted down) leaves the cursor; a clip rectangle moves it to its nearest
// point inside, and the call succeeds all the same.
TEST_F(InputTest, CursorMovesRefusedOrClipped) {
    auto& in = B().input();
    ASSERT_TRUE(in.set_cursor_pos(Point{10, 20}));
    S().set_knob("cursor_moves_refused", JVal(std::int64_t{1}));
    EXPECT_FALSE(in.set_cursor_pos(Point{30, 40}));
    EXPECT_EQ(in.cursor_pos(), (Point{10, 20}));
    EXPECT_TRUE(in.set_cursor_pos(Point{30, 40}));
    S().set_knob("cursor_clip", JVal(JList{JVal(std::int64_t{100}), JVal(std::int64_t{100}), JVal(std::int64_t{200}),
                                           JVal(std::int64_t{300})}));
    EXPECT_TRUE(in.set_cursor_pos(Point{500, 150}));
    EXPECT_EQ(in.cursor_pos(), (Point{199, 150}));
    EXPECT_TRUE(in.set_cursor_pos(Point{150, 150}));
    EXPECT_EQ(in.cursor_pos(), (Point{150, 150}));
}

TEST_F(InputTest, PasteBlockedWhileAnotherThreadHoldsTheClipboard) {
    auto w = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    auto e = edit_in(w);
    S().set_focus(e);
    put_text(u"x");
    std::thread([] { ASSERT_TRUE(B().clipboard().open(0)); }).join();   // holder thread ends without closing
    B().input().send_input(chord('V'));
    EXPECT_EQ(e->value, Text());
}

using ClipboardTest = SimTest;

TEST_F(ClipboardTest, HolderRules) {
    auto& c = B().clipboard();
    EXPECT_FALSE(c.close());   // not the holder
    EXPECT_FALSE(c.empty());
    ASSERT_TRUE(c.open(0x1234));
    bool other_open = true;
    std::thread([&] { other_open = B().clipboard().open(0); }).join();
    EXPECT_FALSE(other_open);
    EXPECT_EQ(S().clipboard_holder()->second, Handle(0x1234));
    EXPECT_TRUE(c.close());
    EXPECT_FALSE(S().clipboard_holder());
}

TEST_F(ClipboardTest, BlocksBelongToTheStoreAfterSetData) {
    auto& c = B().clipboard();
    Handle h = c.global_alloc(GMEM_MOVEABLE_, 4);
    EXPECT_EQ(h, Handle(0x70000000));
    EXPECT_EQ(c.global_size(h), 4u);
    auto* p = static_cast<std::uint8_t*>(c.global_lock(h));
    ASSERT_NE(p, nullptr);
    p[0] = 'a';
    p[2] = 'b';
    EXPECT_FALSE(c.global_unlock(h));
    ASSERT_TRUE(c.open(0));
    ASSERT_TRUE(c.empty());
    EXPECT_EQ(c.set_data(CF_UNICODETEXT_, h), h);
    ASSERT_TRUE(c.close());
    EXPECT_EQ(S().clipboard_text(), Text(u"ab"));
    EXPECT_EQ(c.global_free(h), h);   // not the caller's any more
    EXPECT_EQ(S().events(std::string("freed_owned_block"), std::nullopt).size(), 1u);
    auto hist = S().clipboard_history();
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].formats.at(13).size(), 4u);
    Handle mine = c.global_alloc(GMEM_MOVEABLE_, 8);
    EXPECT_EQ(c.global_free(mine), 0u);
    EXPECT_EQ(c.global_size(mine), 0u);
}

// A paste per send for hours: the store keeps no freed block and a bounded history of writes.
TEST_F(ClipboardTest, FreedBlocksGoAndTheHistoryStaysBounded) {
    S().set_knob("journal_size", JVal(10));
    for (int i = 0; i < 50; ++i) put_text(u"x");
    EXPECT_EQ(S().blocks_.size(), 1u);   // the clipboard's text
    EXPECT_LE(S().clipboard_history().size(), 20u);
    EXPECT_EQ(S().clipboard_text(), Text(u"x"));
    // a block freed while its address is handed out fails as freed, but stays
    auto& c = B().clipboard();
    Handle h = c.global_alloc(GMEM_MOVEABLE_, 8);
    ASSERT_NE(c.global_lock(h), nullptr);
    EXPECT_EQ(c.global_free(h), 0u);
    EXPECT_EQ(c.global_lock(h), nullptr);
    EXPECT_EQ(S().blocks_.count(h), 1u);
}

TEST_F(ClipboardTest, HeldByAnotherProgram) {
    S().set_knob("clipboard_held", JVal(2));
    auto& c = B().clipboard();
    EXPECT_FALSE(c.open(0));
    EXPECT_FALSE(c.open(0));
    EXPECT_TRUE(c.open(0));
    EXPECT_TRUE(c.close());
    S().clock().use_virtual();
    S().clipboard_hold(1.0);
    EXPECT_FALSE(c.open(0));
    S().clock().advance(1.0);
    EXPECT_TRUE(c.open(0));
    c.close();
}

// The other program of the clipboard_held knob and of clipboard_hold() holds the clipboard too: a
// paste at that moment inserts nothing, and the old text must not slip through.
struct HeldCase {
    const char* label;
    std::function<void()> hold;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }
class PasteWhileHeld : public InputTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(PasteWhileHeld, InsertsNothing) {
    auto w = S().add_window(test_window(u"A", u"", Rect{0, 0, 300, 300}));
    auto e = edit_in(w);
    S().set_focus(e);
    put_text(u"old");
    GetParam().hold();
    B().input().send_input(chord('V'));
    EXPECT_EQ(e->value, Text());
    EXPECT_EQ(S().keys(w->handle), Text());
}
INSTANTIATE_TEST_SUITE_P(Holders, PasteWhileHeld,
                         ::testing::Values(HeldCase{"for_opens", [] { S().set_knob("clipboard_held", JVal(1)); }},
                                           HeldCase{"for_a_time", [] { S().clipboard_hold(30.0); }}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace simtest
