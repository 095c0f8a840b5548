"""Figures for a listener-like pass over a pop-out's message list (not a test).

For message lists of 50, 500 and 5000 items it counts UI Automation round trips (calls on the
simulated desktop's uia interface) of:
  - an idle pass: get_last_message_item and the key of the result, nothing new;
  - a pass with 10 new items: the newest item, the walk back to the boundary with
    get_prev_message_item, and the key, classification and text of every new item;
  - a walk over the whole list from the newest item to the oldest, as a listener whose boundary
    fell out of the list does (at most 500 steps), with classification and text of each item.
"""

import time

from pellix import _sim as sim
from pellix.infra.uia import bubble_text, convo_seek, deskkit

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

SIZES = (50, 500, 5000)
NEW = 10
WALK_CAP = 500


def build(n):
    sim.reset(journal_size=JOURNAL_SIZE)
    sim.clock.use_virtual()
    convo_seek._timeline_cache.clear()
    chat = sim.add_chat("bench", kind="group")
    makers = (lambda i: chat.deliver_text("A", f"message {i}"), lambda i: chat.deliver_image("B"),
              lambda i: chat.deliver_file("B", f"f{i}.txt"), lambda i: chat.deliver_voice("A"),
              lambda i: chat.deliver_text("A", f"line one {i}\nline two"), lambda i: chat.deliver_system("12:00"))
    for i in range(n):
        makers[i % len(makers)](i)
    return chat, sim.open_popout("bench").root.element()


def uia_since(mark):
    return sim.journal.count(iface="uia", since=mark)


def handle(item):
    key = deskkit.runtime_id_hex(item)
    text = bubble_text.extract_text_deep(item)
    kind = bubble_text.MessageType.TEXT if text[-1:].isspace() else bubble_text.classify_by_classname(item)
    return key, kind, text


def walk(win, boundary, cap):
    cur = convo_seek.get_last_message_item(win)
    newest = deskkit.runtime_id_hex(cur)
    new = []
    while cur is not None and len(new) < cap:
        k = deskkit.runtime_id_hex(cur)
        if k == boundary:
            break
        new.append(cur)
        cur = convo_seek.get_prev_message_item(cur)
    for item in reversed(new):
        handle(item)
    return newest, len(new)


def measure(n):
    chat, win = build(n)
    boundary = deskkit.runtime_id_hex(convo_seek.get_last_message_item(win))   # first pass fills the cache

    mark = sim.journal.mark()
    t0 = time.perf_counter()
    assert deskkit.runtime_id_hex(convo_seek.get_last_message_item(win)) == boundary
    idle = (uia_since(mark), time.perf_counter() - t0)

    for i in range(NEW):
        chat.deliver_text("C", f"new {i}")
    mark = sim.journal.mark()
    t0 = time.perf_counter()
    _, count = walk(win, boundary, WALK_CAP)
    assert count == NEW
    fresh = (uia_since(mark), time.perf_counter() - t0)

    mark = sim.journal.mark()
    t0 = time.perf_counter()
    _, count = walk(win, None, WALK_CAP)
    full = (uia_since(mark), time.perf_counter() - t0, count)
    return idle, fresh, full


def main():
    print(f"{'items':>6} | {'idle pass':>22} | {'pass with ' + str(NEW) + ' new items':>34} |"
          f" {'walk of the list (cap ' + str(WALK_CAP) + ')':>38}")
    print(f"{'':>6} | {'uia calls':>10} {'ms':>11} | {'uia calls':>10} {'per new item':>13} {'ms':>9} |"
          f" {'items':>6} {'uia calls':>10} {'per item':>9} {'ms':>9}")
    print(" " * 41 + "(beyond the idle pass)" + " " * 27 + "(beyond the idle pass)")
    rows = []
    for n in SIZES:
        idle, fresh, full = measure(n)
        rows.append((n, idle, fresh, full))
        per_new = (fresh[0] - idle[0]) / NEW
        per_item = (full[0] - idle[0]) / full[2]
        print(f"{n:>6} | {idle[0]:>10} {idle[1] * 1e3:>11.2f} | {fresh[0]:>10} {per_new:>13.1f}"
              f" {fresh[1] * 1e3:>9.2f} | {full[2]:>6} {full[0]:>10} {per_item:>9.2f} {full[1] * 1e3:>9.1f}")
    base = rows[0]
    print("growth against 50 items (uia calls): " + ", ".join(
        f"{n}: idle x{idle[0] / base[1][0]:.1f}, new-items pass x{fresh[0] / base[2][0]:.1f}"
        for n, idle, fresh, _ in rows[1:]))
    print("ms are wall-clock times of the simulated desktop, not of a real client")
    sim.reset(journal_size=JOURNAL_SIZE)


if __name__ == "__main__":
    main()
