// Context menus of the client stand-in on own messages (which only C++ can deliver so far): the
// recall entry and the own item's left part.
#include "sim_fixture.h"

namespace simtest {

namespace {

LParam lp(Point client) { return (static_cast<LParam>(client.y & 0xFFFF) << 16) | (client.x & 0xFFFF); }

class OwnMenuTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        S().clock().use_virtual();
        auto lk = S().lock();
        chat_ = S().client().add_chat(u"Ann", "single", {}, true);
        ChatItem item;
        item.kind = "text";
        item.class_name = u"mmui::ChatTextItemView";
        item.name = u"说错了";
        item.own = true;
        own_ = S().client().append_item(chat_, item, std::nullopt);
        win_ = S().client().open_popout(u"Ann", std::nullopt);
    }
    // A posted right click at a fraction of the own item's row.
    NodeRef right_click(double fx, double fy) {
        const Rect row = S().abs_rect(own_->in_popout.node);
        const Point client{static_cast<int>(row.left + fx * (row.right - row.left)) - win_->rect.left,
                           static_cast<int>(row.top + fy * (row.bottom - row.top)) - win_->rect.top};
        B().windows().post_message(win_->handle, WM_RBUTTONDOWN_, 2, lp(client));
        B().windows().post_message(win_->handle, WM_RBUTTONUP_, 0, lp(client));
        S().clock().advance(0.05);
        auto lk = S().lock();
        auto menus = S().client().open_menus();
        return menus.empty() ? nullptr : menus.front();
    }
    std::shared_ptr<Chat> chat_;
    ItemRef own_;
    WindowRef win_;
};

std::vector<Text> entry_names(const NodeRef& menu) {
    std::vector<Text> out;
    for (const auto& e : menu->children) out.push_back(e->name.value_or(Text()));
    return out;
}

}  // namespace

TEST_F(OwnMenuTest, RecallTurnsTheOwnMessageIntoASystemRow) {
    NodeRef menu = right_click(0.8, 0.5);   // on the own bubble, right of the middle
    ASSERT_TRUE(menu);
    const std::vector<Text> expected{u"复制", u"放大阅读", u"翻译", u"转发", u"收藏", u"多选", u"引用", u"撤回", u"删除"};
    ASSERT_EQ(entry_names(menu), expected);
    const NodeRef recall = menu->children[7];
    const Rect r = S().abs_rect(recall);
    const WindowRef mw = S().window_of(menu);
    const Point client{r.left + 20 - mw->rect.left, (r.top + r.bottom) / 2 - mw->rect.top};
    B().windows().send_message_timeout(mw->handle, WM_LBUTTONDOWN_, 1, MsgArg::of(lp(client)), 2, 2000);
    B().windows().send_message_timeout(mw->handle, WM_LBUTTONUP_, 0, MsgArg::of(lp(client)), 2, 2000);
    auto lk = S().lock();
    ASSERT_TRUE(own_->in_popout.node && own_->in_popout.node->alive);
    EXPECT_EQ(own_->kind, "system");
    EXPECT_EQ(own_->in_popout.node->class_name, Text(u"mmui::ChatItemView"));
    EXPECT_EQ(own_->in_popout.node->name, Text(u"你撤回了一条消息"));
    EXPECT_EQ(own_->in_popout.node->automation_id, Text());
    EXPECT_TRUE(S().client().open_menus().empty());
}

TEST_F(OwnMenuTest, TheLeftPartOfAnOwnItemOpensItsMenuOnlyWhenTheKnobSaysSo) {
    EXPECT_FALSE(right_click(0.17, 0.5));
    S().set_knob("own_left_click", JVal("message_menu"));
    EXPECT_TRUE(right_click(0.17, 0.5));
}

}  // namespace simtest
