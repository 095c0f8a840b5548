"""Figures for a listener's idle pass (nothing new) over a pop-out's message list, and for its
return to a pop-out the user closed and opened again (not a test).

For message lists of 50, 500 and 5000 items, a ChatWindowListener runs on the real clock with a
poll interval of 1 ms for about one second after its starting boundary is taken. Counted from the
simulated desktop's journal: passes (the listener's poll sleeps), UI Automation round trips per
pass (over the whole run, and the median of the whole passes between two sleeps, which the passes
cut at the edges of the run do not blur), and passes per second of real time (the cost of a pass,
since the sleep is short).

Then the user closes the pop-out, one message arrives, and the pop-out opens again: UI Automation
round trips and real time from the opening until the listener stands on the newest item of the new
window (its window found again, its place there, the message after it), with the listener's last
message still in the list ("found") and recalled while the window was closed ("gone": the search
reads back as far as a pass walks, 500 items, and the listener starts afresh).
"""

import logging
import statistics
import time

from pellix import _sim as sim
from pellix.infra.uia import convo_seek, inbox_watch
from pellix.infra.uia.driver import WeChatDriver

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

SIZES = (50, 500, 5000)
RUN_SEC = 1.0
POLL = 0.001


def build(n):
    sim.reset(journal_size=JOURNAL_SIZE)
    convo_seek._timeline_cache.clear()
    chat = sim.add_chat("bench", kind="group", members=("A",))
    for i in range(n):
        chat.deliver_text("A", f"message {i}")
    sim.open_popout("bench")
    return chat


def measure(n):
    build(n)
    listener = inbox_watch.ChatWindowListener("bench", lambda t, m: None, driver=WeChatDriver(),
                                              need_nickname=False, poll_sec=POLL)
    listener.start()
    assert sim.wait_for(lambda: listener._last_key is not None, 10)
    time.sleep(0.05)
    mark = sim.journal.mark()
    t0 = time.perf_counter()
    time.sleep(RUN_SEC)
    elapsed = time.perf_counter() - t0
    records = sim.journal(since=mark)
    listener.stop()
    listener.join(5)
    passes = sum(1 for r in records if r.op == "sleep")
    uia = sum(1 for r in records if r.iface == "uia")
    whole, count = [], None   # round trips of each pass between two sleeps
    for r in records:
        if r.op == "sleep":
            if count is not None:
                whole.append(count)
            count = 0
        elif r.iface == "uia" and count is not None:
            count += 1
    return passes, uia / max(passes, 1), statistics.median(whole) if whole else 0, passes / elapsed


def measure_reopen(n, case):
    chat = build(n)
    listener = inbox_watch.ChatWindowListener("bench", lambda t, m: None, driver=WeChatDriver(),
                                              need_nickname=False, poll_sec=POLL)
    listener.start()
    last = chat.items()[-1]
    assert sim.wait_for(lambda: listener._last_key == last.key, 10)
    time.sleep(0.05)
    sim.close_popout("bench")
    if case == "gone":
        last.vanish()
    chat.deliver_text("A", "while closed")
    mark = sim.journal.mark()
    t0 = time.perf_counter()
    sim.open_popout("bench")
    newest = chat.items()[-1]
    assert sim.wait_for(lambda: listener._last_key == newest.key, 30)
    elapsed = time.perf_counter() - t0
    uia = sim.journal.count(iface="uia", since=mark)
    listener.stop()
    listener.join(5)
    return uia, elapsed


def main():
    logging.getLogger("pellix").setLevel(logging.ERROR)   # the fresh start's line, once per "gone" run
    print(f"{'items':>6} {'passes':>7} {'uia/pass':>9} {'median':>7} {'passes/s':>9}")
    for n in SIZES:
        passes, per_pass, median, rate = measure(n)
        print(f"{n:>6} {passes:>7} {per_pass:>9.1f} {median:>7.0f} {rate:>9.1f}")
    print()
    print(f"{'reopened':>8} {'items':>6} {'uia calls':>10} {'ms':>8}")
    for case in ("found", "gone"):
        for n in SIZES:
            uia, elapsed = measure_reopen(n, case)
            print(f"{case:>8} {n:>6} {uia:>10} {elapsed * 1e3:>8.1f}")


if __name__ == "__main__":
    main()
