// Message items of the client stand-in's pop-outs: own items, display scale and hit tests.
#include "platform/sim/item_geometry.h"
#include "sim_fixture.h"

namespace simtest {

namespace {

class ItemsTest : public ClientTest {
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
    ItemRef append(const char* kind, const char* cls, const Text& name, bool own) {
        ChatItem item;
        item.kind = kind;
        item.class_name = u16(cls);
        item.name = name;
        item.own = own;
        item.sender = own ? Text() : Text(u"Ann");
        auto lk = S().lock();
        return S().client().append_item(chat_, item, std::nullopt);
    }
    NodeRef hit(int x, int y) {
        auto e = B().uia().element_from_point(Point{x, y});
        return e ? Sim::node_of(*e) : nullptr;
    }
    std::shared_ptr<Chat> chat_;
};

bool inside(const Rect& r, double x, double y) { return r.left <= x && x < r.right && r.top <= y && y < r.bottom; }

}  // namespace

TEST_F(ItemsTest, OwnItemHasOnlyItsBubbleEndingRightOfTheRow) {
    auto w = open();
    auto incoming = append("image", "mmui::ChatBubbleReferItemView", u"图片", false);
    auto own = append("image", "mmui::ChatBubbleReferItemView", u"图片", true);
    ASSERT_EQ(own->in_popout.node->children.size(), 1u);
    const Rect row = S().abs_rect(own->in_popout.node);
    const Rect bubble = S().abs_rect(own->in_popout.bubble_node);
    EXPECT_EQ(bubble.right, row.right - 105);          // right - 70s
    EXPECT_EQ(bubble.right - bubble.left, 300);        // image 200s
    // The copy and save ratio points lie on the incoming bubble and on nothing of the own item.
    const Rect in_row = S().abs_rect(incoming->in_popout.node);
    for (double fx : {0.12, 0.17}) {
        for (double fy : {0.18, 0.36}) {
            const double x = row.left + fx * (row.right - row.left);
            EXPECT_FALSE(inside(bubble, x, row.top + fy * (row.bottom - row.top)));
            EXPECT_TRUE(inside(S().abs_rect(incoming->in_popout.bubble_node), in_row.left + fx * (in_row.right - in_row.left),
                               in_row.top + fy * (in_row.bottom - in_row.top)));
        }
    }
    EXPECT_EQ(hit(bubble.left + 5, bubble.top + 5), own->in_popout.bubble_node);
    EXPECT_EQ(hit(row.left + 20, row.top + 25), own->in_popout.node);   // the blank part of the row
    (void)w;
}

TEST_F(ItemsTest, HitTestsSeeItemsOnlyInsideTheList) {
    std::vector<ItemRef> items;
    for (int i = 0; i < 12; ++i) items.push_back(append("text", "mmui::ChatTextItemView", u"消息", false));
    auto w = open();
    const int list_top = w->rect.top + 60;
    ItemRef straddling;
    for (const auto& it : items) {
        const Rect r = S().abs_rect(it->in_popout.node);
        if (r.top < list_top && list_top < r.bottom) straddling = it;
    }
    ASSERT_TRUE(straddling);
    const Rect r = S().abs_rect(straddling->in_popout.node);
    EXPECT_EQ(hit(r.left + 5, r.top + 1)->class_name, Text(u"mmui::ChatTitleBar"));
    EXPECT_EQ(hit(r.left + 20, list_top + 1), straddling->in_popout.node);
    EXPECT_EQ(B().uia().is_offscreen(el(straddling->in_popout.node)), false);
    EXPECT_EQ(B().uia().is_offscreen(el(items.front()->in_popout.node)), true);
}

TEST(ItemGeometry, HeightsAndPartsScaleWithTheDisplay) {
    ChatItem text;
    text.kind = "text";
    text.name = u"a\r\nb\nc\rd";   // four drawn lines
    EXPECT_EQ(item_height(text, 1.0), 108);
    EXPECT_EQ(item_height(text, 2.0), 216);
    text.name = u"x";
    EXPECT_EQ(item_height(text, 1.0), 52);
    ChatItem file;
    file.kind = "file";
    file.sender = u"Ann";
    const ItemBox box = item_box(file, Rect{0, 0, 400, 200}, 2.0);
    ASSERT_TRUE(box.avatar);
    EXPECT_EQ(*box.avatar, (Rect{52, 16, 124, 88}));
    EXPECT_EQ(box.bubble, (Rect{140, 8, 380, 192}));   // 300s capped at 60 % of the row
    file.own = true;
    EXPECT_FALSE(item_box(file, Rect{0, 0, 400, 200}, 2.0).avatar);
}

}  // namespace simtest
