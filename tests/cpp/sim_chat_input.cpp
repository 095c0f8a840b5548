// The client stand-in, stage 2: entering a chat through the search box, the chat input (lazy or
// absent in the tree), pastes of text, files and pictures, and sending.
#include <functional>

#include "sim_fixture.h"

namespace simtest {

namespace {
constexpr std::uint16_t VK_RETURN = 0x0D;

// A clipboard block of one format, written through the interfaces.
void put_format(std::uint32_t fmt, const std::vector<std::uint8_t>& bytes) {
    auto& c = B().clipboard();
    ASSERT_TRUE(c.open(0));
    ASSERT_TRUE(c.empty());
    Handle h = c.global_alloc(GMEM_MOVEABLE_, bytes.size());
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(c.global_lock(h)));
    c.global_unlock(h);
    ASSERT_EQ(c.set_data(fmt, h), h);
    ASSERT_TRUE(c.close());
}

std::vector<std::uint8_t> dropfiles(const std::vector<Text>& paths) {
    std::vector<std::uint8_t> b = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (const auto& p : paths) {
        for (char16_t u : p) b.insert(b.end(), {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)});
        b.insert(b.end(), {0, 0});
    }
    b.insert(b.end(), {0, 0});
    return b;
}

std::vector<std::pair<std::string, Text>> sent(const std::shared_ptr<Chat>& c) {
    std::vector<std::pair<std::string, Text>> out;
    for (const auto& r : c->sent) out.emplace_back(r.kind, r.kind == "text" ? r.text : r.files.empty() ? u"" : r.files[0]);
    return out;
}

class ChatInputTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        S().clock().use_virtual();
        ann = S().client().add_chat(u"Ann", "single", {}, true);
        S().client().add_chat(u"Bob", "single", {}, true);
    }
    NodeRef search_box() { return find_class("mmui::XValidatorTextEdit"); }
    NodeRef input() {
        FindSpec f;
        f.class_name = u"mmui::ChatInputField";
        return S().find(f);
    }
    // Types the name into the search box and presses Enter, as the driver does.
    void enter(const Text& name) {
        B().uia().set_focus(el(search_box()));
        put_text(name);
        B().input().send_input(chord('V'));
        B().input().send_input(press(VK_RETURN));
        advance(0.1);
    }
    std::shared_ptr<Chat> ann;
};
}  // namespace

TEST_F(ChatInputTest, EnterInTheSearchBoxOpensTheChatAndMovesItsRowToTheTop) {
    auto contact = S().client().add_contact(u"Carol");
    enter(u"Ann");
    EXPECT_EQ(S().client().current_chat(), Text(u"Ann"));
    EXPECT_EQ(search_box()->value, Text(u""));
    EXPECT_FALSE(find_class("mmui::SearchContentPopover"));
    ASSERT_TRUE(input());
    EXPECT_EQ(S().focus(), input());
    FindSpec rows;
    rows.class_name = u"mmui::ChatSessionCell";
    auto names = [&] {
        std::vector<Text> out;
        for (auto& r : S().find_all(rows)) out.push_back(*r->name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<Text>{u"Ann", u"Bob"}));
    enter(u"Carol");   // a contact without a chat gets one, with its row on top
    EXPECT_EQ(names(), (std::vector<Text>{u"Carol", u"Ann", u"Bob"}));
}

TEST_F(ChatInputTest, IgnoredEntersLeaveThePopoverOpen) {
    S().set_knob("ignore_search_enters", JVal(1));
    enter(u"Ann");
    EXPECT_TRUE(find_class("mmui::SearchContentPopover"));
    S().set_knob("ignore_search_enters", JVal("all"));
    for (int i = 0; i < 3; ++i) B().input().send_input(press(VK_RETURN));
    advance(0.1);
    EXPECT_TRUE(find_class("mmui::SearchContentPopover"));
    EXPECT_EQ(S().client().current_chat(), Text(u""));
    S().set_knob("ignore_search_enters", JVal(0));
    B().input().send_input(press(VK_RETURN));
    advance(0.1);
    EXPECT_EQ(S().client().current_chat(), Text(u"Ann"));
}

// With a lazily built input the element appears only after a point query inside the input area;
// an absent one never appears. Either way the keyboard reaches it and Enter sends.
TEST_F(ChatInputTest, LazyAndAbsentInputStillTakeTheKeyboard) {
    for (const char* knob : {"lazy_chat_input", "chat_input_absent"}) {
        SCOPED_TRACE(knob);
        S().reset("main", {{knob, JVal(true)}});
        S().clock().use_virtual();
        auto chat = S().client().add_chat(u"Ann", "single", {}, true);
        enter(u"Ann");
        EXPECT_FALSE(input());
        auto poke = B().uia().element_from_point(Point{650, 840});   // inside the input area
        bool lazy = std::string(knob) == "lazy_chat_input";
        EXPECT_EQ(static_cast<bool>(input()), lazy);
        if (lazy) {
            EXPECT_EQ(S().node_of(*poke), input());
        }
        B().input().send_input(typed(u"hi"));
        B().input().send_input(press(VK_RETURN));
        EXPECT_EQ(sent(chat), (std::vector<std::pair<std::string, Text>>{{"text", u"hi"}}));
    }
}

