"""Figures for the selector resolver against the client stand-in (not a test).

For each named lookup: platform calls on the uia interface (one call is one UI Automation round
trip) and calls on the other interfaces, for a cold lookup (a new resolver, empty cache) and for the
same lookup answered from the cache, counted from the simulated desktop's journal; plus the time a
lookup takes here (simulated round trips cost next to nothing, so the uia count is the figure that
carries over to the real client at roughly 0.1 ms per round trip).
"""

import logging
import time

from pellix import _sim as sim
from pellix.infra.uia.selectors.resolver import SelectorResolver

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run


def open_a_chat():
    """Make the chat input and send button exist (they appear once a chat is open)."""
    sim.add_chat("张三")
    for opener in (getattr(sim, "open_chat", None), getattr(sim.client, "open_chat", None)):
        if opener is not None:
            try:
                opener("张三")
                return True
            except Exception:
                pass
    return False


# (name, lookup(resolver, main window)); the main window is looked up beforehand, uncounted,
# except for the main window's own lookup.
LOOKUPS = [
    ("find_one MAIN_WINDOW", lambda r, main: r.find_one("MAIN_WINDOW")),
    ("get_session_list", lambda r, main: r.get_session_list(root=main)),
    ("find_one SESSION_LIST", lambda r, main: r.find_one("SESSION_LIST", root=main)),
    ("get_chat_search_box", lambda r, main: r.get_chat_search_box(root=main)),
    ("find_one CHAT_INPUT", lambda r, main: r.find_one("CHAT_INPUT", root=main)),
    ("find_one SEND_BUTTON", lambda r, main: r.find_one("SEND_BUTTON", root=main)),
]


def measure(fn):
    mark = sim.journal.mark()
    t0 = time.perf_counter()
    found = fn()
    dt = time.perf_counter() - t0
    uia = sim.journal.count(iface="uia", since=mark)
    other = sum(1 for rec in sim.journal(since=mark) if rec.iface not in ("uia", "clock"))
    return found is not None, uia, other, dt


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the failure path logs by design
    sim.reset(journal_size=JOURNAL_SIZE)
    chat_open = open_a_chat()
    print(f"stand-in: main scene, chat open: {chat_open}")
    print(f"{'lookup':26} {'found':>5} {'cold uia':>9} {'other':>6} {'cold ms':>8}"
          f" {'cached uia':>10} {'other':>6} {'cached ms':>9}")
    for name, lookup in LOOKUPS:
        r = SelectorResolver()                       # cold: an empty cache for every lookup
        main = None if name == "find_one MAIN_WINDOW" else r.get_main_window()
        ok, cu, co, cdt = measure(lambda: lookup(r, main))
        _, wu, wo, wdt = measure(lambda: lookup(r, main))
        print(f"{name:26} {str(ok):>5} {cu:>9} {co:>6} {cdt * 1e3:>8.2f} {wu:>10} {wo:>6} {wdt * 1e3:>9.3f}")

    # The whole chain of the search box when the box is collapsed, and when every source fails
    # (virtual clock: the waits of the chain take no real time).
    for title, knobs in [("collapsed box (Invoke)", {"search_collapsed": True}),
                         ("every source failing", {"search_collapsed": True, "collapsed_invoke": "absent"})]:
        sim.reset(journal_size=JOURNAL_SIZE, **knobs)
        sim.clock.use_virtual()
        fault = None
        if title == "every source failing":
            fault = sim.fault("set_cursor_pos", times=None, result=False)
            sim.foreign.activate()
            sim.knobs.foreground_policy = "locked"
        r = SelectorResolver()
        main = r.get_main_window()
        t_virtual = sim.clock.now()
        ok, cu, co, cdt = measure(lambda: r.get_chat_search_box(root=main))
        print(f"get_chat_search_box, {title}: found {ok}, uia {cu}, other {co}, "
              f"{cdt * 1e3:.1f} ms real, {sim.clock.now() - t_virtual:.2f} s simulated")
        if fault is not None:
            fault.clear()


if __name__ == "__main__":
    main()
