"""The stand-in's pop-out tree, message item catalogue, geometry and item scripting (pellix._sim)."""

import pytest

from pellix.infra.uia import deskkit

S = 1.5          # display scale at the default 144 DPI
POPOUT = (900, 100, 1880, 900)
LIST_TOP, LIST_BOTTOM = 160, 700


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def open_popout(sim, title="张三", rect=None):
    return sim.open_popout(title, rect=rect)


def bfs(win):
    return list(deskkit.iter_bfs(win.root.element()))


def test_popout_tree_holds_title_bar_message_list_and_input_area(sim, chat):
    chat.deliver_text("张三", "早")
    chat.deliver_system("12:30")
    win = open_popout(sim)
    root = win.root
    assert [(c.control_type, c.class_name) for c in root.children] == [
        ("PaneControl", "mmui::ChatTitleBar"), ("ListControl", "mmui::RecyclerListView"),
        ("PaneControl", "mmui::ChatInputArea")]
    title_bar, lst, input_area = root.children
    assert [c.name for c in title_bar.children] == ["张三", "置顶", "最小化", "最大化", "关闭"]
    assert (lst.automation_id, lst.name, lst.rect) == ("chat_message_list", "消息", (900, LIST_TOP, 1880, LIST_BOTTOM))
    assert [c.name for c in lst.children] == ["早", "12:30"]
    assert input_area.rect == (900, LIST_BOTTOM, 1880, 900)
    edits = [e for e in bfs(win) if e.ControlTypeName == "EditControl"]
    assert [(e.ClassName, e.Name) for e in edits] == [("mmui::ChatInputField", "输入")]
    assert sim.find(class_name="mmui::ChatInputField", window=win).patterns == ["Value"]


def main_list(sim):
    return sim.find(class_name="mmui::RecyclerListView", window=sim.main())


def shown(lst):
    return [(c.class_name, c.name) for c in lst.children]


def vanish_first(chat):
    chat.items()[0].vanish()


def recall_first(chat):
    chat.items()[0].recall()


# The main window's chat area shows the open chat's message list as the chat's pop-out shows it: one
# model, the chat's items, in two views. What happens to the chat's items shows in both, the own
# items of a send after echo_delay; another chat entered shows that chat's list.
@pytest.mark.parametrize("change", [
    lambda chat: chat.deliver_text("张三", "又来"),
    lambda chat: chat.user_sends("我自己发的"),
    vanish_first,
    recall_first,
    lambda chat: chat.items()[0].set_name("改过"),
], ids=["arrives", "own-send", "deleted", "recalled", "renamed"])
def test_the_main_window_shows_the_open_chats_list_as_its_pop_out_does(sim, chat, change):
    chat.deliver_text("张三", "早")
    chat.deliver_text("张三", "午")
    sim.add_chat("李四").deliver_text("李四", "别的会话")
    win = open_popout(sim)
    sim.client.open_chat("张三")
    change(chat)
    sim.clock.advance(0.5)
    in_popout = shown(sim.find(class_name="mmui::RecyclerListView", window=win))
    assert shown(main_list(sim)) == in_popout and in_popout
    sim.close_popout("张三")
    assert shown(main_list(sim)) == in_popout
    sim.client.open_chat("李四")
    assert shown(main_list(sim)) == [("mmui::ChatTextItemView", "别的会话")]


