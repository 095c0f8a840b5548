"""The display scale of a window, the avatar's offsets at that scale and its point in the item."""

import pytest

from pellix.infra.uia import face_tapper as ft


def window_with_item(sim, item_rect, dpi=144):
    w = sim.add_window(rect=(0, 0, 800, 600), pid=4242)
    item = w.root.add("ListItemControl", rect=item_rect)
    sim.set_dpi(w, dpi)
    return w, w.root.element(), item.element()


@pytest.mark.parametrize(
    "dpi, scale, offsets",
    [(72, 0.8, (28, 17)), (90, 0.9375, (32, 20)), (96, 1.0, (35, 21)), (120, 1.25, (43, 27)),
     (126, 1.3125, (46, 28)), (144, 1.5, (52, 32)), (168, 1.75, (61, 37)), (192, 2.0, (69, 43)),
     (198, 2.0625, (72, 44)), (216, 2.25, (78, 48)), (234, 2.4375, (84, 52)), (240, 2.5, (87, 53)),
     (288, 2.5, (87, 53))],
)
def test_scale_and_offsets_by_resolution(sim, dpi, scale, offsets):
    w, win, _ = window_with_item(sim, (0, 0, 10, 10), dpi=dpi)
    assert ft._get_dpi_scale_for_hwnd(w.handle) == scale
    assert ft.FaceTapper()._avatar_offsets(win) == offsets


@pytest.mark.parametrize(
    "knobs, offsets",
    [
        ({}, (69, 43)),                                               # the window's own 192
        ({"dpi_api": "missing"}, (35, 21)),                          # the screen's 96
        ({"dpi_api": "raising"}, (35, 21)),
        ({"dpi_api": "zero"}, (35, 21)),
        ({"dpi_api": "missing", "get_dc": "none"}, (52, 32)),         # then 144
        ({"dpi_api": "zero", "device_caps": "zero"}, (52, 32)),
    ],
)
def test_each_source_falls_through_to_the_next(sim, knobs, offsets):
    sim.set_dpi(None, 96)
    w, win, _ = window_with_item(sim, (0, 0, 10, 10), dpi=192)
    for name, value in knobs.items():
        setattr(sim.knobs, name, value)
    assert ft.FaceTapper()._avatar_offsets(win) == offsets
    # every context obtained is released again
    assert len([r for r in sim.journal(op="get_dc") if r.result]) == len(sim.journal(op="release_dc"))


def test_a_failing_device_query_releases_its_context_and_falls_back(sim):
    sim.knobs.dpi_api = "missing"
    sim.fault("device_caps", error="platform")
    w, win, _ = window_with_item(sim, (0, 0, 10, 10), dpi=96)
    assert ft._get_dpi_scale_for_hwnd(w.handle) == 1.5
    (get,) = sim.journal(op="get_dc")
    (release,) = sim.journal(op="release_dc")
    assert tuple(release.args) == (w.handle, get.result)


def test_handle_0_asks_only_the_screen(sim):
    sim.set_dpi(None, 120)
    assert ft._get_dpi_scale_for_hwnd(0) == 1.25
    assert sim.journal(op="dpi_for_window") == [] and tuple(sim.journal(op="get_dc")[0].args) == (0,)


@pytest.mark.parametrize(
    "item_rect, dpi, point",
    [((100, 200, 500, 300), 144, (152, 232)),
     ((100, 200, 500, 300), 96, (135, 225)),        # the y offset 21 is raised to the margin
     ((100, 200, 500, 230), 144, (152, 225)),       # 30 px high: max(225, min(232, 205))
     ((100, 200, 110, 300), 144, (120, 232))],      # 10 px wide: the lower bound wins, outside the item
)
def test_avatar_point_is_kept_inside_the_item(sim, item_rect, dpi, point):
    _, win, item = window_with_item(sim, item_rect, dpi=dpi)
    assert ft.FaceTapper()._calc_avatar_point(win, item) == point


@pytest.mark.parametrize("item_rect", [(100, 200, 100, 300), (100, 200, 500, 200)])
def test_empty_item_rectangle_fails_before_the_window_is_asked(sim, item_rect):
    _, win, item = window_with_item(sim, item_rect)
    with pytest.raises(RuntimeError, match="消息项矩形宽高异常"):
        ft.FaceTapper()._calc_avatar_point(win, item)
    assert sim.journal(op="dpi_for_window") == [] and sim.journal(op="native_window_handle") == []


def test_process_id_of_an_element(sim):
    w, win, item = window_with_item(sim, (0, 0, 10, 10))
    assert ft.FaceTapper._get_pid_from_ctrl(win) == 4242
    w.root.fail("ProcessId", error="gone")
    assert ft.FaceTapper._get_pid_from_ctrl(win) == 0
    assert ft.FaceTapper._get_pid_from_ctrl(None) == 0
