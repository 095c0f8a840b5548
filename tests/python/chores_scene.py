"""What the item actions tests share: the module's log lines, records bound to a chat, a PNG
reader built on zlib, clipboard blocks, and where Escape keys went."""

import logging
import struct
import zlib

import pytest

from pellix.infra.uia.bubble_text import MessageType
from pellix.infra.uia.message import ChatMessage

LOGGER = "pellix.infra.uia.item_chores"
CF_DIB, CF_UNICODETEXT, CF_HDROP = 8, 13, 15
WM_KEYDOWN, VK_ESCAPE = 0x0100, 0x1B


@pytest.fixture(autouse=True)
def chores_lines(caplog):
    """Every line of the module, debug ones included (imported by the test modules)."""
    caplog.set_level(logging.DEBUG, logger=LOGGER)


def log_lines(caplog, level=logging.DEBUG):
    """(level name, template, args) of the module's lines at `level` or above."""
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER and r.levelno >= level]


def record(item=None, mtype=MessageType.TEXT, group="张三"):
    """A record as a listener builds it, holding the item's element."""
    msg = ChatMessage(group=group, text="", ts=0.0, mtype=mtype, raw_text="", is_self=False, sender=group)
    msg._node = item.element() if item is not None else None
    return msg


def read_png(path):
    """(width, height, BGRA bytes top-down) of an 8-bit RGB or RGBA PNG, decoded with zlib."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0
    bpp = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    out = bytearray()
    for line in rows:
        for x in range(width):
            px = line[x * bpp:(x + 1) * bpp]
            out += bytes((px[2], px[1], px[0], px[3] if bpp == 4 else 255))
    return width, height, bytes(out)


def dib(width, height, bgra):
    """CF_DIB of a picture: BITMAPINFOHEADER, 32 bits, BI_RGB, rows bottom-up."""
    head = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(bgra), 0, 0, 0, 0)
    rows = [bgra[y * width * 4:(y + 1) * width * 4] for y in range(height)]
    return head + b"".join(reversed(rows))


def dropfiles(paths):
    """CF_HDROP with wide paths."""
    return struct.pack("<IiiII", 20, 0, 0, 0, 1) + b"".join(p.encode("utf-16-le") + b"\0\0" for p in paths) + b"\0\0"


def escape_targets(sim, since=None):
    """Where Escape keys went since the mark: ("posted", window) for posted key-downs, ("typed", None)
    for synthesized ones."""
    out = []
    for r in sim.journal(since=since):
        if r.op == "post_message" and r.args[1] == WM_KEYDOWN and r.args[2] == VK_ESCAPE:
            out.append(("posted", r.args[0]))
        elif r.op == "send_input":
            for rec in r.args[0]:
                keyboard = int.from_bytes(rec[:4], "little") == 1
                flags = int.from_bytes(rec[12:16], "little")
                if keyboard and int.from_bytes(rec[8:10], "little") == VK_ESCAPE and not flags & 0x6:
                    out.append(("typed", None))
    return out


def harmful_escapes(sim):
    """Escape effects that would hurt: a pop-out closed or the main window hidden."""
    return [e for e in sim.events("escape_delivered") if e["effect"] in ("popout_closed", "main_hidden")]
