"""The sender verdict: end to end against the stand-in, and its rows with a scripted probe."""

import logging

import pytest

from pellix.infra.uia import deskkit

from avatar_scene import (FT, GROUP, PP, WM_MOUSEWHEEL, WM_RBUTTONDOWN, escapes, group, left_clicks, lines,  # noqa: F401
                          open_win, posted, right_clicks)
from pellix.infra.uia import face_tapper as ft
from pellix.infra.uia import poster_probe as pp


def verdict(win, item, title=GROUP, probe=None):
    probe = probe or pp.PosterProbe()
    return probe.resolve_by_click(win, item.node.element(), close_after=True, chat_title=title)


def test_group_chat_verdicts(sim, group):
    sim.knobs.own_left_click = "message_menu"
    zhang = group.deliver_text("张三", "你好")
    li = group.deliver_text("李四", "在吗", avatar="focus")
    wang = group.deliver_text("王五", "收到", avatar="menu")
    own_plain = group.deliver_text("我", "我的", own=True)
    w, win = open_win(sim)
    probe = pp.PosterProbe()

    mark = sim.journal.mark()
    assert verdict(win, zhang, probe=probe) == (False, "张三")
    assert posted(sim, mark) == []                                   # fast path: no click at all

    mark = sim.journal.mark()
    assert verdict(win, li, probe=probe) == (False, "李四")
    assert len(left_clicks(sim, mark)) == 2 and escapes(sim, mark) == []   # exactly one blank click

    mark = sim.journal.mark()
    assert verdict(win, wang, probe=probe) == (False, None)
    assert escapes(sim, mark) == [sim.events(kind="menu_opened")[-1]["window"]]

    assert verdict(win, own_plain, probe=probe) == (True, None)      # the message menu of an own item
    sim.knobs.own_left_click = "none"
    assert verdict(win, own_plain, probe=probe) == (True, None)      # no menu at all
    sim.clock.advance(0.05)
    assert sim.menus() == [] and sim.popouts() == [w] and sim.main() is not None


def test_one_to_one_avatar_menu_gives_the_chat_title(sim):
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    item = chat.deliver_text("张三", "在吗", avatar="menu")
    _, win = open_win(sim, "张三")
    assert verdict(win, item, title="  张三 ") == (False, "张三")
    assert verdict(win, item, title=None) == (False, "张三")         # the window's Name serves
    assert sim.events(kind="menu_opened")[-1]["entries"] == ["拍一拍"]


def test_a_probe_that_raises_gives_none_none_and_the_list_scrolls_back(sim, group, caplog):
    caplog.set_level(logging.DEBUG)
    for i in range(3):
        group.deliver_text("张三", f"older {i}", height=78)
    tall = group.deliver_text("王五", "tall", avatar="menu", height=1968)
    below = group.deliver_text("张三", "below", height=258)
    _, win = open_win(sim, rect=(900, 216, 1880, 1100))
    # the fast close path's Escape is not guarded: its failure ends the probe
    sim.fault("post_message", times=None, when=lambda args: args[1] == 0x0100, error="platform")
    mark = sim.journal.mark()
    assert verdict(win, tall) == (None, None)
    (warning,) = [r for r in caplog.records if r.name == PP and r.levelno >= logging.WARNING]
    assert warning.msg == "解析头像失败: %s" and type(warning.exc_info[1]).__name__ == "PlatformError"
    assert [r for r in caplog.records if r.name == PP and r is not warning] == []
    assert posted(sim, mark, msg=(WM_MOUSEWHEEL,)) and abs(below.node.rect[3] - 900) <= 3


class FakeTapper:
    def __init__(self, result):
        self.result = result
        self.calls = []

    def resolve_avatar(self, win, item):
        self.calls.append((win, item))
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result


@pytest.mark.parametrize(
    "nickname, menu, title, expected, line",
    [
        ("", ["拍一拍"], "Alice", (False, "Alice"), "私聊消息，sender 取会话标题: %r"),   # empty name: no name
        (None, ["@王五", "拍一拍"], "Alice", (False, None), "群聊他人消息，但昵称未读到（title=%r）"),
        (None, ["拍一拍"], "工作群(5)", (False, None), "群聊他人消息，但昵称未读到（title=%r）"),
        (None, ["拍一拍"], "  Bob  ", (False, "Bob"), "私聊消息，sender 取会话标题: %r"),
        (None, ["拍一拍"], "张三（2)", (False, None), "群聊他人消息，但昵称未读到（title=%r）"),
        (None, ["复制", "拍一拍"], "Alice", (True, None), "弹出的是消息菜单而非头像菜单（menu=%s），判定为自己发送"),
        (None, ["设置备注和标签"], "Alice", (True, None), "弹出的是消息菜单而非头像菜单（menu=%s），判定为自己发送"),
        (None, [], "Alice", (True, None), "右键没有弹出菜单 => 左侧无头像 => 自己发的"),
    ],
)
def test_verdict_rows(sim, caplog, nickname, menu, title, expected, line):
    caplog.set_level(logging.DEBUG, logger=PP)
    probe = pp.PosterProbe()
    probe.clicker = FakeTapper(ft.AvatarProbe(nickname, menu))
    win = sim.add_window(name="窗口名").root.element()
    for close_after in (True, False):
        assert probe.resolve_by_click(win, None, close_after=close_after, chat_title=title) == expected
    assert [r[1] for r in lines(caplog, PP)] == [line, line]
    assert len(probe.clicker.calls) == 2


