"""The probe's posted clicks: the right click at the avatar, a left click at a screen point and
the blank click."""

import logging

import pytest

from avatar_scene import FT, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, lines, posted
from pellix.infra.uia import face_tapper as ft


@pytest.fixture
def scene(sim):
    """A client window at (300, 100) holding one item at (100, 200)-(500, 300) on the screen."""
    w = sim.add_window(rect=(300, 100, 1100, 700), pid=4242)
    item = w.root.add("ListItemControl", rect=(400, 200, 800, 300))
    return w, item


def test_right_click_posts_down_and_up_at_the_avatar_in_client_coordinates(sim, scene, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    w, item = scene
    tapper = ft.FaceTapper()
    assert tapper.simulate_right_click_avatar(w.root.element(), item.element()) is True
    assert tapper._last_avatar_point == (452, 232)
    lp = (232 - 100) << 16 | (452 - 300)
    assert posted(sim) == [(w.handle, WM_RBUTTONDOWN, 2, lp), (w.handle, WM_RBUTTONUP, 0, lp)]
    assert lines(caplog) == [("DEBUG", "右键头像: 点=(%s,%s) hwnd=0x%X 投递=%s", (452, 232, w.handle, True))]


def test_right_click_failures(sim, scene, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    w, item = scene
    tapper = ft.FaceTapper()
    tapper._last_avatar_point = (1, 2)
    gone = w.root.add("ListItemControl", rect=(400, 200, 800, 300))
    gone_element = gone.element()
    gone.vanish()
    assert not tapper.simulate_right_click_avatar(None, item.element())
    assert not tapper.simulate_right_click_avatar(w.root.element(), gone_element)
    assert lines(caplog) == [] and tapper._last_avatar_point == (1, 2)

    empty = w.root.add("ListItemControl", rect=(400, 200, 400, 300))
    assert not tapper.simulate_right_click_avatar(w.root.element(), empty.element())
    assert lines(caplog)[-1][1] == "算头像坐标失败: %r" and tapper._last_avatar_point == (1, 2)

    without_handle = sim.add_window(rect=(300, 100, 1100, 700), pid=4242)
    without_handle.root.fail("NativeWindowHandle", times=None, error="platform")
    assert not tapper.simulate_right_click_avatar(without_handle.root.element(), item.element())
    assert lines(caplog)[-1] == ("DEBUG", "拿不到窗口句柄，右键发不出去", ())
    assert tapper._last_avatar_point == (452, 232) and posted(sim) == []


def test_a_refused_button_down_still_posts_the_button_up(sim, scene, caplog):
    caplog.set_level(logging.DEBUG, logger=FT)
    w, item = scene
    sim.fault("post_message", result=False)
    assert ft.FaceTapper().simulate_right_click_avatar(w.root.element(), item.element()) is False
    assert [m for _, m, _, _ in posted(sim)] == [WM_RBUTTONDOWN, WM_RBUTTONUP]
    assert lines(caplog)[-1][2][-1] is False


@pytest.mark.parametrize("item_left, client_x", [(100, 52), (43, -5)])
def test_lparam_holds_x_in_its_low_word_and_y_in_the_next(sim, item_left, client_x):
    w = sim.add_window(rect=(100, 100, 900, 700), pid=4242)
    # the window answers for points left of it too, as a window holding the mouse does
    sim.fault("window_from_point", times=None, result=w.handle)
    item = w.root.add("ListItemControl", rect=(item_left, 368, item_left + 400, 468))
    assert ft.FaceTapper().simulate_right_click_avatar(w.root.element(), item.element())
    (_, _, _, lp), _ = posted(sim)
    assert lp == 300 << 16 | (client_x & 0xFFFF)                    # the sign of x stays in the low word


def test_left_click_goes_to_whatever_window_lies_at_the_point(sim, caplog):
    assert ft.FaceTapper._left_click_at_screen_point(5000, 5000) is False
    assert lines(caplog) == [("WARNING", "_left_click_at_screen_point: WindowFromPoint=0, pt=(%s,%s)", (5000, 5000))]
    foreign = sim.add_window(rect=(0, 0, 400, 300), pid=5151)
    assert ft.FaceTapper._left_click_at_screen_point(10, 10) is True
    assert {h for h, *_ in posted(sim)} == {foreign.handle}


def test_blank_click_lands_20_right_and_25_below_the_items_corner(sim, scene, caplog):
    w, item = scene
    tapper = ft.FaceTapper()
    tapper._virtual_click_message_topleft(item.element())
    assert posted(sim)[0] == (w.handle, WM_LBUTTONDOWN, 1, (225 - 100) << 16 | (420 - 300))
    mark = sim.journal.mark()
    flat = w.root.add("ListItemControl", rect=(400, 200, 800, 200))
    tapper._virtual_click_message_topleft(flat.element())
    tapper._virtual_click_message_topleft(None)
    assert posted(sim, mark) == []
    assert [r[:2] for r in lines(caplog)] == [("WARNING", "_virtual_click_message_topleft 异常: %s")]