# kind, make(chat) -> Item, ClassName, Name, bubble (ControlTypeName, ClassName) or None, avatar
CATALOGUE = [
    ("text", lambda c: c.deliver_text("张三", "你好"), "mmui::ChatTextItemView", "你好",
     ("TextControl", "mmui::XTextView"), True),
    ("image", lambda c: c.deliver_image("张三"), "mmui::ChatBubbleReferItemView", "图片",
     ("ImageControl", "mmui::XImageView"), True),
    ("video", lambda c: c.deliver_video("张三"), "mmui::ChatBubbleReferItemView", "视频 00:12",
     ("ImageControl", "mmui::XImageView"), True),
    ("red_packet", lambda c: c.deliver_red_packet("张三"), "mmui::ChatBubbleReferItemView",
     "[微信红包]恭喜发财，大吉大利", None, True),
    ("transfer", lambda c: c.deliver_transfer("张三"), "mmui::ChatBubbleReferItemView", "[转账]¥10.00", None, True),
    ("voice", lambda c: c.deliver_voice("张三"), "mmui::ChatVoiceItemView", "语音 4秒", None, True),
    ("file", lambda c: c.deliver_file("张三", "report.pdf"), "mmui::ChatBubbleItemView", "文件\nreport.pdf\n1.2M",
     ("PaneControl", "mmui::ChatFileItemView"), True),
    ("link", lambda c: c.deliver_link("张三", "周报", "公众号"), "mmui::ChatBubbleItemView", "周报\n公众号",
     ("PaneControl", "mmui::AppMessageItemView"), True),
    ("system", lambda c: c.deliver_system("以下为新消息"), "mmui::ChatItemView", "以下为新消息", None, False),
]


@pytest.mark.parametrize("kind, make, cls, name, bubble, avatar", CATALOGUE, ids=[r[0] for r in CATALOGUE])
def test_catalogue_item_elements(sim, chat, kind, make, cls, name, bubble, avatar):
    win = open_popout(sim)
    item = make(chat)
    node = item.node
    assert item.kind == kind
    assert (node.control_type, node.class_name, node.name) == ("ListItemControl", cls, name)
    assert node.automation_id == ("" if kind == "system" else f"msg_{node.serial}")
    assert set(node.patterns) == {"ScrollItem", "LegacyIAccessible"}
    assert node.element().ProcessId == 4242
    kids = [(c.control_type, c.class_name, c.name) for c in node.children]
    expected = [("ButtonControl", "mmui::ContactHeadView", "张三")] if avatar else []
    if bubble:
        expected.append(bubble + ((name,) if kind == "text" else ("",)))
    assert kids == expected
    assert item.key == deskkit.runtime_id_hex(node.element())
    assert item.key.startswith("2A.%X." % (win.handle & 0xFFFFFFFF))


def test_items_shown_when_the_popout_opens_and_as_they_arrive(sim, chat):
    first = chat.deliver_text("张三", "一")
    assert first.key is None and first.node is None
    win = open_popout(sim)
    second = chat.deliver_text("张三", "二")
    inserted = chat.deliver_text("张三", "插入", at=1)
    lst = sim.find(automation_id="chat_message_list", window=win)
    assert [c.name for c in lst.children] == ["一", "插入", "二"]
    assert [r["name"] for r in chat.transcript()] == ["一", "插入", "二"]
    assert [r["key"] for r in chat.transcript()] == [first.key, inserted.key, second.key]
    assert all(r["sender"] == "张三" and not r["own"] for r in chat.transcript())
    sim.close_popout("张三")
    assert second.key is None and chat.transcript()[2]["key"] is None


def test_custom_items_and_text_variants(sim, chat):
    open_popout(sim)
    padded = chat.deliver_custom("  mmui::ChatTextItemView ", "x", legacy_name="别名", automation_id="")
    assert (padded.node.class_name, padded.node.automation_id) == ("  mmui::ChatTextItemView ", "")
    assert padded.node.element().ClassName == "  mmui::ChatTextItemView "
    deep = chat.deliver_custom("mmui::ChatItemView", "", children=[
        {"control_type": "PaneControl", "children": [("TextControl", "内层")]},
        ("ButtonControl", "更多", "mmui::XButton"),
        {"control_type": "DocumentControl", "name": "", "value": "正文", "help_text": "提示", "legacy_name": "无"},
    ])
    pane, button, doc = deep.node.children
    assert [c.name for c in pane.children] == ["内层"]
    assert (button.control_type, button.class_name, button.name) == ("ButtonControl", "mmui::XButton", "更多")
    assert (doc.value, doc.help_text, doc.legacy_name) == ("正文", "提示", "无")
    assert sorted(doc.patterns) == ["LegacyIAccessible", "Value"]
    text = chat.deliver_text("张三", "\n\n两行\r\n文本 ", legacy_name="另一个", value="值", help_text="帮助")
    node = text.node
    assert (node.name, node.legacy_name, node.value, node.help_text) == ("\n\n两行\r\n文本 ", "另一个", "值", "帮助")
    with pytest.raises(TypeError):
        chat.deliver_text("张三", "x", colour="red")