@pytest.mark.parametrize("window_name, expected", [("私聊对象", (False, "私聊对象")), ("", (False, None)), (None, (False, None))])
def test_blank_chat_title_falls_back_to_the_window_name(sim, caplog, window_name, expected):
    caplog.set_level(logging.DEBUG, logger=PP)
    probe = pp.PosterProbe()
    probe.clicker = FakeTapper(ft.AvatarProbe(None, ["拍一拍"]))
    w = sim.add_window(name=window_name)
    if window_name is None:
        w.root.fail("Name", times=None, error="platform")
    assert probe.resolve_by_click(w.root.element(), None, chat_title="   ") == expected
    assert lines(caplog, PP)[-1][2] == (window_name or "",)


def test_window_name_is_read_only_for_an_avatar_menu_without_a_title(sim):
    probe = pp.PosterProbe()
    w = sim.add_window(name="窗口名")
    for result in (ft.AvatarProbe("张三", ()), ft.AvatarProbe(None, ["复制"])):
        probe.clicker = FakeTapper(result)
        mark = sim.journal.mark()
        probe.resolve_by_click(w.root.element(), None)
        assert sim.journal(op="name", since=mark) == []
    probe.clicker = FakeTapper(ft.AvatarProbe(None, ["拍一拍"]))
    mark = sim.journal.mark()
    probe.resolve_by_click(w.root.element(), None, chat_title="Bob")
    assert sim.journal(op="name", since=mark) == []


def test_errors_of_the_probe_are_caught_with_their_traceback_interruptions_pass(sim, caplog):
    probe = pp.PosterProbe()
    probe.clicker = FakeTapper(ValueError("boom"))
    assert probe.resolve_by_click(None, None) == (None, None)
    (warning,) = [r for r in caplog.records if r.name == PP]
    assert warning.args == (probe.clicker.result,) and warning.exc_info[2] is not None
    probe.clicker = FakeTapper(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        probe.resolve_by_click(None, None)


@pytest.mark.parametrize(
    "title, group_title",
    [("工作群(5)", True), ("工作群（12）", True), (" 群 ( 3 ) \n", True), ("群(5）", True), ("群（５）", True),
     ("群(5)x", False), ("群()", False), ("群(5a)", False), ("", False), (None, False), ("群[5]", False)],
)
def test_group_titles(title, group_title):
    assert pp.is_group_chat_title(title) is group_title


def test_pid_window_title_and_escape_to_a_popup(sim, caplog):
    w = sim.add_window(name="  标题 ")
    assert pp.PosterProbe._window_title(w.root.element()) == "标题"
    assert pp.PosterProbe._window_title(None) == ""
    probe = pp.PosterProbe()
    assert probe._get_pid(w.root.element()) == w.pid and probe._get_pid(None) == 0
    deskkit.bring_to_front_force(w.handle)                          # the typed Escape's fallback reaches it
    sim.fault("post_message", times=None, error="platform")
    sim.fault("send_input", times=None, error="platform")
    probe.close_popup_with_escape(w.handle)                          # logged, never raised
    assert lines(caplog, PP) == [("WARNING", "关闭弹窗时出现错误: %s", lines(caplog, PP)[0][2])]


def user_switches_at_the_click(sim):
    """The user brings another program forward as the probe's right click goes."""
    def switch(args):
        if args[1] == WM_RBUTTONDOWN:
            sim.foreign.activate()
            sim.knobs.foreground_policy = "locked"
        return False
    sim.fault("post_message", when=switch)


def avatar_covered(sim, item):
    left, top, _, _ = item.node.rect
    cover = sim.add_window(title="on top", rect=(left + 40, top + 20, left + 70, top + 50), pid=5151)
    cover.topmost = True


# The slow path reads the focus and the menus of the window in front: with the pop-out not in front
# (kept away, or left during the probe), or its avatar point under another window, a message from
# another person whose name shows only on a click would read as nothing and be taken for the
# caller's own. No verdict then; the listener delivers the item.
@pytest.mark.parametrize("arrange", ["in front", "program kept in front", "user switches at the click", "avatar covered"])
def test_a_probe_only_judges_while_its_popout_is_in_front(sim, caplog, arrange):
    caplog.set_level(logging.WARNING, logger=FT)
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    item = chat.deliver_text("张三", "在吗", avatar="focus")
    w, win = open_win(sim, "张三")
    if arrange == "program kept in front":
        sim.foreign.activate()
        sim.knobs.foreground_policy = "locked"
    elif arrange == "user switches at the click":
        user_switches_at_the_click(sim)
    elif arrange == "avatar covered":
        avatar_covered(sim, item)
    expected = (False, "张三") if arrange == "in front" else (None, None)
    assert verdict(win, item, title="张三") == expected
    if arrange != "in front":
        warning, = [r for r in caplog.records if r.name == PP]
        assert warning.msg == "解析头像失败: %s" and type(warning.exc_info[1]).__name__ == "RuntimeError"
    if arrange == "program kept in front":
        assert right_clicks(sim) == []                               # no probe at all
    assert sim.menus() == [] and w in sim.popouts()


def test_no_menu_in_a_popout_closed_before_the_probe_gives_no_verdict(sim, caplog):
    """The listener's probe waited for the screen while the user closed the pop-out: nothing was
    clicked, so no menu tells nothing about who sent the item."""
    caplog.set_level(logging.DEBUG, logger=PP)
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    item = chat.deliver_text("张三", "在吗", avatar="focus")
    _, win = open_win(sim, "张三")
    element = item.node.element()
    sim.close_popout("张三")
    mark = sim.journal.mark()
    assert pp.PosterProbe().resolve_by_click(win, element, chat_title="张三") == (None, None)
    assert right_clicks(sim, mark) == []
    assert lines(caplog, PP) == [("WARNING", "聊天窗口已关闭，头像没有探测，发送者待定", ())]
