"""The item of a record: the element given or the record's own while it exists, else the element
with the same key in the chat's pop-out; preparing it for a context menu; the strict test for an
open client menu; and the message record module the actions are bound through."""

import logging

import pytest

from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.item_chores import DefaultItemChores, _find_same_node_in_window_by_runtime_id, \
    _has_wechat_xmenu_open
from pellix.infra.uia.message import ChatMessage, MessageAction
from pellix.infra.uia.popout_kit import ChatPopoutKit

from chores_scene import chores_lines, log_lines, record  # noqa: F401 (fixture)

MISSING_KEY = ("WARNING", "_resolve_node: 按 RuntimeId 也未找到对应节点", ())


class Lookup:
    """A driver standing in for the real one: its pop-out lookup answers as told."""

    def __init__(self, window=None, error=None):
        self.window, self.error, self.calls = window, error, []

    def find_chat_subwindow(self, title, timeout_sec=1.5):
        self.calls.append((title, timeout_sec))
        if self.error:
            raise self.error
        return self.window


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def test_a_live_element_is_its_own_answer_without_any_lookup(sim, chat, caplog):
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    driver = Lookup()
    chores = DefaultItemChores(driver, "张三")
    assert chores._resolve_node_from_item_or_msg(text.element(), record(None)) == text.element()
    assert chores._resolve_node_from_item_or_msg(None, record(text)) == text.element()
    assert driver.calls == [] and log_lines(caplog) == []


def test_a_rebuilt_item_is_found_again_by_its_key_in_the_pop_out(sim, chat, caplog):
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    msg = record(text)
    old = msg._node
    text.rebuild()                                  # same RuntimeId, the old element is gone
    chores = DefaultItemChores(WeChatDriver(), "张三")
    found = chores._resolve_node_from_item_or_msg(None, msg)
    assert found is not None and found != old and found == text.element()
    # an item passed in wins over the record's own, even a gone one
    other = chat.deliver_text("张三", "另一条")
    assert chores._resolve_node_from_item_or_msg(old, record(other)) == text.element()
    assert log_lines(caplog, logging.WARNING) == []


@pytest.mark.parametrize("case,line", [
    ("no candidate", ("WARNING", "_resolve_node: item 和 msg._node 都为空", ())),
    ("no record", ("WARNING", "_resolve_node: item 和 msg._node 都为空", ())),
    ("no pop-out", ("WARNING", "_resolve_node: 未找到聊天子窗", ())),
    ("lookup raises", ("WARNING", "_resolve_node: 查找聊天子窗失败: %s", "RuntimeError")),
    ("key unreadable", MISSING_KEY),
    ("stale window", MISSING_KEY),
])
def test_each_miss_gives_none_with_one_warning_naming_its_step(sim, chat, caplog, case, line):
    text = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    msg = record(text)
    driver = Lookup(window=win.root.element())
    if case == "no candidate":
        msg._node = None
    elif case == "no record":
        msg = None
    elif case == "no pop-out":
        text.rebuild()
        driver.window = None
    elif case == "lookup raises":
        text.rebuild()
        driver.error = RuntimeError("查找失败")
    elif case == "key unreadable":
        text.node.runtime_id_unreadable = True
        text.vanish()
    else:
        sim.close_popout("张三")                   # the cached window is stale
        text.vanish()
    mark = sim.journal.mark()
    assert DefaultItemChores(driver, "张三")._resolve_node_from_item_or_msg(None, msg) is None
    (level, template, args), = log_lines(caplog)
    if line[2] == "RuntimeError":
        assert (level, template, type(args[0]).__name__) == line[:2] + ("RuntimeError",)
    else:
        assert (level, template, args) == line
    if case == "key unreadable":
        assert sim.journal(op="children", since=mark) == []      # nothing walked
    if case in ("no pop-out", "lookup raises"):
        assert driver.calls == [("张三", 1.0)]


def test_resolve_node_without_a_record_and_the_walk_bound(sim, chat, caplog):
    first = chat.deliver_text("张三", "第一条")
    win = sim.open_popout("张三")
    assert DefaultItemChores(Lookup(), "张三")._resolve_node(None) is None
    assert log_lines(caplog) == [("WARNING", "_resolve_node: item 为空", ())]
    assert _find_same_node_in_window_by_runtime_id(win.root.element(), first.element()) == first.element()
    assert _find_same_node_in_window_by_runtime_id(win.root.element(), first.element(), max_nodes=3) is None


def test_preparing_brings_the_pop_out_forward_then_scrolls(sim, chat):
    text = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    sim.foreign.activate()
    driver = Lookup(window=win.root.element())
    chores = DefaultItemChores(driver, "张三")
    t0 = sim.clock.now()
    chores._prepare_for_context_menu(text.element())
    assert sim.foreground() == win.handle
    assert sim.clock.now() - t0 == pytest.approx(0.08 + 0.05)
    assert [e["element"]["serial"] for e in sim.events("scrolled_into_view")] == [text.node.serial]
    # without a pop-out: only the scroll and its wait
    driver.window = None
    sim.foreign.activate()
    t0 = sim.clock.now()
    chores._prepare_for_context_menu(text.element())
    assert sim.foreground() != win.handle and sim.clock.now() - t0 == pytest.approx(0.05)


@pytest.mark.parametrize("shape,open_", [("normal", False), ("menu_control", True)])
def test_only_a_menu_control_named_xmenu_counts_as_an_open_menu(sim, chat, shape, open_):
    sim.knobs.menu_shape = shape
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    assert _has_wechat_xmenu_open() is False
    left, top, right, bottom = text.node.children[-1].rect if text.node.children else text.node.rect
    ChatPopoutKit._right_click_at((left + right) // 2, (top + bottom) // 2)
    sim.clock.advance(0.1)
    assert len(sim.menus()) == 1
    assert _has_wechat_xmenu_open() is open_


def test_the_record_module_binds_actions_that_need_no_base_constructor(sim, chat, tmp_path):
    msg = ChatMessage(group="张三", text="你好", ts=1.5, mtype="text", raw_text="你好", is_self=False,
                      sender="张三", internal_tag=None, file_name=None)
    msg._node, msg._key, msg.msg_id, msg.file_path = "node", "2A.1", "2A.1", None
    chores = DefaultItemChores(Lookup(), "张三", base_dir=str(tmp_path))
    assert isinstance(chores, MessageAction)
    assert (chores._driver.__class__, chores._title, chores._base_dir) == (Lookup, "张三", str(tmp_path))
    assert msg.forward("李四") is False and msg.save_image() is None     # nothing bound yet
    calls = []

    class Recorder(MessageAction):
        def forward(self, m, to_contact, additional_message="", item=None, **options):
            calls.append((m, to_contact, additional_message, options))
            return True

    msg.bind_actions(Recorder())
    assert msg.forward("李四", "看看", max_try=1) is True
    assert calls == [(msg, "李四", "看看", {"max_try": 1})]
