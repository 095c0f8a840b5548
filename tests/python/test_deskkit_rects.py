"""deskkit: rectangles, window handles, screen size and window-size helpers."""

import pytest

from pellix import _platform
from pellix.infra.uia import deskkit


@pytest.fixture
def desk(sim):
    sim.reset(scene="none")
    return sim


def windows_calls(sim, since):
    return [(r.op, tuple(r.args)) for r in sim.journal(iface="windows", since=since)]


def test_get_rect_is_a_six_record(desk):
    w = desk.add_window(title="W", rect=(0, 0, 800, 600))
    node = w.root.add("PaneControl", name="p", rect=(10, 20, 110, 70))
    r = deskkit.get_rect(node.element())
    assert r == (10, 20, 110, 70, 100, 50)
    assert isinstance(r, deskkit.ControlRect)
    assert (r.left, r.top, r.right, r.bottom, r.width, r.height) == (10, 20, 110, 70, 100, 50)


@pytest.mark.parametrize("error, exc", [("gone", _platform.ElementGone),
                                        ("platform", _platform.PlatformError)])
def test_get_rect_lets_the_error_through(desk, error, exc):
    node = desk.add_window(title="W").root.add("PaneControl", name="p", rect=(0, 0, 5, 5))
    node.fail("BoundingRectangle", error=error)
    with pytest.raises(exc):
        deskkit.get_rect(node.element())


def test_get_rect_of_a_vanished_element_raises_element_gone(desk):
    node = desk.add_window(title="W").root.add("PaneControl", name="p", rect=(0, 0, 5, 5))
    e = node.element()
    node.vanish()
    with pytest.raises(_platform.ElementGone):
        deskkit.get_rect(e)


def test_get_hwnd_from_ctrl(desk):
    w = desk.add_window(title="W")
    child = w.root.add("PaneControl", name="p")
    assert deskkit.get_hwnd_from_ctrl(w.root.element()) == w.handle
    assert deskkit.get_hwnd_from_ctrl(child.element()) == 0   # no window, no second source
    assert deskkit.get_hwnd_from_ctrl(None) == 0


@pytest.mark.parametrize("error", ["gone", "platform"])
def test_get_hwnd_from_ctrl_is_0_when_the_handle_cannot_be_read(desk, error):
    w = desk.add_window(title="W")
    w.root.fail("NativeWindowHandle", error=error)
    assert deskkit.get_hwnd_from_ctrl(w.root.element()) == 0


def test_is_iconic(desk):
    w = desk.add_window(title="W", iconic=True)
    v = desk.add_window(title="V")
    assert deskkit.is_iconic(w.handle) is True
    assert deskkit.is_iconic(v.handle) is False
    assert deskkit.is_iconic(0) is False
    w.close()
    assert deskkit.is_iconic(w.handle) is False


def test_is_iconic_is_false_when_the_call_fails(desk):
    w = desk.add_window(title="W", iconic=True)
    desk.fault("is_iconic", error="platform")
    assert deskkit.is_iconic(w.handle) is False


def test_screen_size_reads_both_metrics_in_order(desk):
    mark = desk.journal.mark()
    size = deskkit.screen_size()
    calls = desk.journal(op="system_metric", since=mark)
    assert [tuple(r.args) for r in calls] == [(0,), (1,)]
    assert size == (calls[0].result, calls[1].result)


def test_screen_size_lets_the_error_through(desk):
    desk.fault("system_metric", nth=2, error="platform")
    with pytest.raises(_platform.PlatformError):
        deskkit.screen_size()


# ---------------------------------------------------------------- lock_window_width

@pytest.mark.parametrize("width, resized", [(977, True), (978, False), (980, False),
                                            (982, False), (983, True)])
def test_lock_window_width(desk, width, resized):
    w = desk.add_window(title="W", rect=(100, 50, 100 + width, 350))
    mark = desk.journal.mark()
    assert deskkit.lock_window_width(w.root.element(), 980) is None
    moves = [args for op, args in windows_calls(desk, mark) if op == "set_window_pos"]
    if resized:
        assert moves == [(w.handle, 0, 100, 50, 980, 300, 0x0014)]
        assert tuple(w.rect) == (100, 50, 1080, 350)
    else:
        assert moves == []
        assert tuple(w.rect) == (100, 50, 100 + width, 350)


def test_lock_window_width_gives_a_window_without_height_one_pixel(desk):
    w = desk.add_window(title="W", rect=(100, 50, 600, 50))
    mark = desk.journal.mark()
    deskkit.lock_window_width(w.root.element(), 980)
    moves = [args for op, args in windows_calls(desk, mark) if op == "set_window_pos"]
    assert moves == [(w.handle, 0, 100, 50, 980, 1, 0x0014)]


def test_lock_window_width_without_a_window_handle_makes_no_win32_call(desk):
    w = desk.add_window(title="W", rect=(0, 0, 500, 300))
    child = w.root.add("PaneControl", name="p")
    mark = desk.journal.mark()
    deskkit.lock_window_width(child.element(), 980)
    assert windows_calls(desk, mark) == []


@pytest.mark.parametrize("fault", ["closed", "window_rect_raises", "set_window_pos_raises",
                                   "handle_unreadable"])
def test_lock_window_width_drops_every_failure(desk, fault):
    w = desk.add_window(title="W", rect=(0, 0, 500, 300))
    e = w.root.element()
    if fault == "closed":
        w.close()
    elif fault == "window_rect_raises":
        desk.fault("window_rect", error="platform")
    elif fault == "set_window_pos_raises":
        desk.fault("set_window_pos", error="platform")
    else:
        w.root.fail("NativeWindowHandle", error="platform")
    mark = desk.journal.mark()
    assert deskkit.lock_window_width(e, 980) is None
    if fault in ("closed", "handle_unreadable", "window_rect_raises"):
        assert all(op != "set_window_pos" for op, _ in windows_calls(desk, mark))


# ---------------------------------------------------------------- window_rect_big_enough

@pytest.mark.parametrize(
    "size, mins, expected",
    [((300, 200), {}, True), ((299, 200), {}, False), ((300, 199), {}, False),
     ((1000, 800), {}, True), ((500, 400), {"min_w": 500, "min_h": 400}, True),
     ((500, 400), {"min_w": 501}, False), ((500, 400), {"min_h": 401}, False)],
)
def test_window_rect_big_enough(desk, size, mins, expected):
    w = desk.add_window(title="W", rect=(40, 30, 40 + size[0], 30 + size[1]))
    assert deskkit.window_rect_big_enough(w.handle, **mins) is expected


def test_window_rect_big_enough_is_false_without_a_window(desk):
    w = desk.add_window(title="W", rect=(0, 0, 800, 600))
    assert deskkit.window_rect_big_enough(0) is False
    desk.fault("window_rect", error="platform")
    assert deskkit.window_rect_big_enough(w.handle) is False
    w.close()
    assert deskkit.window_rect_big_enough(w.handle) is False
