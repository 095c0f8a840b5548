"""bubble_text: message kinds, classification of message items, and their best text."""

import json
import pickle
import threading

import pytest

from pellix import _platform
from pellix.infra.uia import bubble_text, deskkit
from pellix.infra.uia.bubble_text import MessageType, classify_by_classname, extract_text_deep

REFER = "mmui::ChatBubbleReferItemView"
BUBBLE = "mmui::ChatBubbleItemView"


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    c = sim.add_chat("张三")
    sim.open_popout("张三")
    return c


# ---------------------------------------------------------------- MessageType

def test_message_type_is_a_str_enumeration():
    assert [(m.name, m.value) for m in MessageType] == [
        ("TEXT", "text"), ("IMAGE", "image"), ("VOICE", "voice"), ("VIDEO", "video"), ("FILE", "file"),
        ("SYSTEM", "system"), ("TIME", "time"), ("TRANSFER", "transfer"), ("RED_ENVELOPE", "hongbao")]
    assert MessageType.FILE == "file" and "image" == MessageType.IMAGE and MessageType.FILE != MessageType.IMAGE
    assert isinstance(MessageType.FILE, str)
    assert (str(MessageType.FILE), f"{MessageType.FILE}", "%s" % MessageType.FILE) == ("file", "file", "file")
    assert json.dumps({"mtype": MessageType.RED_ENVELOPE}) == '{"mtype": "hongbao"}'
    assert pickle.loads(pickle.dumps(MessageType.VOICE)) is MessageType.VOICE
    assert MessageType.__module__ == "pellix.infra.uia.bubble_text"


def test_module_loads_the_walk_and_rect_helpers():
    assert bubble_text.iter_bfs is deskkit.iter_bfs and bubble_text.get_rect is deskkit.get_rect


# ---------------------------------------------------------------- classification

CASES = [
    # rule 1 and 2: the class decides alone
    ("text", lambda c: c.deliver_text("张三", "图片也是文字"), MessageType.TEXT),
    ("voice", lambda c: c.deliver_voice("张三"), MessageType.VOICE),
    # rules 3 to 7 on the whole text
    ("image", lambda c: c.deliver_image("张三"), MessageType.IMAGE),
    ("image legacy only", lambda c: c.deliver_custom(REFER, "", legacy_name="图片"), MessageType.IMAGE),
    ("video", lambda c: c.deliver_video("张三"), MessageType.VIDEO),
    ("red packet", lambda c: c.deliver_red_packet("张三"), MessageType.RED_ENVELOPE),
    ("red packet and transfer", lambda c: c.deliver_custom(REFER, "[微信红包]转账"), MessageType.RED_ENVELOPE),
    ("transfer", lambda c: c.deliver_transfer("张三"), MessageType.TRANSFER),
    ("prefix before transfer", lambda c: c.deliver_custom(REFER, "图片 转账"), MessageType.IMAGE),
    ("refer default", lambda c: c.deliver_custom(REFER, "语音 3秒"), MessageType.IMAGE),
    ("refer empty", lambda c: c.deliver_custom(REFER, ""), MessageType.IMAGE),
    # rules 8 to 11 on the first non-blank line
    ("file", lambda c: c.deliver_file("张三", "报告.pdf"), MessageType.FILE),
    ("file uploading", lambda c: c.deliver_file("张三", "a.zip", states=["对方上传中"]), MessageType.FILE),
    ("bubble file word first", lambda c: c.deliver_custom(BUBBLE, "文件图片.png"), MessageType.FILE),
    ("bubble image and video", lambda c: c.deliver_custom(BUBBLE, "视频图片"), MessageType.IMAGE),
    ("bubble video", lambda c: c.deliver_custom(BUBBLE, "\n \n 一段视频\n图片"), MessageType.VIDEO),
    ("link card", lambda c: c.deliver_link("张三", "周报", "公众号"), MessageType.FILE),
    ("bubble default", lambda c: c.deliver_custom(BUBBLE, "a.tar.gz\n图片"), MessageType.FILE),
    ("bubble empty", lambda c: c.deliver_custom(BUBBLE, ""), MessageType.FILE),
    # rule 12 and the fall-through of an item view with an AutomationId
    ("system", lambda c: c.deliver_system("你撤回了一条消息"), MessageType.SYSTEM),
    ("item view with id, voice", lambda c: c.deliver_custom("mmui::ChatItemView", "语音 2秒", automation_id="m1"),
     MessageType.VOICE),
    ("item view with id, text", lambda c: c.deliver_custom("mmui::ChatItemView", "12:30", automation_id="m1"),
     MessageType.TEXT),
    # rules 13 to 17 for other classes
    ("other image", lambda c: c.deliver_custom("mmui::Other", "图片"), MessageType.IMAGE),
    ("other voice", lambda c: c.deliver_custom("mmui::Other", "\n语音"), MessageType.VOICE),
    ("other video", lambda c: c.deliver_custom("mmui::Other", "视频"), MessageType.VIDEO),
    ("other file", lambda c: c.deliver_custom("mmui::Other", "文件 x"), MessageType.FILE),
    ("other bracket", lambda c: c.deliver_custom("mmui::Other", "[图片]"), MessageType.TEXT),
    ("legacy name wins", lambda c: c.deliver_custom("mmui::Other", "图片", legacy_name="你好"), MessageType.TEXT),
    ("empty legacy name", lambda c: c.deliver_custom("mmui::Other", "图片", legacy_name=""), MessageType.IMAGE),
    ("padded class", lambda c: c.deliver_custom("  mmui::ChatVoiceItemView\t", "x"), MessageType.VOICE),
    ("class in other case", lambda c: c.deliver_custom("mmui::chatvoiceitemview", "x"), MessageType.TEXT),
]


