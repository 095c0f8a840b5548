"""Figures for what the stand-in keeps of pop-outs opened and closed (not a test).

1. Bytes kept per open and close: a chat's pop-out is opened and closed CYCLES times (argument 1,
   default 2000) by the user (the stand-in alone; an 80-item chat and an empty one) and by the
   library (Wechat.open_or_focus_child_window, then close_chat_window; CYCLES / 10 times), and by
   the user with the library reading the newest item in between (convo_seek, whose per-window cache
   of message lists holds an element of every pop-out it read). The
   stand-in's logs are rings (the journal's size, knob journal_size, bounds the events and a window's
   messages too): they run with a small journal here and are filled before the count starts, so that
   what is left is what each open and close keeps for good. Printed: resident memory kept per open
   and close (RSS after gc and malloc_trim, before and after the cycles, divided by the cycles), and
   the stand-in's own count of element nodes and windows in memory (sim.live_objects()) before and
   after.
2. A longer run with the default knobs (argument 2, seconds of real time, default 60): the user opens
   the 80-item chat's pop-out, a message arrives (the chat keeps its latest 80 items), the user closes
   it, every 5 ms; the RSS (after malloc_trim) every tenth of the run.

    PYTHONPATH=build/dev/python .venv/bin/python bench/popout_memory.py [cycles] [seconds]
"""

import ctypes
import gc
import os
import sys
import time

from pellix import _sim as sim
from pellix.infra.uia import convo_seek
from pellix.wechat import Wechat

CYCLES = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
RUN_SEC = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
ITEMS = 80
SMALL_JOURNAL = 100
WARM_UP = 4 * SMALL_JOURNAL    # cycles that fill the rings before the count starts
PACE_SEC = 0.005


def trimmed_rss():
    """The resident memory once freed pages went back to the system (glibc keeps them otherwise)."""
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:
        pass
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def census():
    """The stand-in's count of nodes and windows in memory (None where it keeps no such count)."""
    count = getattr(sim, "live_objects", None)
    return tuple(count().values()) if count else None


def fill(title, items):
    chat = sim.add_chat(title, kind="group", members=("A", "B"))
    for i in range(items):
        chat.deliver_text("A" if i % 2 else "B", "message %d of the chat %s" % (i, title))
    return chat


def measure(label, cycles, one_cycle):
    for _ in range(WARM_UP):
        one_cycle()
    before, counted = trimmed_rss(), census()
    for _ in range(cycles):
        one_cycle()
    after, counted_after = trimmed_rss(), census()
    print(f"{label:<44} {cycles:>6} {(after - before) / cycles:>12.0f} B   (nodes, windows) {counted} -> {counted_after}")


def by_the_user(title):
    def run():
        sim.open_popout(title)
        sim.close_popout(title)
    return run


def per_cycle():
    print(f"{'kept per open and close':<44} {'cycles':>6} {'per cycle':>14}")
    sim.reset(journal_size=SMALL_JOURNAL)
    sim.clock.use_virtual()
    fill("eighty", ITEMS)
    sim.add_chat("empty")
    measure("stand-in: %d-item chat" % ITEMS, CYCLES, by_the_user("eighty"))
    measure("stand-in: empty chat", CYCLES, by_the_user("empty"))

    sim.reset(journal_size=SMALL_JOURNAL)
    sim.clock.use_virtual()
    fill("eighty", ITEMS)
    w = Wechat()

    def by_the_library():
        assert w.open_or_focus_child_window("eighty")
        assert w.close_chat_window("eighty")
        assert sim.wait_for(lambda: not sim.popouts(), 1.0)   # the posted WM_CLOSE is handled

    measure("library: open_or_focus, close_chat_window", max(1, CYCLES // 10), by_the_library)
    w.shutdown()

    def read_between():
        win = sim.open_popout("eighty")
        assert convo_seek.get_last_message_item(win.root.element()) is not None
        sim.close_popout("eighty")

    measure("library: the newest item read (convo_seek)", CYCLES, read_between)


def long_run():
    sim.reset()
    chat = fill("eighty", ITEMS)
    print(f"\n{'s':>5} {'RSS MB':>8} {'cycles':>8}   (default knobs, one open and close every {PACE_SEC * 1000:.0f} ms)")
    t0 = time.monotonic()
    cycles, next_print = 0, 0.0
    while True:
        now = time.monotonic() - t0
        if now >= next_print:
            print(f"{now:>5.0f} {trimmed_rss() / 2**20:>8.1f} {cycles:>8}")
            next_print += RUN_SEC / 10
        if now >= RUN_SEC:
            break
        sim.open_popout("eighty")
        chat.deliver_text("A", "news %d" % cycles)
        items = chat.items()
        for old in items[:max(0, len(items) - ITEMS)]:   # the chat keeps its latest items
            old.vanish()
        sim.close_popout("eighty")
        cycles += 1
        time.sleep(PACE_SEC)


if __name__ == "__main__":
    per_cycle()
    long_run()
