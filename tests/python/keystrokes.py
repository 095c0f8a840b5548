"""Reading the keystrokes a test's code sent, from the simulated desktop's journal."""

import struct

NAMES = {0x08: "{Back}", 0x0D: "{Enter}", 0x1B: "{Esc}"}


def chord_text(records):
    """One SendInput call as text: "^a{Back}" for Ctrl+A then Backspace, "^v", "{Enter}", and
    typed characters as themselves."""
    out, ctrl = [], False
    for rec in records:
        kind, vk, scan, flags = struct.unpack_from("<I4xHHI", bytes(rec))
        if kind != 1:
            continue
        up = bool(flags & 0x2)
        if flags & 0x4:
            if not up:
                out.append(chr(scan))
        elif vk == 0x11:
            ctrl = not up
        elif not up:
            name = NAMES.get(vk, chr(vk).lower() if 0x41 <= vk <= 0x5A else f"{{VK {vk}}}")
            out.append(("^" if ctrl else "") + name)
    return "".join(out)


def chords(sim, since=None):
    """Every SendInput call since the mark, in order, as chord texts."""
    return [chord_text(r.args[0]) for r in sim.journal(op="send_input", since=since)]


MOUSEEVENTF_MOVE = 0x0001


def mouse_actions(sim, since=None):
    """The mouse buttons and wheel turns sent since the mark, in order, as (flags, data): the mouse
    records of SendInput calls (moves left out) and mouse_event calls."""
    out = []
    for r in sim.journal(iface="input", since=since):
        if r.op == "send_input":
            for rec in r.args[0]:
                kind, = struct.unpack_from("<I", bytes(rec))
                data, flags = struct.unpack_from("<iI", bytes(rec), 16)
                if kind == 0 and flags & ~(MOUSEEVENTF_MOVE | 0x4000 | 0x8000):
                    out.append((flags, data))
        elif r.op == "mouse_event":
            out.append((r.args[0], r.args[3]))
    return out


def mouse_events(sim, since=None):
    """The flags of mouse_actions."""
    return [flags for flags, _ in mouse_actions(sim, since)]


def one_call_clicks(sim, since=None):
    """The SendInput calls that moved the real cursor and pressed a button (or turned the wheel)
    together, as ((x, y) normalised, [flags of the rest])."""
    out = []
    for r in sim.journal(op="send_input", since=since):
        recs = [struct.unpack_from("<I4xii", bytes(rec)) + struct.unpack_from("<I", bytes(rec), 20) for rec in r.args[0]]
        if recs and recs[0][0] == 0 and recs[0][3] & MOUSEEVENTF_MOVE and len(recs) > 1:
            out.append(((recs[0][1], recs[0][2]), [f for *_, f in recs[1:]]))
    return out
