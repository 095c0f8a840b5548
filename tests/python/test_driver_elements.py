"""The driver's handles on the main window: its element, the chat input with the poke that makes
the client build it, the activation click, and the pointer check on the first session row."""

import logging

import pytest

from pellix.infra.uia import driver

LOGGER = "pellix.infra.uia.driver"
POKE_POINTS = [(650, 840), (850, 888), (650, 936), (850, 952)]   # on (100, 200, 1100, 1000)
LAZY_LINE = "[_ensure_chat_input] 戳了一下输入区后才找到聊天输入框（UIA 树是惰性构建的）"


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    caplog.clear()
    return lambda: [r.getMessage() for r in caplog.records if r.name == LOGGER]


def make_driver(sim, **knobs):
    sim.reset(**knobs)
    sim.clock.use_virtual()
    return driver.WeChatDriver()


def pokes(sim, mark):
    return [r.args[0] for r in sim.journal(op="element_from_point", since=mark)]


def test_root_needs_a_live_main_window(sim):
    d = make_driver(sim)
    assert d._root().ClassName == "mmui::MainWindow"
    d._hwnd = None
    mark = sim.journal.mark()
    with pytest.raises(RuntimeError, match="^WeChat 窗口未就绪$"):
        d._root()
    assert sim.journal(iface="uia", since=mark) == []
    d._hwnd = sim.main().handle
    sim.client.hide_main()
    with pytest.raises(RuntimeError, match="^UIA 附着失败$"):
        d._root()


# The chat input as the client builds it: present at once, only after a poke, or never.
@pytest.mark.parametrize("knob, found, poked", [
    (None, True, False),
    ("lazy_chat_input", True, True),
    ("chat_input_absent", False, True),
])
def test_chat_input_is_looked_up_again_after_the_poke(sim, lines, knob, found, poked):
    d = make_driver(sim, **({knob: True} if knob else {}))
    sim.add_chat("Ann")
    sim.client.open_chat("Ann")
    lines()
    mark = sim.journal.mark()
    edit = d._ensure_chat_input()
    assert (edit is not None and edit.ClassName == "mmui::ChatInputField") == found
    assert pokes(sim, mark) == (POKE_POINTS if poked else [])
    expected = []
    if poked:
        expected.append("_poke_chat_input_area: 查询了输入区 4 个点")
    if poked and found:
        expected.append(LAZY_LINE)
    assert [line for line in lines() if line.startswith(("_poke", "[_ensure"))] == expected
    if found:   # found at once now: no poke, no line
        mark = sim.journal.mark()
        assert d._ensure_chat_input() is not None and pokes(sim, mark) == []


@pytest.mark.parametrize("failing, result, count_line", [
    (2, True, "_poke_chat_input_area: 查询了输入区 2 个点"),
    (4, False, None),
])
def test_failed_pokes_are_skipped(sim, lines, failing, result, count_line):
    d = make_driver(sim)
    sim.fault("element_from_point", times=failing)
    mark = sim.journal.mark()
    assert d._poke_chat_input_area() is result
    assert len(pokes(sim, mark)) == 4
    assert [x for x in lines() if x.startswith("_poke")] == ([count_line] if count_line else [])


def test_poke_of_an_empty_window_queries_nothing(sim):
    d = make_driver(sim)
    sim.client.set_main_rect((100, 200, 100, 1000))
    mark = sim.journal.mark()
    assert d._poke_chat_input_area() is False
    assert pokes(sim, mark) == []


def clicks(sim, mark):
    return [r.args for r in sim.journal(op="post_message", since=mark)]


def test_activation_click_posts_one_pair_near_the_corner(sim, lines):
    d = make_driver(sim, foreground_policy="locked")   # the window cannot come to the front
    sim.set_foreground(sim.foreign.window)
    h = d._hwnd
    mark = sim.journal.mark()
    start = sim.clock.now()
    assert d._activate_by_click(h) is True
    lp = (5 << 16) | 5
    assert clicks(sim, mark) == [(h, 0x0201, 1, lp), (h, 0x0202, 0, lp)]
    downs = [r.time for r in sim.journal(op="post_message", since=mark)]
    assert downs[1] - downs[0] == pytest.approx(0.03, abs=1e-6)
    assert sim.clock.now() - start >= 0.28
    assert "[唤起主窗] 已在 (105,205) 点击激活" in lines()
    assert d._activate_by_click(h, offset=20.7) and clicks(sim, mark)[-1][3] == (20 << 16) | 20


def test_activation_click_refusals(sim):
    d = make_driver(sim)
    mark = sim.journal.mark()
    assert d._activate_by_click(0) is False and d._activate_by_click(None) is False
    assert sim.journal(since=mark) == []
    narrow = sim.add_window(rect=(10, 10, 15, 300))
    assert d._activate_by_click(narrow.handle) is False
    assert clicks(sim, mark) == []
    with pytest.raises(ValueError):
        d._activate_by_click(narrow.handle, offset="x")


@pytest.mark.parametrize("rect, args, point", [
    ((100, 50, 1100, 850), (), (270, 134)),
    ((100, 50, 1099, 850), (), (269, 134)),            # 999 * 0.17 = 169.83 -> 169
    ((100, 50, 1100, 850), (0.5, 0.25), (600, 250)),   # the caller's fractions are used
])
def test_pointer_check_moves_the_cursor(sim, lines, rect, args, point):
    d = make_driver(sim)
    sim.client.set_main_rect(rect)
    d.debug_move_mouse_to_first_session(*args)
    assert sim.cursor() == point
    offsets = args or (0.17, 0.106)
    assert lines()[-1] == "[调试] 主窗左上: ({}, {})，偏移: ({}, {})，最终鼠标屏幕坐标: ({}, {})".format(
        rect[0], rect[1], *offsets, *point)


def test_pointer_check_without_a_usable_main_window(sim, lines):
    d = make_driver(sim)
    cursor = sim.cursor()
    sim.client.hide_main()
    d.debug_move_mouse_to_first_session()
    d._hwnd = None
    mark = sim.journal.mark()
    d.debug_move_mouse_to_first_session()
    assert sim.journal(since=mark) == [] and sim.cursor() == cursor
    d._hwnd = sim.foreign.window.handle
    d.debug_move_mouse_to_first_session(float("nan"))
    assert lines()[-3:] == ["主窗口 UIA 不存在", "主窗口句柄不存在",
                            "debug_move_mouse_to_first_session 异常: coordinate is not a finite number"]
