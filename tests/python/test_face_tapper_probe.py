"""The avatar probe against the stand-in: the fast path without a click, the focus poll, the menu
read and its closing, and the list scrolled for a tall item and back."""

import logging

import pytest

from avatar_scene import (FT, WM_MOUSEWHEEL, escapes, group, left_clicks, lines, lparam_point, open_win,  # noqa: F401
                          posted, right_clicks)
from pellix.infra.uia import face_tapper as ft


@pytest.fixture
def tapper():
    return ft.FaceTapper()


def probe(tapper, win, item, **kw):
    return tapper.resolve_avatar(win, item.node.element(), **kw)


def test_name_in_the_tree_is_read_without_any_click(sim, group, tapper, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    item = group.deliver_text("张三", "你好")
    _, win = open_win(sim)
    mark = sim.journal.mark()
    result = probe(tapper, win, item)
    assert result == ("张三", ()) and not result.menu_opened
    assert posted(sim, mark) == [] and sim.journal(iface="input", since=mark) == []
    assert tapper._last_avatar_point is None
    assert lines(caplog) == [("DEBUG", "昵称快路径命中（未点击头像）: %s", ("张三",))]


def test_name_that_takes_the_focus_is_followed_by_one_blank_click(sim, group, tapper, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    item = group.deliver_text("李四", "在吗", avatar="focus")
    w, win = open_win(sim)
    left, top = item.node.rect[:2]
    mark = sim.journal.mark()
    assert probe(tapper, win, item) == ("李四", ())
    x, y = tapper._last_avatar_point
    assert (x - left, y - top) == (52, 32)
    assert [(h, m) for h, m, _, _ in right_clicks(sim, mark)] == [(w.handle, 0x204), (w.handle, 0x205)]
    clicks = left_clicks(sim, mark)
    assert len(clicks) == 2 and {h for h, *_ in clicks} == {w.handle}
    assert {lparam_point(lp) for _, _, _, lp in clicks} == {(left + 20 - w.rect[0], top + 25 - w.rect[1])}
    assert sim.journal(op="desktop_root", since=mark) == []          # the menu was never looked for
    assert [r.msg for r in caplog.records if r.name == FT][-1] == "右键头像: 点=(%s,%s) hwnd=0x%X 投递=%s"


def test_avatar_menu_is_read_and_closed_by_escape_to_its_own_window(sim, group, tapper):
    item = group.deliver_text("王五", "收到", avatar="menu")
    w, win = open_win(sim)
    mark = sim.journal.mark()
    result = probe(tapper, win, item)
    assert result == (None, ("@王五", "拍一拍"))
    assert result.is_avatar_menu and result.has_at and not result.is_message_menu
    (opened,) = sim.events(kind="menu_opened")
    assert escapes(sim, mark) == [opened["window"]]
    assert sim.menus() == [] and [e["how"] for e in sim.events(kind="menu_closed")] == ["escape_posted"]
    assert left_clicks(sim, mark) == []                              # no blank click after Escape


def test_menu_that_ignores_escape_takes_the_slow_path_then_the_blank_click(sim, group, tapper, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    sim.knobs.menu_ignores_escape = True
    item = group.deliver_text("王五", "收到", avatar="menu")
    w, win = open_win(sim)
    mark = sim.journal.mark()
    assert probe(tapper, win, item) == (None, ("@王五", "拍一拍"))
    (opened,) = sim.events(kind="menu_opened")
    assert escapes(sim, mark) == [opened["window"]] * 2              # fast path, then slow path
    assert len(left_clicks(sim, mark)) == 2
    sim.clock.advance(0.05)                                          # the client handles the posted click
    assert sim.menus() == [] and [e["how"] for e in sim.events(kind="menu_closed")] == ["click_outside"]
    msgs = [r[1] for r in lines(caplog)]
    assert msgs.index("快路径 ESC 后菜单仍可见，转慢路径") < msgs.index("菜单仍在，改用点击空白兜底")
    # not one Escape reached the main window or the pop-out
    assert [e for e in sim.events(kind="escape_delivered") if e["window"] != opened["window"]] == []
    assert sim.main() is not None and sim.popouts() == [w]


@pytest.mark.parametrize("own_left_click, menu", [("message_menu", True), ("none", False)])
def test_own_message_gives_a_message_menu_or_nothing(sim, group, tapper, own_left_click, menu):
    sim.knobs.own_left_click = own_left_click
    item = group.deliver_text("我", "我的", own=True)
    w, win = open_win(sim)
    mark = sim.journal.mark()
    result = probe(tapper, win, item)
    if menu:
        assert result.nickname is None and result.is_message_menu and "复制" in result.menu_items
        assert escapes(sim, mark) == [e["window"] for e in sim.events(kind="menu_opened")]
        assert left_clicks(sim, mark) == []
    else:
        assert result == (None, ()) and escapes(sim, mark) == []
        assert len(left_clicks(sim, mark)) == 2                      # one blank click
    assert sim.menus() == []


@pytest.mark.parametrize("timeout", [0, -1, float("nan")])
def test_no_wait_still_reads_the_focus_once_after_one_step(sim, group, tapper, timeout):
    item = group.deliver_text("赵六", "…", avatar="none")
    _, win = open_win(sim)
    mark = sim.journal.mark()
    assert probe(tapper, win, item, nickname_timeout=timeout) == (None, ())
    (read,) = sim.journal(op="focused_element", since=mark)
    sleeps = [r for r in sim.journal(op="sleep", since=mark) if r.seq < read.seq]
    assert sleeps[-1].args[0] == pytest.approx(0.008)


def test_default_wait_polls_the_focus_every_8_ms_for_150_ms(sim, group, tapper):
    item = group.deliver_text("赵六", "…", avatar="none")
    _, win = open_win(sim)
    mark = sim.journal.mark()
    probe(tapper, win, item)
    reads = sim.journal(op="focused_element", since=mark)
    assert len(reads) == 19 and reads[-1].time - reads[0].time == pytest.approx(18 * 0.008)


def test_gone_or_unreadable_targets_give_an_empty_probe_without_a_click(sim, group, tapper):
    item = group.deliver_text("王五", "收到", avatar="menu")
    w, win = open_win(sim)
    element = item.node.element()
    w.root.fail("ProcessId", times=None, error="platform")
    item.node.fail("ProcessId", times=None, error="platform")
    mark = sim.journal.mark()
    assert tapper.resolve_avatar(win, element) == (None, ())
    assert tapper.right_click_avatar_and_get_nickname_menu(win, element, max_try=5) is None
    sim.close_popout("工作群(5)")
    assert tapper.resolve_avatar(win, element) == (None, ())
    assert tapper.resolve_avatar(None, element) == (None, ())
    assert posted(sim, mark) == [] and tapper._last_avatar_point is None


def test_the_item_process_id_serves_when_the_window_has_none(sim, group, tapper):
    item = group.deliver_text("王五", "收到", avatar="focus")
    w, win = open_win(sim)
    w.root.fail("ProcessId", times=None, error="platform")
    assert probe(tapper, win, item) == ("王五", ())


def test_tall_item_is_scrolled_in_for_the_click_and_back_afterwards(sim, group, tapper):
    for i in range(3):
        group.deliver_text("张三", f"older {i}", height=78)
    tall = group.deliver_text("王五", "tall", avatar="menu", height=1968)
    below = group.deliver_text("张三", "below", height=258)
    w, win = open_win(sim, rect=(900, 216, 1880, 1100))            # its list runs from 276 to 900
    assert tall.node.rect[1] == -1326
    mark = sim.journal.mark()
    assert probe(tapper, win, tall) == (None, ("@王五", "拍一拍"))
    wheels = posted(sim, mark, msg=(WM_MOUSEWHEEL,))
    clicks = right_clicks(sim, mark)
    first_click = [r for r in sim.journal(op="post_message", since=mark) if r.args[1] == 0x204][0]
    before = [r for r in sim.journal(op="post_message", since=mark) if r.args[1] == WM_MOUSEWHEEL and r.seq < first_click.seq]
    assert before and len(wheels) > len(before)                      # scrolled in before, back after
    x, y = lparam_point(clicks[0][3])
    assert 276 <= y + 216 < 900                                      # the avatar was inside the list
    assert abs(below.node.rect[3] - 900) <= 3                        # back at the bottom
    assert sim.menus() == []
