"""deskkit: argument values the platform calls cannot take. The operations that never raise answer
them with their failure value; the posted Escape falls back to the keystroke; sizes compare as
numbers do."""

import pytest

from pellix.infra.uia import deskkit

NOT_A_HANDLE = ["x", 1.5, 2 ** 70, -(2 ** 70), object()]


@pytest.fixture
def desk(sim):
    sim.reset(scene="none")
    return sim


@pytest.fixture
def win(desk):
    w = desk.add_window(title="W", rect=(40, 30, 340, 230), iconic=True)   # 300 x 200
    desk.set_foreground(desk.foreign.window.handle)
    return w


CALLS = {
    "is_iconic": lambda h: deskkit.is_iconic(h),
    "window_rect_big_enough": lambda h: deskkit.window_rect_big_enough(h),
    "bring_to_front": lambda h: deskkit.bring_to_front(h),
    "bring_to_front_gentle_off": lambda h: deskkit.bring_to_front(h, gentle=False),
    "bring_to_front_force": lambda h: deskkit.bring_to_front_force(h),
}


@pytest.mark.parametrize("value", NOT_A_HANDLE, ids=repr)
@pytest.mark.parametrize("name", list(CALLS))
def test_a_value_that_is_no_handle_gives_false_and_reaches_no_window(desk, win, name, value):
    mark = desk.journal.mark()
    assert CALLS[name](value) is False
    assert desk.journal.count(iface="windows", since=mark) == 0
    assert desk.journal.count(iface="input", since=mark) == 0


@pytest.mark.parametrize("value", NOT_A_HANDLE, ids=repr)
def test_an_escape_that_cannot_be_posted_is_typed_instead(desk, value):
    mark = desk.journal.mark()
    deskkit.send_escape_to_hwnd(value)
    assert desk.journal.count(op="post_message", since=mark) == 0
    assert desk.journal.count(op="send_input", since=mark) == 2


class BadIndex:
    def __index__(self):
        raise ValueError("no integer")


@pytest.mark.parametrize("target", [980.0, 1.5, "980", None, 2 ** 40, -(2 ** 40), BadIndex()],
                         ids=repr)
def test_lock_window_width_drops_a_width_that_is_no_int(desk, win, target):
    win.iconic = False
    mark = desk.journal.mark()
    assert deskkit.lock_window_width(win.root.element(), target) is None
    assert desk.journal.count(op="set_window_pos", since=mark) == 0
    assert tuple(win.rect) == (40, 30, 340, 230)


@pytest.mark.parametrize(
    "mins, expected",
    [({"min_w": 300.0, "min_h": 200.0}, True), ({"min_w": 299.5}, True),
     ({"min_w": 300.5}, False), ({"min_h": 200.01}, False), ({"min_w": True, "min_h": 0}, True),
     ({"min_w": 2 ** 80}, False), ({"min_w": -(2 ** 80)}, True), ({"min_w": float("nan")}, False),
     ({"min_w": "300"}, False), ({"min_h": None}, False), ({"min_w": 1j}, False)],
    ids=repr,
)
def test_window_rect_big_enough_compares_sizes_as_numbers(desk, win, mins, expected):
    assert deskkit.window_rect_big_enough(win.handle, **mins) is expected
