"""Figures for the mouse-free scrolling (pane_glide) and ChatPopoutKit's window operations (not a test).

Against the stand-in, on the virtual clock:
  - avatar_in_view around a tall item (plain and accelerated wheel), around an item already in view,
    and around the tall item in lists of 50, 500 and 5000 items: wheel notches posted, batches,
    UI Automation round trips, the time taken and how much of it lies beyond the prescribed waits
    (4 ms per notch, a settle of 0.08 s + 6 ms per notch after each batch);
  - ChatPopoutKit's get_window (cold and cached), get_last_message_item and copy_last_message_by_ratio
    for the same list sizes: round trips and virtual time.
"""

import logging

from pellix import _sim as sim
from pellix.infra.uia import pane_glide as pg
from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

POPOUT = (900, 216, 1880, 1100)


def tall_scene(items=0, accel=False):
    sim.reset(journal_size=JOURNAL_SIZE)
    sim.clock.use_virtual()
    sim.knobs.wheel_accel = accel
    chat = sim.add_chat("bench")
    for i in range(items):
        chat.deliver_text("A", f"message {i}", height=78)
    tall = chat.deliver_text("A", "tall", height=1968)
    chat.deliver_text("A", "below", height=258)
    win = sim.open_popout("bench", rect=POPOUT)
    return win, tall


def batches(posts):
    count = 0
    for a, b in zip([None] + posts, posts):
        if a is None or b.time - a.time > 0.01:
            count += 1
    return count


def avatar(name, win, item):
    mark, t0 = sim.journal.mark(), sim.clock.now()
    with pg.avatar_in_view(win.root.element(), item.element(), avatar_offset_y=32):
        pass
    elapsed = sim.clock.now() - t0
    posts = [r for r in sim.journal(op="post_message", since=mark) if r.args[1] == pg.WM_MOUSEWHEEL]
    b = batches(posts)
    prescribed = 0.01 * len(posts) + 0.08 * b
    uia = sim.journal.count(iface="uia", since=mark)
    print(f"{name:<40} {len(posts):>7} {b:>7} {uia:>6} {elapsed:>8.3f} {max(0.0, elapsed - prescribed):>8.3f}")


def kit(name, run):
    mark, t0 = sim.journal.mark(), sim.clock.now()
    result = run()
    elapsed = sim.clock.now() - t0
    uia = sim.journal.count(iface="uia", since=mark)
    shown = "None" if result is None else ("True" if result is True else "False" if result is False else "found")
    print(f"{name:<40} {shown:<7} {uia:>7} {elapsed:>8.3f}")


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the figures, not the operations' lines
    print(f"{'avatar_in_view':<40} {'notches':>7} {'batches':>7} {'uia':>6} {'time s':>8} {'beyond':>8}")
    avatar("tall item, plain wheel", *tall_scene(3))
    avatar("tall item, accelerated wheel", *tall_scene(3, accel=True))
    win, _ = tall_scene(3)
    below = sim.find(name="below", window=win)
    avatar("item already in view", win, below)
    for n in (50, 500, 5000):
        avatar(f"tall item, {n} items above", *tall_scene(n))

    print()
    print(f"{'ChatPopoutKit':<40} {'result':<7} {'uia':>7} {'time s':>8}")
    for n in (50, 500, 5000):
        tall_scene(n)
        k = Kit("bench")
        kit(f"get_window, {n} items, cold", k.get_window)
        kit(f"get_window, {n} items, cached", k.get_window)
        kit(f"get_last_message_item, {n} items", k.get_last_message_item)
        kit(f"copy_last_message_by_ratio, {n} items", k.copy_last_message_by_ratio)


if __name__ == "__main__":
    main()
