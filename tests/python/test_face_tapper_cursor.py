"""The cursor-moving clicks and the menu probe diagnostics, which the system itself never calls."""

import logging

import pytest

from avatar_scene import FT, group, lines, open_win, posted  # noqa: F401
from keystrokes import mouse_events
from pellix.infra.uia import face_tapper as ft

LEFTDOWN, LEFTUP, RIGHTDOWN, RIGHTUP = 0x0002, 0x0004, 0x0008, 0x0010


@pytest.fixture
def scene(sim):
    sim.clock.use_virtual()
    w = sim.add_window(rect=(0, 0, 800, 600), pid=4242)
    return w


@pytest.mark.parametrize(
    "item_rect, cursor",
    [((100, 200, 500, 280), (160, 245)), ((100, 200, 130, 280), (120, 245)), ((100, 200, 500, 240), (160, 225))],
)
def test_click_left_avatar_moves_the_cursor_and_clicks_there(sim, scene, item_rect, cursor):
    item = scene.root.add("ListItemControl", rect=item_rect)
    assert ft.FaceTapper().click_left_avatar(item.element()) is True
    assert sim.cursor() == cursor and mouse_events(sim) == [LEFTDOWN, LEFTUP]
    assert sim.journal(op="sleep") == []


def test_simulate_click_avatar_posts_or_falls_back_to_the_cursor(sim, scene, caplog):
    item = scene.root.add("ListItemControl", rect=(100, 200, 500, 300))
    tapper = ft.FaceTapper()
    assert tapper.simulate_click_avatar(scene.root.element(), item.element()) is True
    assert [m for _, m, _, _ in posted(sim)] == [0x0201, 0x0202] and mouse_events(sim) == []
    mark = sim.journal.mark()
    sim.fault("post_message", result=False)                        # the button-down is refused
    assert tapper.simulate_click_avatar(scene.root.element(), item.element()) is True
    assert len(posted(sim, mark)) == 2 and sim.cursor() == (160, 245) and mouse_events(sim, mark) == [LEFTDOWN, LEFTUP]
    assert lines(caplog) == []
    mark = sim.journal.mark()
    scene.root.fail("NativeWindowHandle", times=None, error="platform")   # no window known: no click at all
    assert tapper.simulate_click_avatar(scene.root.element(), item.element()) is False
    assert posted(sim, mark) == [] and mouse_events(sim, mark) == []
    [(level, template, _)] = lines(caplog)
    assert (level, template) == ("WARNING", "使用物理鼠标点击失败: %s")


# Another program's window kept on top over the avatar, and the client refusing posted clicks: the
# real cursor would click that program, which gets nothing.
@pytest.mark.parametrize("click", [
    lambda tapper, win, item: tapper.click_left_avatar(item),
    lambda tapper, win, item: tapper.simulate_click_avatar(win, item),
], ids=["click_left_avatar", "simulate_click_avatar"])
def test_the_avatar_clicks_never_reach_a_program_kept_on_top_over_it(sim, group, click):
    _, win = open_win(sim)
    item = group.deliver_text("张三", "在吗")
    left, top, _, bottom = item.node.rect
    cover = sim.add_window(title="on top", rect=(left - 10, top - 10, left + 200, bottom + 10), pid=5151)
    cover.topmost = True
    sim.fault("post_message", result=False, times=None)
    mark = sim.journal.mark()
    assert click(ft.FaceTapper(), win, item.element()) is False
    assert sim.events("real_click") == [] and mouse_events(sim, mark) == []
    assert cover.messages() == []


def test_simulate_click_avatar_clicks_nothing_for_a_gone_or_empty_item(sim, scene):
    empty = scene.root.add("ListItemControl", rect=(100, 200, 100, 300))
    gone = scene.root.add("ListItemControl", rect=(100, 200, 500, 300))
    gone_element = gone.element()
    gone.vanish()
    tapper = ft.FaceTapper()
    assert tapper.simulate_click_avatar(scene.root.element(), gone_element) is False
    assert tapper.simulate_click_avatar(scene.root.element(), empty.element()) is False
    assert posted(sim) == [] and mouse_events(sim) == []


