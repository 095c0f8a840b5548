"""Figures for a whole text send through the main window against the client stand-in (not a test).

send_text_to_chat(chat_name="Ann", text=..., strict=False, wait_child_sec=1.6) on the virtual clock,
for the first send of a new driver (the resolver's cache is empty) and the next one, and on the
roads that a slow or lazily built client makes the send take. For each: UI Automation round trips
(calls on the uia interface of the simulated desktop's journal), calls on the other interfaces,
the send's duration on the virtual clock, the part of it that the send is prescribed to spend (its
fixed pauses plus what it must wait for the stand-in to react, at the stand-in's default delays),
and the rest: time beyond the prescribed waits, which here is only the rounding of polls to their
period. Real time is printed too; simulated round trips cost next to nothing, so the uia count is
the figure that carries over to the real client (roughly 0.1 ms per round trip, more on a busy one).
Each send includes the check that the main window shows the chat entered (the title of its chat
header, looked up once and then read from the resolver's cache, compared with the name of the
candidate the entry chose: the candidate list is read once, from the list the entry's wait saw
showing it, about 9 round trips with one candidate, 2 more per further row) and the test that the
main window's handle is still a window of the client (one Win32 call), and before each of its six
blocks of keys (the name's clear, paste and Enter; the text's clear, paste and Enter) one read of
the focused element: whether the box the keys are meant for holds the keyboard (one round trip
each), and after each of its two clears one read of the box's Value: whether it reads empty, so that
nothing is pasted after what it still holds; before the text's clear one more: what the box held,
someone's draft, is said to be removed. The read of the box before Enter must show the text alone.
A send finds each element once: the main window's element, each box's Value pattern (fetched at the
box's first read, one round trip for each read after), the chat input (which the chat's entry
builds anew: one search). On the road "exact name second" the search lists "Ann (2)" before "Ann":
the entry selects Ann by a click on its row, confirmed by a hit test at its centre; "into" names the
chat that received the text.
"""

import logging
import time

from pellix import _sim as sim
from pellix.infra.uia import driver

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

# Fixed pauses of the good road: the main-window focus 0.05; around the name's paste 0.02 + 0.02,
# then 0.05; before the write 0.03; inside the write 0.02 + 0.02 + 0.05; before the read-back 0.06.
FIXED = 0.05 + 0.02 + 0.02 + 0.05 + 0.03 + 0.02 + 0.02 + 0.05 + 0.06
WAIT = 1.6


def reactions():
    """What the send must wait for the stand-in: the pop-over shows popover_delay after the paste
    (0.05 of it already spent in the fixed pause after the paste), closes enter_close_delay after
    Enter, and the box empties send_clear_delay after the text's Enter."""
    k = sim.knobs
    return max(0.0, k.popover_delay - 0.05) + k.enter_close_delay + k.send_clear_delay


CLICK_HALVES_APART = 0.03   # the selecting click's pause between its button down and up

# road: (knobs, the prescribed time on top of FIXED and the reactions)
ROADS = [
    ("good road", {}, lambda: 0.0),
    ("exact name second", {}, lambda: CLICK_HALVES_APART),
    # the list never shows while polled: the whole wait, then the poke and a second wait that
    # finds it at once
    ("lazy candidates", {"lazy_candidates": True}, lambda: WAIT - (sim.knobs.popover_delay - 0.05)),
    # seen by the deep lookup only: the whole wait, the settle after Enter, and the confirmation
    # of the pop-over gone by a deep lookup
    ("top-level pop-over", {"popover_variant": "top_level"},
     lambda: WAIT - (sim.knobs.popover_delay - 0.05) + driver.ENTER_SETTLE_SEC - sim.knobs.enter_close_delay),
]


def measure(d, text, chats):
    mark = sim.journal.mark()
    v0 = sim.clock.now()
    t0 = time.perf_counter()
    ok = d.send_text_to_chat(chat_name="Ann", text=text, strict=False, wait_child_sec=WAIT, wait_btn_sec=1.2)
    real = time.perf_counter() - t0
    uia = sim.journal.count(iface="uia", since=mark)
    other = sum(1 for r in sim.journal(since=mark) if r.iface not in ("uia", "clock"))
    virtual = sim.clock.now() - v0
    sim.clock.advance(0.2)
    into = [t for t, c in chats.items() if c.sent() and c.sent()[-1]["text"] == text]
    return ok, uia, other, virtual, real, ",".join(into) or "-"


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    print(f"{'road':22} {'send':6} {'ok':>5} {'into':>8} {'uia':>5} {'other':>6} {'virtual s':>10} {'prescribed':>10}"
          f" {'beyond':>7} {'real ms':>8}")
    for road, knobs, extra in ROADS:
        sim.reset(journal_size=JOURNAL_SIZE, **knobs)
        sim.clock.use_virtual()
        titles = ("Ann (2)", "Ann") if road == "exact name second" else ("Ann",)
        chats = {t: sim.add_chat(t) for t in titles}
        d = driver.WeChatDriver()
        for which, text in (("first", "hello"), ("next", "a b\nc")):
            ok, uia, other, virtual, real, into = measure(d, text, chats)
            prescribed = FIXED + reactions() + extra()
            print(f"{road:22} {which:6} {str(ok):>5} {into:>8} {uia:>5} {other:>6} {virtual:>10.3f} {prescribed:>10.3f}"
                  f" {virtual - prescribed:>7.3f} {real * 1e3:>8.2f}")


if __name__ == "__main__":
    main()
