"""Figures for the driver's pop-out lookup against the client stand-in (not a test).

find_chat_subwindow(title) cold (a new driver, empty cache: one walk over the desktop's top-level
windows) and answered from the cache, for a growing number of open pop-outs: UI Automation round
trips (calls on the uia interface of the simulated desktop's journal) and calls on the other
interfaces. A cache hit must cost no UI Automation call at all; its one Win32 call tests that the
cached window still exists. Only a pop-out whose Name equals the title is cached: the last columns
ask again for a title that the target's (decorated) Name only contains, which walks every time.
"""

import logging

from pellix import _sim as sim
from pellix.infra.uia import driver

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run


def counts(mark):
    uia = sim.journal.count(iface="uia", since=mark)
    other = sum(1 for rec in sim.journal(since=mark) if rec.iface not in ("uia", "clock"))
    return uia, other


def lookup_figures(d, title):
    mark = sim.journal.mark()
    assert d.find_chat_subwindow(title) is not None
    return counts(mark)


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    print(f"{'pop-outs':>8} {'windows':>8} {'cold uia':>9} {'other':>6} {'cached uia':>11} {'other':>6}"
          f" {'contained again uia':>20} {'other':>6}")
    for n in (1, 5, 20, 50):
        sim.reset(journal_size=JOURNAL_SIZE)
        sim.clock.use_virtual()
        titles = [f"chat {i}" for i in range(n)]
        for t in titles:
            sim.add_chat(t)
            sim.open_popout(t)
        d = driver.WeChatDriver()
        target = titles[0]                 # opened first: the last pop-out in z-order
        cold = lookup_figures(d, target)
        cached = lookup_figures(d, target)
        lookup_figures(d, "hat 0")         # only contained in the target's Name
        again = lookup_figures(d, "hat 0")
        print(f"{n:>8} {len(sim.windows()):>8} {cold[0]:>9} {cold[1]:>6} {cached[0]:>11} {cached[1]:>6}"
              f" {again[0]:>20} {again[1]:>6}")


if __name__ == "__main__":
    main()
