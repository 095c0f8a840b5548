"""Every road that moves the real cursor presses a button or turns the wheel only once the cursor
reads at the point it was put: SetCursorPos fails without the input desktop, and puts the cursor
elsewhere when a ClipCursor rectangle does not hold the point; the button would then go down over
whatever lies under the cursor. The diagnostic right click and the wheel go only where the
library's other real clicks go: the chat window in front, nothing of another program over the
point."""

import struct

import pytest

from avatar_scene import GROUP, group, open_win  # noqa: F401
from pellix.infra.uia import face_tapper as ft
from pellix.infra.uia import typepost as tp
from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

WHEEL = 0x0800
BUTTONS = 0x0002 | 0x0004 | 0x0008 | 0x0010
RESTING = (40, 40)          # where the cursor rests: over another program's window


@pytest.fixture
def scene(sim, group):
    """The group's pop-out with a message, and another program's window kept on top where the
    cursor rests (away from the pop-out)."""
    item = group.deliver_text("张三", "在吗")
    popout, win = open_win(sim, rect=(400, 50, 1300, 850))
    other = sim.add_window(title="on top", rect=(0, 0, 300, 300), pid=5151)
    other.topmost = True
    sim.move_cursor(*RESTING)
    return popout, win, item.element(), other


def click_left_avatar(sim, win, item):
    return ft.FaceTapper().click_left_avatar(item)


def simulate_click_avatar(sim, win, item):
    sim.fault("post_message", times=None, result=False)      # its posts refused: the real click follows
    return ft.FaceTapper().simulate_click_avatar(win, item)


def menu_probe(sim, win, item):
    return ft.FaceTapper().debug_probe_menu_after_right_click(win, item)


def wheel(sim, win, item):
    return Kit(GROUP).scroll_message_list("up", 2, use_wheel=True)


def focus_click(sim, win, item):
    """The element click of the input helpers (and of the driver): a box that refuses the focus."""
    box = sim.find(class_name="mmui::ChatInputField", window=sim.window(win.NativeWindowHandle))
    box.knobs.focus = "raise"
    return tp.focus_control(box.element())


def real_right_click(sim, win, item):
    x, y, r, b = sim.node_of(item).rect
    return Kit._right_click_at_real(x + 30, y + 30)


def left_click_at(sim, win, item):
    x, y, r, b = sim.node_of(item).rect
    try:
        tp._mouse_left_click_at(x + 30, y + 30)
    except Exception:
        return False
    return True


ROADS = [click_left_avatar, simulate_click_avatar, menu_probe, wheel, focus_click, real_right_click, left_click_at]
FALSE = {click_left_avatar: False, simulate_click_avatar: False, real_right_click: False, left_click_at: False}


def mouse_flags(records):
    """The flags of a SendInput call's mouse records."""
    return [struct.unpack_from("<I", bytes(r), 20)[0] for r in records if struct.unpack_from("<I", bytes(r))[0] == 0]


def buttons_and_wheel(sim, since):
    """The real clicks made, and the wheel turns and button events sent (SendInput, mouse_event)."""
    sent = [f for r in sim.journal(op="send_input", since=since) for f in mouse_flags(r.args[0]) if f & (BUTTONS | WHEEL)]
    moves = [r.args[0] for r in sim.journal(op="mouse_event", since=since) if r.args[0] & (BUTTONS | WHEEL)]
    return sim.events("real_click") + sent + moves


def cursor_move_refused(sim, other):
    sim.knobs.cursor_moves_refused = 1


def cursor_kept_in_a_clip_rectangle(sim, other):
    sim.knobs.cursor_clip = other.rect


def cursor_kept_above_its_point(sim, other):
    """A clip rectangle as wide as the screen above every point the roads click: the cursor reaches
    the point's x, never its y."""
    sim.knobs.cursor_clip = (0, 0, 1920, 45)


@pytest.mark.parametrize("fault", [None, cursor_move_refused, cursor_kept_in_a_clip_rectangle,
                                   cursor_kept_above_its_point],
                         ids=["good-road", "setcursorpos-fails", "cursor-clipped", "cursor-clipped-in-y-only"])
@pytest.mark.parametrize("road", ROADS, ids=[r.__name__ for r in ROADS])
def test_no_button_or_wheel_where_the_cursor_does_not_read_at_its_point(sim, scene, road, fault):
    popout, win, item, other = scene
    if fault:
        fault(sim, other)
    mark = sim.journal.mark()
    result = road(sim, win, item)
    if fault is None:                   # the road clicks, or turns the wheel, where it is meant to
        assert result is not False and buttons_and_wheel(sim, mark) != []
        return
    assert result is FALSE.get(road)
    assert buttons_and_wheel(sim, mark) == [] and popout.scroll_offset == 0


def cover_over_the_messages(sim):
    """Another program's window kept on top over the pop-out's messages and avatars."""
    cover = sim.add_window(title="always on top", rect=(380, 40, 1320, 700), pid=5151)
    cover.topmost = True
    return cover


# The diagnostic right click and the wheel: another program kept on top over the avatar, or over
# the list, takes neither the click nor the wheel.
@pytest.mark.parametrize("road", [menu_probe, wheel], ids=["menu-probe", "wheel"])
def test_the_diagnostic_right_click_and_the_wheel_go_only_to_the_chat_window(sim, group, road):
    item = group.deliver_text("张三", "在吗")
    popout, win = open_win(sim, rect=(400, 50, 1300, 850))
    cover_over_the_messages(sim)
    mark = sim.journal.mark()
    road(sim, win, item.element())
    assert buttons_and_wheel(sim, mark) == [] and popout.scroll_offset == 0