def test_debug_mark_point_dwells_unless_the_dwell_is_negative(sim, scene, monkeypatch):
    ft.FaceTapper._debug_mark_point(10.9, -3.7)
    assert sim.cursor() == (10, -3) and sum(r.args[0] for r in sim.journal(op="sleep")) == pytest.approx(1.0)
    monkeypatch.setattr(ft, "DEBUG_MARK_DWELL_MS", -5)
    mark = sim.journal.mark()
    ft.FaceTapper._debug_mark_point(1, 2)
    assert sim.journal(op="sleep", since=mark) == []


@pytest.mark.parametrize("x", [float("nan"), float("inf"), 1e30, 2.0 ** 31])
def test_debug_mark_point_refuses_a_point_no_screen_coordinate_holds(sim, scene, caplog, x):
    before = sim.cursor()
    ft.FaceTapper._debug_mark_point(x, 5)
    assert [r[:2] for r in lines(caplog)] == [("WARNING", "调试描点失败: %s")]
    assert sim.cursor() == before and sim.journal(op="sleep") == []


def test_right_click_at_the_cursor_never_moves_it(sim, scene):
    before = sim.cursor()
    assert ft.FaceTapper.right_click_at_current_cursor_once() is True
    assert sim.cursor() == before and mouse_events(sim) == [RIGHTDOWN, RIGHTUP]


def test_menu_probe_logs_the_hit_and_its_ancestors(sim, group, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    item = group.deliver_text("王五", "收到", avatar="menu")
    w, win = open_win(sim)
    ft.FaceTapper().debug_probe_menu_after_right_click(win, item.node.element())
    x, y = sim.cursor()
    msgs = lines(caplog)
    assert msgs[0] == ("DEBUG", "已在头像位置真实右键一次", ())
    assert msgs[1] == ("DEBUG", "probe point=(%s,%s), dx=%s, dy=%s", (x + 36, y + 16, 36, 16))
    assert msgs[2] == ("DEBUG", "===== HIT CONTROL =====", ()) and msgs[-1][1] == "===== END ANCESTOR CHAIN ====="
    chain = [args[0] for _, tmpl, args in msgs[3:-1]]
    assert chain[0].startswith("[L0]  type=MenuItemControl, class=mmui::XMenuItem, name='@王五', auto_id='', pid=4242, rect=(")
    assert chain[-1].startswith("[L2]  type=PaneControl, class=#32769, name='桌面 1'")
    assert sim.menus() != []                                         # the menu stays open


def test_menu_probe_chain_lines_with_unreadable_properties_and_a_failing_parent(sim, scene, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    item = scene.root.add("ListItemControl", rect=(100, 200, 500, 300))
    chain = scene.root
    for _ in range(15):
        chain = chain.add("PaneControl", name="it's", rect=(0, 0, 800, 600))
    tapper = ft.FaceTapper()
    tapper.debug_probe_menu_after_right_click(scene.root.element(), item.element())
    lines_ = [a[0] for _, t, a in lines(caplog) if t == "%s"]
    assert len(lines_) == 10 and lines_[0].startswith('[L0]  type=PaneControl, class=, name="it\'s"')
    caplog.clear()
    chain.fail("Name", times=None, error="platform")
    chain.parent.fail("ControlTypeName", times=None, error="platform")
    sim.fault("parent", nth=2, error="platform")
    tapper.debug_probe_menu_after_right_click(scene.root.element(), item.element())
    lines_ = [a[0] for _, t, a in lines(caplog) if t == "%s"]
    assert lines_ == ["[L0]  type=, class=, name='', auto_id='', pid=0, rect=(0,0,0,0)",
                      "[L1]  type=, class=, name='', auto_id='', pid=0, rect=(0,0,0,0)"]


@pytest.mark.parametrize(
    "setup, warning",
    [("no_win", "win 无效"), ("flat_item", "item 矩形异常"), ("cursor_fails", "真实右键失败: %s"),
     ("no_element", "probe point -> <None 控件>")],
)
def test_menu_probe_warnings(sim, scene, caplog, setup, warning):
    item = scene.root.add("ListItemControl", rect=(100, 200, 500, 200 if setup == "flat_item" else 300))
    win = None if setup == "no_win" else scene.root.element()
    if setup == "cursor_fails":
        sim.fault("set_cursor_pos", error="platform")
    if setup == "no_element":
        sim.fault("element_from_point", result=None)                # nothing at the probe point
    ft.FaceTapper().debug_probe_menu_after_right_click(win, item.element())
    assert [r[1] for r in lines(caplog) if r[0] == "WARNING"] == [warning]
    if setup in ("no_win", "flat_item"):
        assert mouse_events(sim) == []