@pytest.mark.parametrize("make, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_classification_rules(chat, make, expected):
    result = classify_by_classname(make(chat).element())
    assert result is expected


@pytest.mark.parametrize("fault", ["vanished", "class_fails", "every_read_fails"])
def test_failed_reads_count_as_empty_texts(sim, chat, fault):
    item = chat.deliver_red_packet("张三")
    element = item.element()
    if fault == "vanished":
        item.vanish()
        expected = MessageType.TEXT
    elif fault == "class_fails":
        item.fail("ClassName", error="platform")          # the text alone: rule 17
        expected = MessageType.TEXT
    else:
        for prop in ("ClassName", "AutomationId", "Name"):
            item.fail(prop, error="gone")
        sim.fault("pattern")
        expected = MessageType.TEXT
    assert classify_by_classname(element) is expected
    assert classify_by_classname(None) is MessageType.TEXT


def test_classification_reads_five_values_and_walks_nothing(sim, chat):
    element = chat.deliver_file("张三", "a.txt").element()
    mark = sim.journal.mark()
    classify_by_classname(element)
    assert [r.op for r in sim.journal(iface="uia", since=mark)] == [
        "class_name", "automation_id", "name", "pattern", "legacy_name"]


# ---------------------------------------------------------------- text extraction

TRASH_SUBTREE = [
    ("ButtonControl", "更多"),
    {"control_type": "PaneControl", "children": [("ButtonControl", "复制"), ("ButtonControl", "撤回")]},
    *[("PaneControl", f"装饰{i}") for i in range(3)],
    ("TextControl", "今晚七点开会"),
    ("ButtonControl", "消息免打扰"),
    {"control_type": "DocumentControl", "name": "", "value": "请带上电脑"},
]


def test_text_that_lives_only_in_the_subtree(chat):
    item = chat.deliver_custom("mmui::ChatItemView", "", automation_id="m9", children=TRASH_SUBTREE)
    assert extract_text_deep(item.element()) == "今晚七点开会"


@pytest.mark.parametrize("children, expected", [
    ([("ButtonControl", "复制"), ("ButtonControl", "撤回"), ("ButtonControl", "更多操作")], ""),
    ([("ButtonControl", "复制"), ("TextControl", "复制这段话")], "复制这段话"),
    ([("TextControl", "短 "), ("TextControl", "长得多的一句话")], "短 "),          # trailing white space first
    ([("TextControl", "一样长"), ("TextControl", "同样长")], "一样长"),           # earliest on a tie
    ([("TextControl", "重复"), ("TextControl", "重复 ")], "重复"),               # the first occurrence ranks
    ([("TextControl", "  前导空白"), ("TextControl", "短")], "  前导空白"),
    ([("TextControl", "行尾\r\n"), ("TextControl", "x")], "行尾"),
    ([("TextControl", "\u3000全角空白\u3000"), ("TextControl", "长一些的文字内容")], "\u3000全角空白\u3000"),
    ([], ""),
])
def test_ranking_of_subtree_texts(chat, children, expected):
    item = chat.deliver_custom("mmui::Other", "", children=children)
    assert extract_text_deep(item.element()) == expected


@pytest.mark.parametrize("name, legacy, expected", [
    ("你好\r\n", None, "你好"),
    ("你好 \n", None, "你好 "),
    ("复制", None, "复制"),                     # the dropped words apply to subtree texts only
    ("", "图片", "图片"),
    ("  前导", None, "  前导"),
])
def test_own_text(sim, chat, name, legacy, expected):
    item = chat.deliver_custom("mmui::Other", name, legacy_name=legacy, children=[("TextControl", "更长的子元素文字")])
    mark = sim.journal.mark()
    assert extract_text_deep(item.element()) == expected
    assert sim.journal.count(op="children", since=mark) == 0


def test_line_breaks_only_name_lets_the_walk_decide(sim, chat):
    item = chat.deliver_text("张三", "\r\n", legacy_name="旧名", help_text="由子树决定的文字")
    assert extract_text_deep(item.element()) == "由子树决定的文字"
    item = chat.deliver_text("张三", "\n\n", legacy_name="只有这个名字")
    assert extract_text_deep(item.element()) == "只有这个名字"   # collected from the item's own pattern


def test_text_children_first_then_twelve_others(sim, chat):
    children = [("PaneControl", f"p{i:02}") for i in range(20)]
    children[5] = ("TextControl", "t1")
    children[17] = {"control_type": "DocumentControl", "name": "t2"}
    item = chat.deliver_custom("mmui::Other", "", children=children)
    mark = sim.journal.mark()
    extract_text_deep(item.element())
    read = [r.result for r in sim.journal(op="name", since=mark)]
    others = [c[1] for c in children if isinstance(c, tuple) and c[0] == "PaneControl"]
    assert read == ["", "", "t1", "t2"] + others[:12]    # the item's Name: own text, then the walk


def test_candidates_of_one_element_in_order(chat):
    item = chat.deliver_custom("mmui::Other", "", children=[
        {"control_type": "EditControl", "name": "名", "value": "值", "legacy_name": "旧", "help_text": "帮助"},
        {"control_type": "TextControl", "name": "", "help_text": "只有帮助"},
    ])
    full, help_only = (c.element() for c in item.node.children)
    assert bubble_text._node_text_candidates(full) == ["名", "值", "值", "旧", "帮助"]
    assert bubble_text._node_text_candidates(help_only) == ["只有帮助"]
    assert bubble_text._node_text_candidates(None) == []


def test_guarded_reads_skip_values(sim, chat):
    item = chat.deliver_custom("mmui::Other", "", children=[
        {"control_type": "EditControl", "name": "名字", "value": "一个很长的值"},
        {"control_type": "PaneControl", "children": [("TextControl", "更深的很长很长的文字")]},
    ])
    edit, pane = item.node.children
    edit.pattern_fault("Value")
    pane.fail_children()
    assert extract_text_deep(item.element()) == "名字"


@pytest.mark.parametrize("fault", ["own_name", "child_type", "vanished"])
def test_unguarded_reads_pass_their_error(chat, fault):
    item = chat.deliver_custom("mmui::Other", "", children=[("TextControl", "文字")])
    element = item.element()
    if fault == "own_name":
        item.fail("Name", error="platform")
    elif fault == "child_type":
        item.node.children[0].fail("ControlTypeName", error="gone")
    else:
        item.vanish()
    with pytest.raises(_platform.PlatformError):
        extract_text_deep(element)


def test_absent_node_and_node_without_texts(chat):
    assert extract_text_deep(None) == ""
    item = chat.deliver_custom("mmui::Other", "", children=[("PaneControl", "")])
    assert extract_text_deep(item.element()) == ""


def test_a_runaway_depth_is_cut_off(chat):
    item = chat.deliver_custom("mmui::Other", "")
    node = item.node
    for level in range(1, 3001):
        node = node.add("PaneControl", name=f"level {level}")
    # Levels beyond the cut are not visited: "level 100" would otherwise be the longest text.
    assert extract_text_deep(item.element()) == "level 10"


def test_concurrent_extraction_from_listener_threads(chat):
    elements = [chat.deliver_custom("mmui::Other", "", children=[("TextControl", f"第{i}条消息 ")]).element()
                for i in range(8)]
    results, errors = {}, []

    def work(i, element):
        try:
            for _ in range(50):
                results[i] = (extract_text_deep(element), classify_by_classname(element))
        except BaseException as e:
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i, e)) for i, e in enumerate(elements)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert errors == []
    assert results == {i: (f"第{i}条消息 ", MessageType.TEXT) for i in range(8)}
