"""Double click as four sent messages at the element's client point, bounded for hung windows."""

import logging

import pytest

from keystrokes import one_call_clicks

from pellix.infra.uia import typepost as tp

LOGGER = "pellix.infra.uia.typepost"
DOWN, UP = 0x0201, 0x0202


@pytest.fixture
def scene(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    win = sim.add_window(title="Target", rect=(100, 50, 600, 450))
    return sim, win


def clicks(win):
    return [m for m in win.messages() if m[0] in (DOWN, UP)]


def warnings(caplog):
    return [(r.msg, r.args) for r in caplog.records if r.name == LOGGER and r.levelno == logging.WARNING]


@pytest.mark.parametrize(
    "rect,client",
    [
        ((200, 60, 301, 71), (150, 15)),      # width 101 -> centre 250; height 11 -> 65
        ((100, 50, 102, 52), (1, 1)),
        ((120, 70, 1200, 90), (560, 30)),     # right of the client area still passes
    ],
)
def test_double_click_sends_four_messages_at_the_client_point(scene, rect, client):
    sim, win = scene
    node = win.root.add("ListItemControl", name="row", rect=rect)
    t0 = sim.clock.now()
    assert tp._mouse_double_click_center(node.element(), win.handle) is True
    x, y = client
    lp = (y << 16) | (x & 0xFFFF)
    assert clicks(win) == [(DOWN, 1, lp), (UP, 0, lp), (DOWN, 1, lp), (UP, 0, lp)]
    assert sim.clock.now() - t0 == pytest.approx(0.2)
    sent = sim.journal(op="send_message_timeout")
    assert [(r.args[1], r.args[4], r.args[5]) for r in sent] == [
        (DOWN, 2, 2000), (UP, 2, 2000), (DOWN, 2, 2000), (UP, 2, 2000)]


@pytest.mark.parametrize("interval,settle,elapsed", [(-5, -1, 0.0), (0, 30, 0.03), (500, 0, 0.5)])
def test_pauses_follow_the_options_and_never_go_negative(scene, interval, settle, elapsed):
    sim, win = scene
    node = win.root.add("ButtonControl", rect=(150, 60, 170, 80))
    t0 = sim.clock.now()
    assert tp._mouse_double_click_center(node.element(), win.handle, interval_ms=interval,
                                         settle_ms=settle) is True
    assert sim.clock.now() - t0 == pytest.approx(elapsed)


def test_hung_window_fails_within_the_bound_instead_of_blocking(scene, caplog):
    sim, win = scene
    node = win.root.add("ListItemControl", rect=(150, 60, 170, 80))
    win.knobs.hung = True
    t0 = sim.clock.now()
    caplog.set_level(logging.WARNING, logger=LOGGER)
    assert tp._mouse_double_click_center(node.element(), win.handle) is False
    assert sim.clock.now() - t0 == pytest.approx(2.0)      # one bounded message, no more
    assert sim.journal.count(op="send_message_timeout") == 1
    (msg, args), = warnings(caplog)
    assert msg == "[_mouse_double_click_center] 发送双击消息失败: %s"


@pytest.mark.parametrize(
    "case,template,args",
    [
        ("vanished", "[_mouse_double_click_center] 控件不存在", ()),
        ("zero_width", "[_mouse_double_click_center] 控件矩形尺寸异常", ()),
        ("rect_raises", "[_mouse_double_click_center] 获取控件矩形失败: %s", None),
        ("left_of_client", "[_mouse_double_click_center] 客户区坐标异常: (%s, %s)", (-40, 10)),
        ("s2c_fails", "[_mouse_double_click_center] ScreenToClient 失败", ()),
        ("s2c_raises", "[_mouse_double_click_center] 坐标换算失败: %s", None),
    ],
)
def test_each_failure_logs_its_warning_and_sends_nothing(scene, caplog, case, template, args):
    sim, win = scene
    rect = {"zero_width": (200, 60, 200, 80), "left_of_client": (50, 55, 70, 65)}.get(
        case, (200, 60, 220, 80))
    node = win.root.add("ButtonControl", rect=rect)
    element = node.element()
    if case == "vanished":
        node.vanish()
    elif case == "rect_raises":
        node.fail("BoundingRectangle", error="platform")
    elif case == "s2c_fails":
        sim.fault("screen_to_client", result=None)
    elif case == "s2c_raises":
        sim.fault("screen_to_client", error="platform")
    caplog.set_level(logging.WARNING, logger=LOGGER)
    assert tp._mouse_double_click_center(element, win.handle) is False
    assert clicks(win) == []
    (msg, got), = warnings(caplog)
    assert msg == template
    if args is not None:
        assert got == args
    else:
        assert len(got) == 1 and str(got[0])


@pytest.mark.parametrize("hwnd", [0, None])
def test_no_window_or_element_returns_false_silently(scene, caplog, hwnd):
    sim, win = scene
    node = win.root.add("ButtonControl", rect=(150, 60, 170, 80))
    mark = sim.journal.mark()
    assert tp._mouse_double_click_center(node.element(), hwnd) is False
    assert tp._mouse_double_click_center(None, win.handle) is False
    assert sim.journal(since=mark) == []
    assert warnings(caplog) == []


def test_interval_options_are_keyword_only(scene):
    sim, win = scene
    node = win.root.add("ButtonControl", rect=(150, 60, 170, 80))
    with pytest.raises(TypeError):
        tp._mouse_double_click_center(node.element(), win.handle, 80)


# The move that goes with the click is normalised over the virtual desktop, every monitor: a point
# on a monitor left of or above the primary one is reached as any other.
@pytest.mark.parametrize("point", [(-700, 300), (2500, -100), (0, 0), (1919, 1079)])
def test_a_click_lands_on_any_monitor(sim, point):
    sim.reset(scene="none", monitors=[(0, 0, 1920, 1080), (-1280, 0, 0, 1024), (1920, -400, 3200, 624)])
    tp._mouse_left_click_at(*point)
    assert tuple(sim.cursor()) == point
    assert [(e["x"], e["y"]) for e in sim.events("real_click")] == [point]


def test_left_click_at_moves_the_real_cursor(sim):
    sim.reset(scene="none")
    tp._mouse_left_click_at(321, 123)
    assert tuple(sim.cursor()) == (321, 123)
    # the press and release in one SendInput call with an absolute move to the point
    (moved, flags), = one_call_clicks(sim)
    assert flags == [0x0002, 0x0004] and moved == ((321 * 65536 + 1919) // 1920, (123 * 65536 + 1079) // 1080)
