"""Figures for deskkit.iter_bfs over a 15000-element simulated tree (not a test).

Prints elements handed out per second and platform calls per element, counted from the
simulated desktop's journal (one call on the uia interface is one UI Automation round trip).
"""

import statistics
import time

from pellix import _sim as sim
from pellix.infra.uia import deskkit

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

BRANCHES = 100          # root -> 100 panes -> 149 texts each: 15001 elements
LEAVES = 149
RUNS = 5


def build():
    sim.reset(scene="none", journal_size=JOURNAL_SIZE)
    w = sim.add_window(title="Bench", rect=(0, 0, 1200, 900))
    for i in range(BRANCHES):
        pane = w.root.add("PaneControl", name=f"pane {i}")
        for j in range(LEAVES):
            pane.add("TextControl", name=f"text {i}.{j}")
    return w


def timed(fn):
    t0 = time.perf_counter()
    n = fn()
    return n, time.perf_counter() - t0


def main():
    t0 = time.perf_counter()
    w = build()
    print(f"tree: {1 + BRANCHES * (1 + LEAVES)} elements, built in {time.perf_counter() - t0:.2f} s")
    root = w.root.element()

    rates = []
    for _ in range(RUNS):
        sim.journal.clear()
        n, dt = timed(lambda: sum(1 for _ in deskkit.iter_bfs(root)))
        rates.append(n / dt)
    uia = sim.journal.count(iface="uia")
    listings = sim.journal.count(op="children")
    total = sim.journal.count()
    print(f"iter_bfs (default budget 15000): {n} elements handed out")
    print(f"  elements per second: median {statistics.median(rates):,.0f}, best {max(rates):,.0f}"
          f" over {RUNS} runs")
    print(f"  uia calls per element: {uia / n:.3f} (children listings {listings}),"
          f" all platform calls per element: {total / n:.3f}")

    sim.journal.clear()
    n, dt = timed(lambda: sum(1 for e in deskkit.iter_bfs(root) if e.Name is not None))
    print(f"iter_bfs + Name read per element: {n / dt:,.0f} elements per second,"
          f" {sim.journal.count(iface='uia') / n:.3f} uia calls per element")

    sim.journal.clear()
    target = f"text 0.{LEAVES - 1}"
    found = next(e for e in deskkit.iter_bfs(root) if e.Name == target)
    assert found is not None
    print(f"early stop at {target!r}: {sim.journal.count(op='children')} children listings,"
          f" {sim.journal.count(iface='uia')} uia calls")
    sim.reset(journal_size=JOURNAL_SIZE)


if __name__ == "__main__":
    main()
