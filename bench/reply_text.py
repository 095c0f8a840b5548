"""Figures for a listener's reply into its chat pop-out against the client stand-in (not a test).

The reply function of a ChatWindowListener (text set through the box's Value pattern, text typed
when the pattern's write fails, a file pasted as a file list into the emptied box), on the virtual
clock, for the first reply of
a window (its input box found by a walk) and the next ones (the box from the cache), with the
pop-out in front, behind the main window, and with one Enter the client keeps. For each: UI
Automation round trips (calls on the uia interface of the simulated desktop's journal), calls on
the other interfaces, the reply's duration on the virtual clock, what it must wait for the client
(the box empties send_clear_delay after the Enter that sends; a box without Value pattern cannot
be read, and gets no Enter: that road ends False before it), and the time beyond that: the
reply's own fixed pauses (a file reply: after the focus, after the clipboard write, after the
paste), the wait for the Enter the client kept to show as kept (the period of the confirmation
before the next Enter), and the rounding of its polls. A build whose file reply does not watch
the box spends no time on it, and does not know whether the file left. Before each block of keys
(the typed text's clear and its typing, each Enter, a file's paste) the reply reads the focused
element once (one round trip: whether the box holds the keyboard), and a typed reply reads the box
back before its Enter. What the box holds is read before the Value pattern's write (or the clear's
keys): someone's draft there is said to be removed. The look that finds the reply alone in the box
is made right before each Enter, after the test of the keys, and the newest item of the pop-out's
message list is marked then: where the box cannot be read after Enter, the items after the mark
tell whether the reply left (the last rows: every read of the box fails once Enter went, in a chat
of 50 and of 500 earlier messages; the client's wait is then the whole check, all of its attempts).
Real time is printed too; simulated round trips cost next to nothing, so the uia count is the
figure that carries over to the real client.

Run it against any build: PYTHONPATH=<build>/python .venv/bin/python bench/reply_text.py
"""

import logging
import os
import tempfile
import time

from pellix import _sim as sim
from pellix.infra.uia import deskkit, driver
from pellix.infra.uia.inbox_watch import ChatWindowListener

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run


def scene(history=0, **knobs):
    sim.reset(journal_size=JOURNAL_SIZE, **knobs)
    sim.clock.use_virtual()
    chat = sim.add_chat("工作群", kind="group", members=("张三", "李四"))
    for i in range(history):
        chat.deliver_text("张三", "消息 %d" % i)
    window = sim.open_popout("工作群", rect=(100, 50, 1000, 850))
    listener = ChatWindowListener("工作群", lambda t, m: None, driver=driver.WeChatDriver())
    listener._win = window.root.element()
    return chat, window, listener._make_reply_callable()


def measure(reply, content, mode):
    mark = sim.journal.mark()
    v0 = sim.clock.now()
    t0 = time.perf_counter()
    ok = reply(content, mode)
    real = time.perf_counter() - t0
    virtual = sim.clock.now() - v0
    uia = sim.journal.count(iface="uia", since=mark)
    other = sum(1 for r in sim.journal(since=mark) if r.iface not in ("uia", "clock"))
    sim.clock.advance(0.5)   # the client's echo, before the next reply
    return ok, uia, other, virtual, real


def reads_fail_after_enter():
    """Every read of a box's Value fails once an Enter key went."""
    entered = []

    def enter(args):
        if any(int.from_bytes(r[:4], "little") == 1 and int.from_bytes(r[8:10], "little") == 0x0D for r in args[0]):
            entered.append(True)
        return False
    sim.fault("send_input", times=None, when=enter)
    sim.fault("value_get", times=None, when=lambda args: bool(entered))
    return entered


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    doc = os.path.join(tempfile.mkdtemp(), "报告.pdf")
    with open(doc, "wb") as f:
        f.write(b"%PDF")
    print(f"{'road':34} {'reply':6} {'ok':>5} {'uia':>5} {'other':>6} {'virtual s':>10} {'client':>7}"
          f" {'beyond':>7} {'real ms':>8}")
    # road: (knobs, content, mode, arrange before each reply)
    roads = [
        ("text, pop-out in front", {}, "好的，马上到", "text", None),
        ("text, main window in front", {}, "好的，马上到", "text",
         lambda w: deskkit.bring_to_front_force(sim.main().handle)),
        ("text typed (no Value pattern)", {"value_pattern": "missing"}, "好的，马上到", "text", None),
        ("text typed (Value write fails)", {}, "好的，马上到", "text", "value_set fails"),
        ("text, first Enter kept", {}, "好的，马上到", "text", lambda w: setattr(sim.knobs, "keep_text_enters", 1)),
        ("file", {}, doc, "file", None),
        ("text, box unread after Enter, 50", {"history": 50}, "好的，马上到", "text", "unread after Enter"),
        ("text, box unread after Enter, 500", {"history": 500}, "好的，马上到", "text", "unread after Enter"),
    ]
    for road, knobs, content, mode, arrange in roads:
        chat, window, reply = scene(**knobs)
        if arrange == "value_set fails":
            sim.fault("value_set", times=None)
            arrange = None
        unread = arrange == "unread after Enter"
        if unread:
            arrange = lambda w: sim.clear_faults() or reads_fail_after_enter()
        for which in ("first", "next"):
            if arrange:
                arrange(window)
            ok, uia, other, virtual, real = measure(reply, content, mode)
            # a box without Value pattern cannot be watched: nothing is waited for; a box unread
            # after Enter is watched through every attempt of the check
            client = 0.0 if knobs.get("value_pattern") == "missing" else sim.knobs.send_clear_delay
            if unread:
                client = driver.SEND_VERIFY_TRIES * driver.SEND_VERIFY_INTERVAL
            print(f"{road:34} {which:6} {str(ok):>5} {uia:>5} {other:>6} {virtual:>10.3f} {client:>7.3f}"
                  f" {virtual - client:>7.3f} {real * 1e3:>8.2f}")


if __name__ == "__main__":
    main()
