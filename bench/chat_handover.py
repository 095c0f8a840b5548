"""Figures for handing a chat between the session-list watcher and a listener (not a test).

1. add_listen_chat on a chat the watcher has read, the calls made on the caller's thread (the
   opening, the watcher's notices and the hand-over; not the listener thread's start): UI
   Automation round trips (calls on the uia interface of the simulated desktop's journal) and
   calls on the other interfaces, with no watcher and with a watcher (asleep between its passes),
   the facade's own or another Wechat object's of the process (the process has one). The watcher's
   part: it reads the chat through the opened window before the listener takes it (what arrived
   since, and what the newest item says). add_listens the same way: the opening, the hand-over,
   and the batch listener's starting point fixed as add_listens hands it the chat (without a place
   handed, its window read now), with no watcher and with either watcher.
2. One idle pass of the watcher (nothing new anywhere, three chats) with 0, 1 and 3 of them given
   back by a stopped listener whose window stays open (such a chat shows no badge: each pass looks at its row
   and reads the chat only when the row changed).
3. The pass after a hand-back: a listener stopped and its window closed, N messages arriving after
   its last one; the watcher's pass that takes the chat back and reads it by its row (double click,
   read from the listener's last message, close), for N = 1 and 10.

On the virtual clock where nothing waits for real time. Run it against any build:
PYTHONPATH=<build>/python .venv/bin/python bench/chat_handover.py
"""

import logging
import threading

from pellix import _sim as sim
from pellix import wechat
from pellix.infra.uia import deskkit

JOURNAL_SIZE = 10**7
HISTORY = 30   # earlier messages in each chat


def counts(mark, thread=None):
    """Calls since the mark, of one thread of the stand-in's labels (None: every thread)."""
    records = [r for r in sim.journal(since=mark) if thread is None or r.thread == thread]
    uia = sum(1 for r in records if r.iface == "uia")
    other = sum(1 for r in records if r.iface not in ("uia", "clock"))
    return uia, other


def own_thread():
    """The stand-in's label of the calling thread (taken from a call it makes)."""
    mark = sim.journal.mark()
    deskkit.screen_size()
    return next((r.thread for r in sim.journal(since=mark)), None)


def scene(titles):
    sim.reset(journal_size=JOURNAL_SIZE)
    chats = {}
    for t in titles:
        chats[t] = sim.add_chat(t, kind="group", members=("张三", "李四"))
        for n in range(HISTORY):
            chats[t].deliver_text("李四", "%s earlier %d" % (t, n))
    facade = wechat.Wechat()
    assert facade.is_logged_in()
    return facade, chats


def sleeping_watcher(facade):
    """A watcher that has read every chat once and sleeps: only notices make it read."""
    got = []
    hold = threading.Event()
    assert facade.get_new_message(lambda c, m: got.append(m), interval_sec=3600) is True
    w = facade._newmsg_watcher
    assert sim.wait_for(lambda: w._wake is not None and not w._pending and w._thread.is_alive(), 30)
    return w, got, hold


def add_listen(watcher, batch=False):
    """`watcher`: None, "its own" or "another object's" (that of a second Wechat of the process)."""
    facade, chats = scene(["Ann"])
    watching = None
    if watcher is not None:
        watching = facade if watcher == "its own" else wechat.Wechat()
        sleeping_watcher(watching)
        for title in chats:   # the watcher has a last message for the chat
            watching._newmsg_watcher.owe_read(title)
            watching._newmsg_watcher._one_pass()
    me = own_thread()
    mark = sim.journal.mark()
    if batch:
        facade.add_listens(["Ann"], need_nickname=False)
    else:
        assert facade.add_listen_chat("Ann", lambda t, m: None) is True
    figures = counts(mark, me)   # the caller's thread: the opening and the hand-over, not the listener's start
    facade.shutdown()
    if watching is not None:
        watching.shutdown()
    return figures


def idle_pass(open_chats):
    titles = ["C%d" % i for i in range(3)]
    facade, chats = scene(titles)
    w, _, _ = sleeping_watcher(facade)
    for t in titles[:open_chats]:
        assert facade.add_listen_chat(t, lambda t, m: None) is True
        facade.stop_listen(t)
    for _ in range(3):   # takes the chats back, reads them once through their windows, settles
        w._one_pass()
    mark = sim.journal.mark()
    w._one_pass()
    figures = counts(mark)
    facade.shutdown()
    return figures


def read_after_hand_back(arrived):
    facade, chats = scene(["Ann"])
    w, _, _ = sleeping_watcher(facade)
    assert facade.add_listen_chat("Ann", lambda t, m: None) is True
    facade.stop_listen("Ann")
    sim.close_popout("Ann")
    for n in range(arrived):
        chats["Ann"].deliver_text("李四", "after %d" % n)
    mark = sim.journal.mark()
    w._one_pass()   # takes it back and reads it by its row, from the listener's last message
    figures = counts(mark)
    facade.shutdown()
    return figures


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    sim.clock.speed = 50
    print(f"{'operation':58} {'uia':>6} {'other':>6}")
    for batch in (False, True):
        for watcher in (None, "its own", "another object's"):
            uia, other = add_listen(watcher, batch)
            what = ("add_listens, " if batch else "add_listen_chat, ") + (
                "no watcher" if watcher is None else watcher + " watcher running")
            print(f"{what:58} {uia:6} {other:6}")
    for n in (0, 1, 3):
        uia, other = idle_pass(n)
        print(f"{'idle watcher pass, %d chat(s) given back with window open' % n:58} {uia:6} {other:6}")
    for n in (1, 10):
        uia, other = read_after_hand_back(n)
        print(f"{'pass taking a chat back, read by its row, %d new' % n:58} {uia:6} {other:6}")


if __name__ == "__main__":
    main()
