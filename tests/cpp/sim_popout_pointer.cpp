// The pointer inside a pop-out of the client stand-in: clicks on a row's empty part focus the list,
// and lazy bubbles are built by a resting cursor or a point query.
#include "sim_fixture.h"

namespace simtest {

namespace {

class PointerTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        S().clock().use_virtual();
        auto lk = S().lock();
        chat_ = S().client().add_chat(u"Ann", "single", {}, true);
    }
    WindowRef open() {
        auto lk = S().lock();
        return S().client().open_popout(u"Ann", std::nullopt);
    }
    ItemRef text(const Text& t) {
        ChatItem item;
        item.kind = "text";
        item.class_name = u"mmui::ChatTextItemView";
        item.name = t;
        item.sender = u"Ann";
        auto lk = S().lock();
        return S().client().append_item(chat_, item, std::nullopt);
    }
    static bool in_tree(const ItemRef& item) {
        auto lk = S().lock();
        for (const auto& c : item->in_popout.node->children)
            if (c == item->in_popout.bubble_node) return true;
        return false;
    }
    std::shared_ptr<Chat> chat_;
};

}  // namespace

TEST_F(PointerTest, ClickOnTheEmptyPartOfARowFocusesTheListForPostedAndRealClicks) {
    auto w = open();
    auto item = text(u"你好");
    const Rect row = S().abs_rect(item->in_popout.node);
    NodeRef input = w->focused.lock();
    ASSERT_EQ(input->class_name, Text(u"mmui::ChatInputField"));
    ASSERT_EQ(S().focus(), input);

    // posted to the pop-out at the row's top-left corner + (1, 1), in client coordinates
    const LParam lp = ((row.top + 1 - w->rect.top) << 16) | (row.left + 1 - w->rect.left);
    B().windows().post_message(w->handle, WM_LBUTTONDOWN_, 1, lp);
    B().windows().post_message(w->handle, WM_LBUTTONUP_, 0, lp);
    advance(0.05);
    NodeRef list = item->in_popout.node->parent.lock();
    EXPECT_EQ(S().focus(), list);

    // a real click does the same; a click on the bubble does not focus the list
    {
        auto lk = S().lock();
        w->focused = input;
    }
    B().input().set_cursor_pos(Point{row.left + 1, row.top + 1});
    B().input().mouse_event(MOUSEEVENTF_LEFTDOWN_, 0, 0, 0, 0);
    B().input().mouse_event(MOUSEEVENTF_LEFTUP_, 0, 0, 0, 0);
    EXPECT_EQ(S().focus(), list);
    const Rect bubble = S().abs_rect(item->in_popout.bubble_node);
    B().input().set_cursor_pos(Point{bubble.left + 2, bubble.top + 2});
    B().input().mouse_event(MOUSEEVENTF_LEFTDOWN_, 0, 0, 0, 0);
    B().input().mouse_event(MOUSEEVENTF_LEFTUP_, 0, 0, 0, 0);
    EXPECT_EQ(S().focus(), item->in_popout.bubble_node);
}

TEST_F(PointerTest, LazyBubblesAppearWhenTheCursorRestsOverTheItemOrAPointQueryHitsIt) {
    S().set_knob("lazy_bubbles", JVal(true));
    auto w = open();
    auto first = text(u"一");
    auto second = text(u"二");
    ASSERT_TRUE(first->in_popout.bubble_node && second->in_popout.bubble_node);
    EXPECT_FALSE(in_tree(first));
    EXPECT_FALSE(in_tree(second));

    // the cursor outside the list builds nothing; over an item it builds that item's bubble
    B().input().set_cursor_pos(Point{w->rect.left + 5, w->rect.top + 5});
    EXPECT_FALSE(in_tree(first) || in_tree(second));
    const Rect row = S().abs_rect(second->in_popout.node);
    B().input().set_cursor_pos(Point{row.left + 3, row.top + 3});
    EXPECT_TRUE(in_tree(second));
    EXPECT_FALSE(in_tree(first));

    // a point query on the bubble's place builds it and answers with it
    const Rect bubble = S().abs_rect(first->in_popout.bubble_node);
    auto e = B().uia().element_from_point(Point{bubble.left + 2, bubble.top + 2});
    ASSERT_TRUE(e);
    EXPECT_EQ(Sim::node_of(*e), first->in_popout.bubble_node);
    EXPECT_TRUE(in_tree(first));
    EXPECT_EQ(S().events("bubble_built", std::nullopt).size(), 2u);
}

TEST_F(PointerTest, WithoutTheKnobBubblesAreThereFromTheStart) {
    open();
    EXPECT_TRUE(in_tree(text(u"一")));
}

}  // namespace simtest
