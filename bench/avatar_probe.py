"""Figures for the avatar probe and the sender verdict (not a test).

For each road of PosterProbe.resolve_by_click against the stand-in, on the virtual clock:
  - UI Automation round trips (calls on the simulated desktop's uia interface) and other platform calls;
  - the time it took, and how much of it lies beyond the waits the probe prescribes (the right
    click's 10 ms gap, the focus poll's 8 ms steps, the blank click's 1 ms gap, the 5 ms checks of
    the fast menu close, the scroll guard's settle waits): every sleep the probe made is one of
    those, so "beyond" is the elapsed time less the sleeps;
  - how the fast path and the avatar-menu road grow with the message list (50, 500, 5000 items).
"""

import logging

from pellix import _sim as sim
from pellix.infra.uia import poster_probe as pp

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

GROUP = "工作群(5)"


def scene(items=0, rect=None):
    sim.reset(journal_size=JOURNAL_SIZE)
    sim.clock.use_virtual()
    chat = sim.add_chat(GROUP, kind="group")
    for i in range(items):
        chat.deliver_text("张三", f"message {i}")
    return chat


def measure(name, chat, item, rect=None, knobs=None):
    for k, v in (knobs or {}).items():
        setattr(sim.knobs, k, v)
    win = sim.open_popout(GROUP, rect=rect).root.element()
    probe = pp.PosterProbe()
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    verdict = probe.resolve_by_click(win, item.node.element(), close_after=True, chat_title=GROUP)
    elapsed = sim.clock.now() - t0
    uia = sim.journal.count(iface="uia", since=mark)
    other = len(sim.journal(since=mark)) - uia - len(sim.journal(iface="clock", since=mark))
    slept = sum(r.args[0] for r in sim.journal(op="sleep", since=mark))
    beyond = max(0.0, elapsed - slept)
    print(f"{name:<40} {str(verdict):<18} {uia:>6} {other:>6} {elapsed:>8.3f} {beyond:>8.3f}")


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the figures, not the operations' lines
    print(f"{'road':<40} {'verdict':<18} {'uia':>6} {'other':>6} {'time s':>8} {'beyond':>8}")
    chat = scene()
    measure("name in the tree (no click)", chat, chat.deliver_text("张三", "你好"))
    chat = scene()
    measure("name by the focus, blank click", chat, chat.deliver_text("李四", "在吗", avatar="focus"))
    chat = scene()
    measure("avatar menu, Escape to its window", chat, chat.deliver_text("王五", "收到", avatar="menu"))
    chat = scene()
    measure("avatar menu ignoring Escape", chat, chat.deliver_text("王五", "收到", avatar="menu"),
            knobs={"menu_ignores_escape": True})
    chat = scene()
    measure("own message, message menu", chat, chat.deliver_text("我", "我的", own=True),
            knobs={"own_left_click": "message_menu"})
    chat = scene()
    measure("own message, no menu", chat, chat.deliver_text("我", "我的", own=True))
    chat = scene(3)
    tall = chat.deliver_text("王五", "tall", avatar="menu", height=1968)
    chat.deliver_text("张三", "below", height=258)
    measure("tall item above the list, avatar menu", chat, tall, rect=(900, 216, 1880, 1100))
    print()
    for n in (50, 500, 5000):
        chat = scene(n)
        measure(f"name in the tree, {n} items", chat, chat.deliver_text("张三", "你好"))
        chat = scene(n)
        measure(f"avatar menu, {n} items", chat, chat.deliver_text("王五", "收到", avatar="menu"))


if __name__ == "__main__":
    main()