# ---------------------------------------------------------------- geometry

@pytest.mark.parametrize("make, height", [
    (lambda c: c.deliver_text("张三", "一行"), 78),             # at least 52s
    (lambda c: c.deliver_text("张三", "一\n二\n三"), 132),      # 28s + 3 * 20s
    (lambda c: c.deliver_image("张三"), 225),
    (lambda c: c.deliver_video("张三"), 225),
    (lambda c: c.deliver_file("张三", "a.txt"), 150),
    (lambda c: c.deliver_link("张三", "t"), 150),
    (lambda c: c.deliver_red_packet("张三"), 150),
    (lambda c: c.deliver_transfer("张三"), 150),
    (lambda c: c.deliver_voice("张三"), 78),
    (lambda c: c.deliver_system("12:30"), 45),
    (lambda c: c.deliver_text("张三", "高", height=1968), 1968),
])
def test_item_heights_at_144_dpi(sim, chat, make, height):
    open_popout(sim)
    rect = make(chat).node.rect
    assert rect[3] - rect[1] == height


def test_incoming_item_parts_and_copy_points(sim, chat):
    open_popout(sim)
    image = chat.deliver_image("张三")
    left, top, right, bottom = image.node.rect
    assert (left, right, bottom) == (900, 1880, LIST_BOTTOM)         # spans the list; newest at the bottom
    avatar, bubble = image.node.children
    assert avatar.rect == (left + 39, top + 12, left + 93, top + 66)  # 26s, 8s, 62s, 44s
    assert bubble.rect == (left + 105, top + 6, left + 405, bottom - 6)
    # the copy and save ratio points of an incoming image fall on its bubble
    for fx, fy in [(0.12, 0.18), (0.17, 0.36)]:
        x, y = left + fx * (right - left), top + fy * (bottom - top)
        assert bubble.rect[0] <= x < bubble.rect[2] and bubble.rect[1] <= y < bubble.rect[3]


def test_rectangles_are_unclipped_and_offscreen_outside_the_list(sim, chat):
    items = [chat.deliver_text("张三", f"消息 {i}") for i in range(12)]
    open_popout(sim)
    tops = [i.node.rect[1] for i in items]
    assert tops == sorted(tops) and items[-1].node.rect[3] == LIST_BOTTOM
    offscreen = [i.node.rect[3] <= LIST_TOP for i in items]
    assert [i.node.offscreen for i in items] == offscreen
    assert offscreen[0] and not offscreen[-1]
    straddling = next(i for i in items if i.node.rect[1] < LIST_TOP < i.node.rect[3])
    assert straddling.node.offscreen is False


def test_layout_follows_the_window_size(sim, chat):
    win = open_popout(sim)
    item = chat.deliver_text("张三", "宽")
    deskkit.lock_window_width(win.root.element(), 1200)
    lst = sim.find(automation_id="chat_message_list", window=win)
    assert lst.rect == (900, LIST_TOP, 2100, LIST_BOTTOM)
    assert (item.node.rect[0], item.node.rect[2], item.node.rect[3]) == (900, 2100, LIST_BOTTOM)


# ---------------------------------------------------------------- list variants

@pytest.mark.parametrize("nesting", [1, 3])
def test_list_nesting_puts_panes_around_the_list(sim, chat, nesting):
    sim.knobs.list_nesting = nesting
    win = open_popout(sim)
    lst = sim.find(automation_id="chat_message_list", window=win)
    chain = []
    node = lst.parent
    while node != win.root:
        chain.append(node.control_type)
        node = node.parent
    assert chain == ["PaneControl"] * nesting
    assert "ListControl" not in [c.control_type for c in win.root.children]


