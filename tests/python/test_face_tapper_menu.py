"""Finding, reading and closing the client's open context menu."""

import logging

import pytest

from avatar_scene import FT, escapes, group, left_clicks, lines, open_win, posted  # noqa: F401
from pellix.infra.uia import face_tapper as ft

POPUP = "Qt51514QWindowPopupDropShadowSaveBits"
NOT_FOUND = "没找到 %s（根子节点和落点两条路都没找到）；当时顶层的微信窗口: %s"


def menu_window(sim, names, rect=(500, 300, 700, 600), cls=POPUP, element_class="mmui::XMenu", pid=4242):
    w = sim.add_window(class_name=cls, rect=rect, pid=pid, element_class=element_class, name="")
    for n in names:
        w.root.add("MenuItemControl", class_name="mmui::XMenuItem", name=n)
    return w


def test_menu_texts_are_trimmed_unique_and_in_walk_order(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    menu_window(sim, ["复制", " 转发 ", "", "复制"])
    assert ft.FaceTapper()._read_open_menu_items() == ("复制", "转发")
    assert lines(caplog) == []                                       # a desktop child: nothing logged


def test_menu_texts_stop_at_30_texts_or_120_elements(sim):
    menu_window(sim, [f"项{i}" for i in range(40)])
    assert ft.FaceTapper()._read_open_menu_items() == tuple(f"项{i}" for i in range(30))
    assert ft.FaceTapper()._read_open_menu_items(max_items=0) == ("项0",)
    sim.reset()
    deep = menu_window(sim, [])
    holder = deep.root
    for _ in range(150):
        holder = holder.add("PaneControl")
    holder.add("MenuItemControl", name="太深")
    assert ft.FaceTapper()._read_open_menu_items() == ()


@pytest.mark.parametrize(
    "scene, shown",
    [("main", ["mmui::MainWindow"]), ("none", "一个都没有")],
)
def test_no_menu_anywhere_is_logged_with_the_clients_top_windows(sim, caplog, scene, shown):
    caplog.set_level(logging.DEBUG, logger=FT)
    sim.reset(scene)
    tapper = ft.FaceTapper()
    mark = sim.journal.mark()
    assert tapper._find_xmenu_from_point() is None
    assert sim.journal(op="element_from_point", since=mark) == []    # no point recorded: no query
    assert tapper._read_open_menu_items() == ()
    assert lines(caplog) == [("DEBUG", NOT_FOUND, ("mmui::XMenu", shown))]


@pytest.mark.parametrize("panes, found", [(11, True), (12, False)])
def test_climb_from_the_point_tests_12_elements(sim, panes, found):
    w = sim.add_window(rect=(0, 0, 400, 400), pid=4242)
    holder = w.root.add("PaneControl", class_name=" mmui::XMenu ", rect=(0, 0, 400, 400))
    for _ in range(panes):
        holder = holder.add("PaneControl", rect=(0, 0, 400, 400))
    tapper = ft.FaceTapper()
    tapper._last_avatar_point = (10, 10)
    menu = tapper._find_xmenu_from_point()
    assert (menu is not None) is found
    assert (tapper._find_open_xmenu() is not None) is found         # not a desktop child: by the point
    assert ft.FaceTapper._is_wechat_menu_open() is False


def test_unlistable_desktop(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    w = menu_window(sim, ["拍一拍"])
    tapper = ft.FaceTapper()
    tapper._last_avatar_point = (510, 310)
    sim.fault("children", times=None, when=lambda args: args[0]["class_name"] == "#32769", error="platform")
    assert tapper._read_open_menu_items() == () and lines(caplog) == []
    assert ft.FaceTapper._is_wechat_menu_open() is False
    assert ft.get_hwnd_from_ctrl(tapper._find_open_xmenu()) == w.handle


def test_fast_probe_skips_the_owner_other_processes_and_non_popups(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    owner = sim.add_window(rect=(0, 0, 1000, 800), pid=4242)
    tapper = ft.FaceTapper()
    assert tapper._find_menu_hwnd_fast(owner.handle) == 0            # no right click yet
    tapper._last_avatar_point = (100, 100)
    assert tapper._find_menu_hwnd_fast(owner.handle) == 0 and lines(caplog) == []
    menu_window(sim, [], rect=(105, 105, 300, 400), pid=5151)        # another process's pop-up
    assert tapper._find_menu_hwnd_fast(owner.handle) == 0 and lines(caplog) == []
    menu_window(sim, [], rect=(80, 80, 300, 400), cls="Qt51514QWindowIcon")
    assert tapper._find_menu_hwnd_fast(owner.handle) == 0
    assert [r[1] for r in lines(caplog)] == ["落点窗口类名 %r 不像弹出菜单，不碰它"] * 4
    hidden = menu_window(sim, [], rect=(60, 60, 300, 400))
    hidden.visible = False
    visible = menu_window(sim, [], rect=(125, 110, 300, 400))       # only (30, 18) lies on it
    assert tapper._find_menu_hwnd_fast(owner.handle) == visible.handle
    assert tapper._find_menu_hwnd_fast(0) == 0


# Processes that cannot be read (they read 0): the chat window's is no process, so another
# program's pop-up at the probe points, or a window of the menu's class among the desktop's
# children, whose process reads 0 as well, is not taken for the client's menu and gets no Escape.
def test_a_process_that_reads_0_matches_no_menu(sim, group):
    _, win = open_win(sim, rect=(800, 300, 1780, 1000))
    item = group.deliver_text("王五", "收到")
    owner = ft.get_hwnd_from_ctrl(win)
    foreign = menu_window(sim, ["复制"], rect=(80, 80, 700, 700), pid=5151)
    sim.fault("window_thread_process_id", times=None, result=(1, 0))
    tapper = ft.FaceTapper()
    tapper._last_avatar_point = (100, 100)
    assert tapper._find_menu_hwnd_fast(owner) == 0
    mark = sim.journal.mark()
    tapper._close_context_menu(win, item.node.element())
    assert foreign.handle not in escapes(sim, mark) and foreign.messages() == []


def test_points_no_screen_holds_are_refused_and_probes_stay_in_range(sim):
    owner = sim.add_window(rect=(0, 0, 1000, 800), pid=4242)
    tapper = ft.FaceTapper()
    for point in [(2**31, 0), (0, -2**31 - 1), (2**32 + 5, 7)]:
        with pytest.raises(ValueError):
            tapper._last_avatar_point = point
    tapper._last_avatar_point = (2**31 - 1, -2**31)              # the farthest screen points
    assert tapper._last_avatar_point == (2**31 - 1, -2**31)
    mark = sim.journal.mark()
    assert tapper._find_menu_hwnd_fast(owner.handle) == 0
    probes = [tuple(r.args[0]) for r in sim.journal(op="window_from_point", since=mark)]
    assert probes == [(2**31 - 1, -2**31 + 10), (2**31 - 1, -2**31 + 18), (2**31 - 11, -2**31 + 10),
                      (2**31 - 1, -2**31)]                        # held at the edge, never wrapped
    assert ft.FaceTapper._left_click_at_screen_point(2**32 + 100, 100) is False
    assert sim.journal(op="window_from_point", since=mark)[4:] == []


def test_fast_close_returns_once_the_menu_is_gone(sim, group, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    sim.knobs.menu_close_delay = 0.012                               # gone before the 4th check
    item = group.deliver_text("王五", "收到", avatar="menu")
    _, win = open_win(sim)
    tapper = ft.FaceTapper()
    mark = sim.journal.mark()
    tapper.resolve_avatar(win, item.node.element())
    close = [r for r in sim.journal(since=mark) if r.op == "post_message" and r.args[1] == 0x0100][0]
    checks = [r for r in sim.journal(op="is_window_visible", since=close.seq) if r.seq > close.seq]
    assert [r.result for r in checks] == [True, True, True, False]
    assert left_clicks(sim, mark) == [] and "快路径 ESC 后菜单仍可见，转慢路径" not in [r[1] for r in lines(caplog)]


# Flipped left and up, the menu covers the item's blank point: the blank click would activate the
# entry under it (a "拍一拍" the chat sees), so it is not made; a menu that took its Escape closes.
@pytest.mark.parametrize(
    "shape, flip, expected_lines, blank_clicks",
    [
        # flipped left and up: no probe point lies on the menu, the fast path finds nothing
        ("no_hwnd", "always", ["菜单没有窗口句柄，直接点空白关它", "菜单仍在，改用点击空白兜底"], 0),
        ("normal", "always", ["菜单仍在，改用点击空白兜底"], 0),      # still a desktop child right after Escape
        # inside the pop-out: found from the point only, so no client menu stays among the desktop's children
        ("in_popout", "never", ["菜单没有窗口句柄，直接点空白关它"], 0),
    ],
)
def test_slow_close_paths(sim, group, caplog, shape, flip, expected_lines, blank_clicks):
    caplog.set_level(logging.DEBUG, logger=FT)
    sim.knobs.menu_flip = flip
    sim.knobs.menu_shape = shape
    item = group.deliver_text("王五", "收到", avatar="menu")
    w, win = open_win(sim, rect=(800, 300, 1780, 1000))
    mark = sim.journal.mark()
    assert ft.FaceTapper().resolve_avatar(win, item.node.element()).menu_items == ("@王五", "拍一拍")
    slow = [r[1] for r in lines(caplog) if r[1] in ("菜单没有窗口句柄，直接点空白关它", "菜单仍在，改用点击空白兜底")]
    assert slow == expected_lines
    assert len(left_clicks(sim, mark)) == 2 * blank_clicks
    assert w.handle not in escapes(sim, mark) and sim.main().handle not in escapes(sim, mark)
    assert sim.events("menu_entry") == []                  # no entry was activated
    sim.clock.advance(0.05)
    assert sim.menus() == [] or shape in ("in_popout", "no_hwnd")


def test_slow_path_without_a_menu_blank_clicks_the_given_item_only(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    w = sim.add_window(rect=(0, 0, 800, 600), pid=4242)
    item = w.root.add("ListItemControl", rect=(100, 200, 500, 300))
    tapper = ft.FaceTapper()
    tapper._close_context_menu(None, None)
    assert posted(sim) == []
    tapper._close_context_menu(w.root.element(), item.element())
    assert len(posted(sim)) == 2 and lines(caplog) == []


def test_the_slow_close_path_never_sends_escape_to_another_programs_menu(sim, group):
    """The client's menu lies inside the pop-out; another program shows a window of the menu's class
    among the desktop's children: the probe's closing Escape is not posted to it."""
    sim.knobs.foreign_decoys = True
    sim.knobs.menu_shape = "in_popout"
    item = group.deliver_text("王五", "收到", avatar="menu")
    w, win = open_win(sim, rect=(800, 300, 1780, 1000))
    others = {x.handle for x in sim.windows() if x.pid != w.pid}
    mark = sim.journal.mark()
    ft.FaceTapper().resolve_avatar(win, item.node.element())
    assert [h for h, *_ in posted(sim, mark) if h in others] == []
