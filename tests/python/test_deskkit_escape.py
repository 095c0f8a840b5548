"""deskkit: the Escape senders."""

import struct

import pytest

from pellix import _platform
from pellix.infra.uia import deskkit


def key_bytes(vk, flags):
    # type, padding, wVk, wScan, dwFlags, time, padding, dwExtraInfo, rest of the union
    return struct.pack("<IIHHIIIQQ", 1, 0, vk, 0, flags, 0, 0, 0, 0)


ESC_DOWN = key_bytes(0x1B, 0)
ESC_UP = key_bytes(0x1B, 0x0002)


@pytest.fixture
def desk(sim):
    sim.reset(scene="none")
    return sim


@pytest.fixture
def target(desk):
    return desk.add_window(title="Target")


def posts(sim, since):
    return [(tuple(r.args), r.error) for r in sim.journal(op="post_message", since=since)]


def inputs(sim, since):
    return [list(r.args[0]) for r in sim.journal(op="send_input", since=since)]


def test_constants():
    assert (deskkit.INPUT_KEYBOARD, deskkit.KEYEVENTF_KEYUP, deskkit.VK_ESCAPE) == (1, 2, 0x1B)
    assert (deskkit.WM_KEYDOWN, deskkit.WM_KEYUP) == (0x0100, 0x0101)


def test_sendinput_escape_is_two_calls_of_one_record_each(desk):
    assert len(ESC_DOWN) == 40
    mark = desk.journal.mark()
    assert deskkit.send_escape_with_sendinput() is None
    assert inputs(desk, mark) == [[ESC_DOWN], [ESC_UP]]


def test_sendinput_escape_lets_the_error_through_and_stops(desk):
    desk.fault("send_input", error="platform")
    mark = desk.journal.mark()
    with pytest.raises(_platform.PlatformError):
        deskkit.send_escape_with_sendinput()
    assert len(desk.journal(op="send_input", since=mark)) == 1


def test_sendinput_escape_that_was_not_inserted_raises_and_stops(desk):
    desk.fault("send_input", result=0)             # SendInput inserted nothing of the press
    mark = desk.journal.mark()
    with pytest.raises(_platform.PlatformError):
        deskkit.send_escape_with_sendinput()
    assert len(desk.journal(op="send_input", since=mark)) == 1


def test_posted_escape_is_exactly_two_messages(desk, target):
    mark = desk.journal.mark()
    deskkit.send_escape_to_hwnd(target.handle)
    h = target.handle
    assert posts(desk, mark) == [((h, 0x0100, 0x1B, 0), None), ((h, 0x0101, 0x1B, 0), None)]
    assert inputs(desk, mark) == []
    assert desk.wait_for(lambda: len(target.messages()) == 2, 2.0)
    assert [tuple(m) for m in target.messages()] == [(0x0100, 0x1B, 0), (0x0101, 0x1B, 0)]


def test_posts_that_return_zero_start_no_fallback(desk, target):
    desk.fault("post_message", times=None, result=False)
    mark = desk.journal.mark()
    deskkit.send_escape_to_hwnd(target.handle)
    assert len(posts(desk, mark)) == 2
    assert inputs(desk, mark) == []


def test_posting_to_a_dead_window_starts_no_fallback(desk, target):
    target.close()
    mark = desk.journal.mark()
    deskkit.send_escape_to_hwnd(target.handle)
    assert [r.result for r in desk.journal(op="post_message", since=mark)] == [False, False]
    assert inputs(desk, mark) == []


# The typed Escape goes to whatever window is in front: only while that is the target.
@pytest.mark.parametrize("in_front", [True, False])
@pytest.mark.parametrize("failing_post, delivered", [(1, []), (2, [(0x0100, 0x1B, 0)])])
def test_a_post_that_cannot_be_made_falls_back_to_sendinput_once(desk, target, failing_post,
                                                                  delivered, in_front):
    other = desk.add_window(title="Other")
    deskkit.bring_to_front_force((target if in_front else other).handle)
    desk.fault("post_message", nth=failing_post, error="platform")
    mark = desk.journal.mark()
    deskkit.send_escape_to_hwnd(target.handle)
    assert len(posts(desk, mark)) == failing_post          # no post after the failing one
    assert inputs(desk, mark) == ([[ESC_DOWN], [ESC_UP]] if in_front else [])
    desk.wait_for(lambda: len(target.messages()) >= len(delivered), 1.0)
    assert [tuple(m) for m in target.messages()] == delivered


def test_an_error_of_the_fallback_reaches_the_caller(desk, target):
    deskkit.bring_to_front_force(target.handle)
    desk.fault("post_message", error="platform")
    desk.fault("send_input", error="platform")
    with pytest.raises(_platform.PlatformError):
        deskkit.send_escape_to_hwnd(target.handle)