def test_list_variants(sim, chat):
    sim.knobs.list_decoy = True
    sim.knobs.list_decorations = True
    sim.knobs.popout_filler_nodes = 50
    for i in range(3):
        chat.deliver_text("张三", str(i))
    win = open_popout(sim)
    lists = [c for c in win.root.children if c.control_type == "ListControl"]
    assert [l.name for l in lists] == ["", "消息"]
    rows = lists[1].children
    assert [(r.control_type, r.rect[3] - r.rect[1]) for r in rows[1:6:2]] == [("PaneControl", 4)] * 3
    assert (rows[-1].control_type, rows[-1].rect[3] - rows[-1].rect[1]) == ("ListItemControl", 6)
    order = [e.ControlTypeName for e in bfs(win)]
    assert order.index("EditControl") > 50
    sim.knobs.list_tiny_items = True
    sim.close_popout("张三")
    win = open_popout(sim)
    assert {r.rect[3] - r.rect[1] for r in sim.find(automation_id="chat_message_list", window=win).children
            if r.class_name == "mmui::ChatTextItemView"} == {9}


# ---------------------------------------------------------------- item operations

def test_item_vanish_rebuild_and_rekey(sim, chat):
    open_popout(sim)
    a, b, c = (chat.deliver_text("张三", n) for n in "abc")
    old_b = b.element()
    key_b = b.key
    b.rebuild()
    assert b.key == key_b and b.node.alive
    with pytest.raises(Exception) as gone:
        old_b.Name
    assert type(gone.value).__name__ == "ElementGone"
    assert deskkit.runtime_id_hex(old_b) == key_b        # a rebuilt element still answers its id
    assert b.element().Name == "b"
    old_c = c.element()
    key_c = c.key
    c.rekey()
    assert c.key != key_c and old_c.Name == "c"
    a_el = a.element()
    a.vanish()
    assert [r["name"] for r in chat.transcript()] == ["b", "c"]
    assert not a_el.Exists() and a.key is None


def test_item_name_and_failures(sim, chat):
    open_popout(sim)
    item = chat.deliver_text("张三", "旧")
    el = item.element()
    item.set_name("新\n第二行")
    assert (el.Name, sim.find(class_name="mmui::XTextView").name) == ("新\n第二行", "新\n第二行")
    assert el.BoundingRectangle[3] - el.BoundingRectangle[1] == 102    # 28s + 2 * 20s
    item.fail("Name", nth=2, error="platform")
    assert el.Name == "新\n第二行"
    with pytest.raises(Exception, match="property read failed"):
        el.Name
    assert el.Name == "新\n第二行"


def test_file_transfer_states_drive_the_marker_line(sim, chat):
    open_popout(sim)
    item = chat.deliver_file("张三", "a.zip", size="3K", states=[("对方上传中", 1.0), ("接收中", 2.0), "done"])
    el = item.element()
    assert el.Name == "文件\na.zip\n3K\n对方上传中" and item.state == "对方上传中"
    sim.clock.advance(1.0)
    assert el.Name == "文件\na.zip\n3K\n接收中"
    sim.clock.advance(2.0)
    assert el.Name == "文件\na.zip\n3K" and item.state == "done"
    item.set_states(["发送中"])
    assert el.Name == "文件\na.zip\n3K\n发送中"
    item.set_states([("not downloaded", 0)])
    assert item.state == "not_downloaded" and el.Name == "文件\na.zip\n3K"
    with pytest.raises(ValueError):
        item.set_states(["lost"])
    assert chat.deliver_file("张三", "b.txt").state == "done"


def test_delivery_moves_the_session_row_to_the_top(sim, chat):
    sim.add_chat("李四")
    rows = lambda: [r.name for r in sim.find_all(class_name="mmui::ChatSessionCell")]
    assert rows() == ["李四", "张三"]
    chat.deliver_text("张三", "在吗")
    assert rows() == ["张三", "李四"]
