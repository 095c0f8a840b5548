"""Figures for opening a chat in a pop-out window against the client stand-in (not a test).

ensure_chat_window_open_fast(title) on a new driver, for a growing session list, on the virtual
clock: UI Automation round trips (calls on the uia interface of the journal), other platform calls,
and the virtual time spent beyond the prescribed waits (0.1 + 0.02 + 0.02 + 0.04 + 0.04 + 0.2 s of
the opening, 0.05 s after focusing the main window, 0.08 s between the halves of the double click);
the wait for the pop-out after the double click is beyond them (the stand-in shows it 0.06 s after
the click; the opening looks for it every 15 ms, and reads the row's badge at each look only where
a session-list watcher runs with the driver: the "watcher" column). The target starts as the
bottom row; Enter moves it to the top. The row is found by the direct search (the chat's
AutomationId below the list), or by the scan of the rows when that search fails. Then the second
call (cache hit) and close_chat_window (WM_CLOSE to the cached handle).
"""

import logging

from pellix import _sim as sim
from pellix.infra.uia import driver

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

PRESCRIBED = 0.1 + 0.02 + 0.02 + 0.04 + 0.04 + 0.2 + 0.05 + 0.08


def counts(mark):
    uia = sim.journal.count(iface="uia", since=mark)
    other = sum(1 for rec in sim.journal(since=mark) if rec.iface not in ("uia", "clock"))
    return uia, other


def one(rows, scan, watcher):
    sim.reset(journal_size=JOURNAL_SIZE)
    sim.clock.use_virtual()
    titles = [f"chat {i:04}" for i in range(rows)]
    for t in titles:
        sim.add_chat(t)
    target = titles[0]
    d = driver.WeChatDriver()
    if watcher:
        d._watcher_runs()   # as a watcher tells its driver when it starts
    if scan:
        sim.fault("find_first", times=None,
                  when=lambda args: (args[1]["automation_id"] or "").startswith("session_item_"))
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    assert d.ensure_chat_window_open_fast(target) is True
    extra = sim.clock.now() - t0 - PRESCRIBED
    opened = counts(mark)
    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast(target) is True
    hit = counts(mark)
    mark = sim.journal.mark()
    assert d.close_chat_window(target) is True
    closed = counts(mark)
    return opened, extra, hit, closed


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    print(f"{'rows':>6} {'row by':>7} {'watcher':>8} {'open uia':>9} {'other':>6} {'beyond waits':>13} "
          f"{'hit uia':>8} {'other':>6} {'close uia':>10} {'other':>6}")
    for rows in (10, 100, 1000):
        for scan in (False, True):
            for watcher in (False, True):
                (ou, oo), extra, (hu, ho), (cu, co) = one(rows, scan, watcher)
                how = "scan" if scan else "search"
                print(f"{rows:>6} {how:>7} {'yes' if watcher else 'no':>8} {ou:>9} {oo:>6} {extra:>12.3f}s "
                      f"{hu:>8} {ho:>6} {cu:>10} {co:>6}")


if __name__ == "__main__":
    main()
