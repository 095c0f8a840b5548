"""Figures for the driver's pop-out lookup against the client stand-in (not a test).

find_chat_subwindow(title) cold (a new driver, empty cache: one walk over the desktop's top-level
windows) and answered from the cache, for a growing number of open pop-outs: UI Automation round
trips (calls on the uia interface of the simulated desktop's journal) and calls on the other
interfaces. A cache hit must cost no UI Automation call at all; its one Win32 call tests that the
cached window still exists.
"""

import logging

from pellix import _sim as sim
from pellix.infra.uia import driver

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run


def counts(mark):
    uia = sim.journal.count(iface="uia", since=mark)
    other = sum(1 for rec in sim.journal(since=mark) if rec.iface not in ("uia", "clock"))
    return uia, other


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    print(f"{'pop-outs':>8} {'windows':>8} {'cold uia':>9} {'other':>6} {'cached uia':>11} {'other':>6}")
    for n in (1, 5, 20, 50):
        sim.reset(journal_size=JOURNAL_SIZE)
        sim.clock.use_virtual()
        titles = [f"chat {i}" for i in range(n)]
        for t in titles:
            sim.add_chat(t)
            sim.open_popout(t)
        d = driver.WeChatDriver()
        target = titles[0]                 # opened first: the last pop-out in z-order
        mark = sim.journal.mark()
        assert d.find_chat_subwindow(target) is not None
        cold = counts(mark)
        mark = sim.journal.mark()
        assert d.find_chat_subwindow(target, timeout_sec=1.0) is not None
        cached = counts(mark)
        print(f"{n:>8} {len(sim.windows()):>8} {cold[0]:>9} {cold[1]:>6} {cached[0]:>11} {cached[1]:>6}")


if __name__ == "__main__":
    main()
