"""Figures for a replying listener's memory (not a test).

A facade listens to one group chat of the stand-in with add_listen_chat and a callback that answers
every message; a feeder delivers a message every 100 ms of real time for RUN_SEC seconds (argument 1,
default 60); the chat keeps its latest 60 items, older ones leave the list. Printed every 5 s: the process's resident memory (RSS, MB), messages delivered so far
and records the stand-in's call journal holds (a ring of its latest records, knob journal_size).
Then stop_listen() and shutdown(), and the RSS once the listener threads have ended, as it stands
and after malloc_trim (glibc keeps freed pages otherwise); then again after sim.reset() empties the
journal and the chat.

    PYTHONPATH=build/dev/python .venv/bin/python bench/listener_memory.py [seconds] [journal_size]
"""

import ctypes
import gc
import os
import sys
import threading
import time

from pellix import _sim as sim
from pellix.wechat import Wechat

RUN_SEC = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
JOURNAL = int(sys.argv[2]) if len(sys.argv) > 2 else None
FEED_SEC = 0.1
KEPT_ITEMS = 60


def trimmed():
    """Hands the allocator's free pages back to the system (glibc keeps them otherwise), so that
    the RSS shows what is still held."""
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:
        pass


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def main():
    sim.reset()
    if JOURNAL:
        sim.knobs.journal_size = JOURNAL
    chat = sim.add_chat("bench", kind="group", members=("A",))
    sim.open_popout("bench")
    chat.deliver_text("A", "before")
    delivered = []

    def answer(title, msg, reply):
        delivered.append(msg.text)
        reply("ok " + msg.text)

    w = Wechat()
    assert w.add_listen_chat("bench", answer, interval_sec=0.05)
    stop = threading.Event()

    def feed():
        i = 0
        while not stop.is_set():
            chat.deliver_text("A", "message %d" % i)
            i += 1
            # The client keeps a bounded list on screen; so does the stand-in here, or its
            # transcript (two items per message) would be the growth measured.
            items = chat.items()
            for old in items[:max(0, len(items) - KEPT_ITEMS)]:
                old.vanish()
            time.sleep(FEED_SEC)

    feeder = threading.Thread(target=feed, daemon=True)
    print(f"{'s':>4} {'RSS MB':>8} {'delivered':>10} {'journal':>8}")
    print(f"{0:>4} {rss_mb():>8.1f} {0:>10} {len(sim.journal()):>8}")
    feeder.start()
    t0 = time.monotonic()
    while time.monotonic() - t0 < RUN_SEC:
        time.sleep(5)
        print(f"{time.monotonic() - t0:>4.0f} {rss_mb():>8.1f} {len(delivered):>10} {len(sim.journal()):>8}")
    stop.set()
    feeder.join()
    w.stop_listen(timeout=5)
    w.shutdown()
    alive = [t.name for t in threading.enumerate() if t.name.startswith("qy-listener")]
    print(f"after shutdown: RSS {rss_mb():.1f} MB, listener threads alive: {len(alive)}")
    trimmed()
    print(f"after shutdown and malloc_trim: RSS {rss_mb():.1f} MB (the journal still holds its records)")
    sim.reset()
    trimmed()
    print(f"after sim.reset() and malloc_trim: RSS {rss_mb():.1f} MB")


if __name__ == "__main__":
    main()
