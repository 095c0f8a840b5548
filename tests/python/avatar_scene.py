"""What the avatar probe tests share: a group chat and a one-to-one chat in pop-outs, the module
loggers' lines and the messages the library posted."""

import logging

import pytest

FT = "pellix.infra.uia.face_tapper"
PP = "pellix.infra.uia.poster_probe"
GROUP = "工作群(5)"
WM_KEYDOWN, VK_ESCAPE = 0x0100, 0x1B
WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP = 0x0201, 0x0202, 0x0204, 0x0205
WM_MOUSEWHEEL = 0x020A


def lines(caplog, logger=FT, level=logging.DEBUG):
    """(level name, template, args) of one module's log lines."""
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == logger and r.levelno >= level]


def posted(sim, since=None, msg=None):
    """(window, message, wParam, lParam) of every posted message since the mark."""
    out = [tuple(r.args) for r in sim.journal(op="post_message", since=since)]
    return [p for p in out if msg is None or p[1] in msg]


def escapes(sim, since=None):
    """Windows that got a posted Escape key-down."""
    return [h for h, m, wp, _ in posted(sim, since) if m == WM_KEYDOWN and wp == VK_ESCAPE]


def left_clicks(sim, since=None):
    return posted(sim, since, msg=(WM_LBUTTONDOWN, WM_LBUTTONUP))


def right_clicks(sim, since=None):
    return posted(sim, since, msg=(WM_RBUTTONDOWN, WM_RBUTTONUP))


def lparam_point(lp):
    """The signed client point packed in a mouse lParam."""
    x, y = lp & 0xFFFF, (lp >> 16) & 0xFFFF
    return (x - 0x10000 if x & 0x8000 else x, y - 0x10000 if y & 0x8000 else y)


@pytest.fixture
def group(sim):
    """The group chat with a pop-out open over it (virtual clock)."""
    sim.clock.use_virtual()
    return sim.add_chat(GROUP, kind="group")


def open_win(sim, title=GROUP, rect=None):
    win = sim.open_popout(title, rect=rect)
    return win, win.root.element()
