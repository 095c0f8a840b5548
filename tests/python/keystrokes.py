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
