"""What the ChatPopoutKit tests share: the logger's lines, the messages the library posted or sent,
and points of an item's rectangle."""

import logging

LOGGER = "pellix.infra.uia.popout_kit"
MENU_CLASS = "Qt51514QWindowPopupDropShadowSaveBits"
WM_KEYDOWN, WM_KEYUP, VK_ESCAPE = 0x0100, 0x0101, 0x1B
WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP = 0x0200, 0x0201, 0x0202
WM_RBUTTONDOWN, WM_RBUTTONUP = 0x0204, 0x0205
CF_DIB, CF_UNICODETEXT, CF_HDROP, CF_DIBV5 = 8, 13, 15, 17


def log_lines(caplog, level=logging.DEBUG):
    """(level name, template, args) of the module's log lines at `level` or above."""
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER and r.levelno >= level]


def posted(sim, since=None):
    """(window handle, message, wParam, lParam) of every post_message since the mark."""
    return [tuple(r.args) for r in sim.journal(op="post_message", since=since)]


def sent(sim, since=None):
    """(window handle, message, wParam, lParam, flags, time-out) of every bounded send since the mark."""
    return [tuple(r.args) for r in sim.journal(op="send_message_timeout", since=since)]


def escapes(sim, since=None):
    """Window handles that got a posted Escape key-down."""
    return [h for h, msg, wp, _ in posted(sim, since) if msg == WM_KEYDOWN and wp == VK_ESCAPE]


def right_clicks(sim, since=None):
    return [(h, msg, wp) for h, msg, wp, _ in posted(sim, since) if msg in (WM_RBUTTONDOWN, WM_RBUTTONUP)]


def lparam(x, y):
    return ((y & 0xFFFF) << 16) | (x & 0xFFFF)


def ratio_point(rect, x_ratio, y_ratio):
    left, top, right, bottom = rect
    return int(left + (right - left) * x_ratio), int(top + (bottom - top) * y_ratio)


def cursor_untouched(sim, since=None):
    """True when nothing moved or pressed the real mouse since the mark (no cursor move, no
    mouse_event, no mouse record in a SendInput)."""
    moved = sim.journal(op="set_cursor_pos", since=since) + sim.journal(op="mouse_event", since=since)
    mouse_records = [rec for r in sim.journal(op="send_input", since=since) for rec in r.args[0]
                     if int.from_bytes(rec[:4], "little") == 0]
    return not moved and not mouse_records