// Enter, a posted Enter, the send button clicked or invoked: the text goes out once, the box
// empties after send_clear_delay; a blank box sends nothing.
TEST_F(ChatInputTest, EverySendTriggerSendsTheBoxOnce) {
    enter(u"Ann");
    auto m = main();
    FindSpec sb;
    sb.name = u"发送";
    auto button = S().find(sb);
    Rect r = S().abs_rect(button);
    LParam lp = (static_cast<LParam>((r.top + r.bottom) / 2 - m->rect.top) << 16) | ((r.left + r.right) / 2 - m->rect.left);
    const std::vector<std::pair<const char*, std::function<void()>>> triggers = {
        {"key", [] { B().input().send_input(press(VK_RETURN)); }},
        {"posted", [&] { B().windows().post_message(m->handle, WM_KEYDOWN_, VK_RETURN, 0); }},
        {"click", [&] {
             B().windows().post_message(m->handle, WM_LBUTTONDOWN_, 1, lp);
             B().windows().post_message(m->handle, WM_LBUTTONUP_, 0, lp);
         }},
        {"invoke", [&] { B().uia().invoke(*B().uia().pattern(el(button), PatternKind::Invoke)); }},
    };
    for (const auto& [name, trigger] : triggers) {
        SCOPED_TRACE(name);
        ann->sent.clear();
        B().uia().set_focus(el(input()));   // a click before moved it to the button
        B().input().send_input(typed(u"hello"));
        trigger();
        advance(0.01);
        EXPECT_EQ(sent(ann), (std::vector<std::pair<std::string, Text>>{{"text", u"hello"}}));
        EXPECT_EQ(ann->sent.at(0).via, "main");
        advance(0.05);
        EXPECT_EQ(input()->value, Text(u""));
        trigger();   // blank now
        advance(0.05);
        EXPECT_EQ(ann->sent.size(), 1u);
    }
}

// The box reads as before for send_clear_delay, but the client handles its input in order: an
// Enter within that time finds the sent text gone, and sends only what was typed since.
TEST_F(ChatInputTest, AnEnterBeforeTheBoxEmptiesSendsOnlyWhatCameAfterTheSend) {
    enter(u"Ann");
    ann->sent.clear();
    B().input().send_input(typed(u"hello"));
    B().input().send_input(press(VK_RETURN));
    EXPECT_EQ(input()->value, Text(u"hello"));
    B().input().send_input(press(VK_RETURN));
    B().input().send_input(typed(u"again"));
    EXPECT_EQ(input()->value, Text(u"again"));
    B().input().send_input(press(VK_RETURN));
    advance(0.05);
    EXPECT_EQ(sent(ann), (std::vector<std::pair<std::string, Text>>{{"text", u"hello"}, {"text", u"again"}}));
    EXPECT_EQ(input()->value, Text(u""));
}

TEST_F(ChatInputTest, PastedFilesAndPicturesGoBeforeTheText) {
    enter(u"Ann");
    put_format(CF_HDROP_, dropfiles({u"C:\\d\\a.PNG", u"C:\\d\\b.pdf"}));
    B().input().send_input(chord('V'));
    put_format(8, std::vector<std::uint8_t>(40 + 16, 0));   // CF_DIB
    B().input().send_input(chord('V'));
    put_text(u"see these");
    B().input().send_input(chord('V'));
    EXPECT_EQ(input()->value, Text(u"see these"));
    B().input().send_input(press(VK_RETURN));
    EXPECT_EQ(sent(ann), (std::vector<std::pair<std::string, Text>>{
                             {"image", u"C:\\d\\a.PNG"}, {"file", u"C:\\d\\b.pdf"}, {"image", u""}, {"text", u"see these"}}));
}

TEST_F(ChatInputTest, LineBreaksReadBackAsTheClientGivesThem) {
    enter(u"Ann");
    for (const Text& lb : {Text(u"\n"), Text(u"\r"), Text(u"\u2029")}) {
        S().set_knob("value_linebreak", JVal(lb));
        input()->value.clear();
        B().input().send_input(typed(u"a"));
        B().input().send_input(chord(VK_RETURN));   // Ctrl+Enter: a line break, no send
        B().input().send_input(typed(u"b"));
        auto value = B().uia().value_get(*B().uia().pattern(el(input()), PatternKind::Value));
        EXPECT_EQ(value, Text(u"a") + lb + u"b");
    }
    EXPECT_TRUE(ann->sent.empty());
}

TEST_F(ChatInputTest, KeptEntersAndRefusedInput) {
    enter(u"Ann");
    S().set_knob("keep_text_enters", JVal(1));
    B().input().send_input(typed(u"x"));
    B().input().send_input(press(VK_RETURN));
    advance(0.1);
    EXPECT_TRUE(ann->sent.empty());
    EXPECT_EQ(input()->value, Text(u"x"));   // the box is left as it was
    B().input().send_input(press(VK_RETURN));
    EXPECT_EQ(ann->sent.size(), 1u);
    advance(0.1);
    S().set_knob("refuse_input", JVal("chat_input"));
    B().input().send_input(typed(u"y"));
    put_text(u"z");
    B().input().send_input(chord('V'));
    EXPECT_EQ(input()->value, Text(u""));
}

}  // namespace simtest
