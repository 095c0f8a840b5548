"""A click posted or sent to a window carries its point in that window's client coordinates. When
ScreenToClient fails, the screen point taken for a client one would click elsewhere in the window:
no click goes then, on any road. A posted click is made only when its posts went."""

import pytest

from pellix.infra.uia import face_tapper as ft
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

MOUSE_MESSAGES = range(0x0200, 0x020F)


def mouse_messages(sim, since):
    """Mouse messages posted or sent by the library since the mark."""
    return [r for r in sim.journal(since=since)
            if r.op in ("post_message", "send_message_timeout") and r.args[1] in MOUSE_MESSAGES]


def item_right_click(sim, popout, item):
    return Kit.copy_item_via_menu(item.element(), max_tries=1)


def row_corner_click(sim, popout, item):
    return Kit.click_row_corner(item.element())


def sent_left_click(sim, popout, item):
    left, top, _, _ = item.node.rect
    return Kit._left_click_at_virtual(popout.handle, left + 30, top + 30)


def avatar_right_click(sim, popout, item):
    return ft.FaceTapper().simulate_right_click_avatar(popout.root.element(), item.element())


def blank_click(sim, popout, item):
    left, top, _, _ = item.node.rect
    return ft.FaceTapper._left_click_at_screen_point(left + 20, top + 25, hwnd=popout.handle)


def avatar_left_click(sim, popout, item):
    return ft.FaceTapper().simulate_click_avatar(popout.root.element(), item.element())


def activation_click(sim, popout, item):
    return WeChatDriver()._activate_by_click(sim.main().handle)


def first_row_double_click(sim, popout, item):
    return WeChatDriver()._double_click_first_session_by_offset()


ROADS = [item_right_click, row_corner_click, sent_left_click, avatar_right_click, blank_click, avatar_left_click,
         activation_click, first_row_double_click]


@pytest.fixture
def scene(sim):
    """A chat in a pop-out with one message (the pop-out and the message's item)."""
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    popout = sim.open_popout("张三")
    return popout, chat.deliver_text("张三", "你好")


@pytest.mark.parametrize("road", ROADS, ids=[r.__name__ for r in ROADS])
def test_no_click_goes_without_client_coordinates(sim, scene, road):
    popout, item = scene
    sim.fault("screen_to_client", times=None, result=None)
    mark = sim.journal.mark()
    assert road(sim, popout, item) is False
    assert sim.journal(op="screen_to_client", since=mark)
    assert mouse_messages(sim, mark) == [] and sim.menus() == []


def right_click_at(sim, popout, item):
    left, top, _, _ = item.node.rect
    return Kit._right_click_at(left + 30, top + 30)


POSTED = [avatar_right_click, blank_click, right_click_at, activation_click, first_row_double_click]


# The window's queue refuses the button-up (a full queue, a window gone meanwhile): the click was not
# made, whatever the button-down did, and the road says so.
@pytest.mark.parametrize("road", POSTED, ids=[r.__name__ for r in POSTED])
def test_a_posted_click_is_made_only_when_its_posts_went(sim, scene, road):
    popout, item = scene
    refused = sim.fault("post_message", times=None, result=False, when=lambda args: args[1] in (0x0202, 0x0205))
    assert road(sim, popout, item) is False
    assert refused.hits >= 1
