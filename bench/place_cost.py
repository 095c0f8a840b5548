"""Figures for what a reader's place in a chat costs when messages say the same (not a test).

A chat of 20 distinct texts, then N more (N = 10, 100, 500, 600, 3000), either N times one text
("ok"), N distinct ones, or "a" and "b" by turns, then new ones:

1. watcher: the session-list watcher reads the chat (the user had read its first 20 texts), the N
   texts arrive 50 between two of its visits (a backlog: all N before its first read, which reads
   them at once), then three visits of one new message each (the run goes on: "ok" again, the
   pattern's next text; distinct: another distinct text), whose mean is printed: UI Automation
   round trips, other platform calls, CPU of the visiting thread, and the size of the place the
   watcher keeps afterwards (entries kept; on a build whose place is a plain list of items, that
   list's length).
2. listener: a ChatWindowListener that has handled the N texts (handed to it 100 at a time, the
   chat keeping its latest 300 items on screen), then a burst of 250 more of the same kind: the
   listener thread's CPU per item of the burst, its round trips per item, and the size of its place
   afterwards.
3. burst: 1,000 "ok" arriving one each 0.5 ms at a listener that has handled 500 of them before
   (handed to it 100 at a time): delivered / arrived, three runs. (At one each 0.2 ms the stand-in's
   deliveries outrun a listener's passes whatever the texts say: distinct ones are lost too.)
4. start: a listener started on a chat whose last 5,000 items say the same (and, to compare, one of
   5,000 distinct texts), afresh and after the place of a listener that read the chat before it
   (as after a hand-over): the round trips until start() returns (it has taken its starting point).
5. recall: the watcher has read a chat of 600 distinct texts as they came (100 between two of its
   visits); before each of three visits of one new message, a peer recalls one message it read
   (none; the newest; the newest but two, inside the place; the place's oldest marked item, five
   before the newest): the visit's mean UI Automation round trips, other platform calls and CPU,
   against the visit without a recall. Then a chat of "m0" and 600 "ok" read as they came (its
   place begins at the list's first item, and content cannot tell it): before the visit, "m0" (the
   list's first item), the 301st "ok" or the newest is recalled (or none), three runs each: the
   visit's mean figures, against the visit without a recall and against the 301st's.

The goals: a visit after 500 identical texts, after 600 of "a" and "b" by turns, and after a
backlog of 500 identical texts read at once, each within twice one after distinct texts; a listener's
CPU per item after 3,000 identical items within four times that after 250; a burst of 1,000
delivered whole; a visit after a recall of a read message within twice one without, and one after
a recall of the list's first item within twice one after a recall of another. Real clock
(the pop-out opens 0.06 s after the double click; the listener polls every 10 ms). Sections by name
on the command line (watcher, listener, burst, start, recall); all without one. Runs against any
build:
PYTHONPATH=<build>/python .venv/bin/python bench/place_cost.py
"""

import logging
import sys
import threading
import time

from pellix import _sim as sim
from pellix.infra.uia import convo_seek, inbox_watch, newmessage
from pellix.infra.uia.driver import WeChatDriver

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run
RUNS = (10, 100, 500, 600, 3000)
PEER = "李四"
TITLE = "bench"
VISITS = 3       # visits measured after the run
WATCHED = 50     # texts of the run that arrive between two visits of the watcher
BURST = 250      # the listener's burst after the run
FEED = 100       # texts handed to the listener at a time while its run is built
KEPT_ITEMS = 300  # the items the listener's chat keeps on screen (older ones leave the list)
POLL = 0.01
BURST_EVERY = 0.0005   # seconds between the burst's texts
BURST_AFTER = 500      # "ok" the listener has handled before the burst


def texts(kind, n, tag):
    if kind in ("identical", "backlog"):
        return ["ok"] * n
    if kind == "a,b":
        return ["a", "b"] * (n // 2) + ["a"] * (n % 2)
    return [f"{tag} {i}" for i in range(n)]


def calls(mark):
    records = sim.journal(since=mark)
    uia = sum(1 for r in records if r.iface == "uia")
    other = sum(1 for r in records if r.iface not in ("uia", "clock"))
    return uia, other


def kept(place):
    """Entries a place keeps (a build whose place is a list of items: the items)."""
    size = getattr(place, "kept", None)
    return size if size is not None else len(place)


def chat_with_run(kind, n):
    sim.reset(journal_size=JOURNAL_SIZE)
    convo_seek._timeline_cache.clear()
    chat = sim.add_chat(TITLE, kind="group", members=("张三", PEER))
    for t in texts("distinct", 20, "old") + texts(kind, n, "run"):
        chat.deliver_text(PEER, t)
    return chat


# ---------------------------------------------------------------- 1. the watcher's visit

def visit_once(watcher, chat, texts):
    for text in texts:
        chat.deliver_text(PEER, text)
    unread, = watcher._unread_rows()
    mark = sim.journal.mark()
    cpu = time.thread_time()
    assert watcher._visit(unread) is not None and sim.popouts() == []
    cpu = time.thread_time() - cpu
    uia, other = calls(mark)
    (_, records, _), = watcher._pending
    watcher._pending.clear()
    assert [r.text for r in records] == texts, [r.text for r in records]
    return uia, other, cpu


def watcher_visits(kind, n):
    chat = chat_with_run("distinct", 0)
    sim.open_popout(TITLE)   # read by the user
    sim.close_popout(TITLE)
    watcher = newmessage.WeixinNewMessage(WeChatDriver())
    watcher._unread_rows()   # the resolver's first lookup of the session list
    run = texts(kind, n, "run")
    if kind == "backlog":   # the whole run before the watcher's first read, which reads it at once
        for text in run:
            chat.deliver_text(PEER, text)
        unread, = watcher._unread_rows()
        assert watcher._visit(unread) is not None
        watcher._pending.clear()
    else:
        visit_once(watcher, chat, ["first"])   # the watcher's first read of the chat
        for i in range(0, n, WATCHED):   # the run arrives while the watcher reads the chat
            visit_once(watcher, chat, run[i:i + WATCHED])
    goes_on = texts(kind, n + VISITS, "run")[n:] if kind != "distinct" else texts(kind, VISITS, "new")
    figures = [visit_once(watcher, chat, [t]) for t in goes_on]
    place = watcher._memory.known[TITLE][0].place
    return [sum(f[i] for f in figures) / VISITS for i in range(3)] + [kept(place)]


def watcher():
    print("the watcher's visit after N, one new message   uia  other  cpu ms  place kept")
    for kind in ("distinct", "identical", "a,b", "backlog"):
        for n in RUNS:
            uia, other, cpu, size = watcher_visits(kind, n)
            print(f"{kind:9} N = {n:5}                    {uia:7.0f} {other:6.0f} {cpu * 1e3:7.2f} {size:11}")


# ---------------------------------------------------------------- 2. a listener's run

class Counted:
    """A listener's callback that counts what it is handed."""

    def __init__(self):
        self.n = 0
        self.lock = threading.Lock()

    def __call__(self, title, msg):
        with self.lock:
            self.n += 1

    def reached(self, n, timeout):
        return sim.wait_for(lambda: self.n >= n, timeout)


def thread_cpu(thread):
    return time.clock_gettime(time.pthread_getcpuclockid(thread.ident))


def started_listener(chat, got):
    sim.open_popout(TITLE)
    listener = inbox_watch.ChatWindowListener(TITLE, got, driver=WeChatDriver(), need_nickname=False,
                                              poll_sec=POLL)
    listener.start()
    assert sim.wait_for(lambda: listener._last_key is not None, 30)
    return listener


def keep_latest(chat):
    """The client keeps a bounded list on screen; so does the stand-in here, or the listing of a
    list that grows with N would be the cost measured."""
    items = chat.items()
    for old in items[:max(0, len(items) - KEPT_ITEMS)]:
        old.vanish()


def listener_run(kind, n):
    chat = chat_with_run("distinct", 0)
    got = Counted()
    listener = started_listener(chat, got)
    run = texts(kind, n, "run")
    for i in range(0, n, FEED):
        for t in run[i:i + FEED]:
            chat.deliver_text(PEER, t)
        assert got.reached(min(n, i + FEED), 60), (got.n, i)
        keep_latest(chat)
    time.sleep(0.1)
    burst = texts(kind, BURST, "new")
    mark = sim.journal.mark()
    cpu = thread_cpu(listener)
    chat.deliver_texts(PEER, burst, every=0)   # the burst shows at once
    assert got.reached(n + BURST, 60), got.n
    cpu = thread_cpu(listener) - cpu
    uia, _ = calls(mark)
    size = kept(listener._last_read())
    listener.stop()
    listener.join(5)
    return cpu / BURST, uia / BURST, size


def listener():
    print("\na listener after N texts, a burst of 250   cpu ms/item  uia/item  place kept")
    for kind in ("distinct", "identical"):
        for n in sorted((250,) + RUNS):
            cpu, uia, size = listener_run(kind, n)
            print(f"{kind:9} N = {n:5}                       {cpu * 1e3:11.3f} {uia:9.1f} {size:11}")


# ---------------------------------------------------------------- 3. a burst of one text

def burst():
    print(f"\n1,000 \"ok\", one each {BURST_EVERY * 1e3:g} ms, to a listener after {BURST_AFTER} \"ok\"   delivered / arrived")
    for run in range(3):
        chat = chat_with_run("distinct", 0)
        got = Counted()
        listener = started_listener(chat, got)
        for i in range(0, BURST_AFTER, FEED):
            for _ in range(FEED):
                chat.deliver_text(PEER, "ok")
            assert got.reached(i + FEED, 60), (got.n, i)
        chat.deliver_texts(PEER, ["ok"] * 1000, every=BURST_EVERY)
        got.reached(BURST_AFTER + 1000, 30)
        time.sleep(1.0)
        arrived = sum(1 for i in chat.transcript() if i["sender"] == PEER and i["name"] == "ok") - BURST_AFTER
        print(f"run {run + 1}{'':60} {got.n - BURST_AFTER:5} / {arrived}")
        listener.stop()
        listener.join(5)


# ---------------------------------------------------------------- 4. a start on a long run

def start_calls(place=None):
    """Round trips of a listener's start on the chat open in its pop-out (after `place`, when given)."""
    listener = inbox_watch.ChatWindowListener(TITLE, lambda t, m: None, driver=WeChatDriver(),
                                              need_nickname=False, poll_sec=3600)
    if place is not None:
        listener._start_from(place)
    mark = sim.journal.mark()
    listener.start()
    uia, other = calls(mark)
    assert listener._last_key is not None
    read = listener._last_read()
    listener.stop()
    listener.join(5)
    return uia, other, read


def start():
    print("\na listener started on the chat                              uia  other")
    for kind in ("identical", "distinct"):
        chat_with_run(kind, 5000)
        sim.open_popout(TITLE)
        uia, other, read = start_calls()
        print(f"{'5,000 ' + kind + ' texts, afresh':58} {uia:5} {other:6}")
        uia, other, _ = start_calls(read)
        print(f"{'the same, after the place of a listener before it':58} {uia:5} {other:6}")


# ---------------------------------------------------------------- 5. a recall of a read message

RECALLED = {"none": None, "the newest": -1, "inside the place": -3, "its oldest mark": -6}


def recall_visits(which):
    chat = chat_with_run("distinct", 0)
    sim.open_popout(TITLE)   # read by the user
    sim.close_popout(TITLE)
    watcher = newmessage.WeixinNewMessage(WeChatDriver())
    watcher._unread_rows()
    visit_once(watcher, chat, ["first"])
    run = texts("distinct", 600, "run")
    for i in range(0, len(run), 100):
        visit_once(watcher, chat, run[i:i + 100])
    figures = []
    for n in range(VISITS):
        if which is not None:
            read = [i for i in chat.items() if i.sender == PEER and i.kind != "system"]
            read[which].recall()
        figures.append(visit_once(watcher, chat, [f"new {n}"]))
    return [sum(f[i] for f in figures) / VISITS for i in range(3)]


def recall():
    recall_distinct()
    first_recall()


def recall_distinct():
    print("\na visit of one new message after 600 distinct texts, a read one recalled"
          "                uia  other  cpu ms  x uia  x cpu")
    base = None
    for name, which in RECALLED.items():
        uia, other, cpu = recall_visits(which)
        base = base or (uia, cpu)
        print(f"{name:72} {uia:5.0f} {other:6.0f} {cpu * 1e3:7.2f} {uia / base[0]:6.2f} {cpu / base[1]:6.2f}")


FIRST_RECALLED = {"none": None, "the list's first (m0)": 0, "the 301st ok": 301, "the newest": -1}


def first_recall_visit(which):
    """One visit of one new "ok" after "m0" and 600 "ok" read as they came, item `which` of the
    list recalled before it (None: none)."""
    sim.reset(journal_size=JOURNAL_SIZE)
    convo_seek._timeline_cache.clear()
    chat = sim.add_chat(TITLE, kind="group", members=("张三", PEER))
    watcher = newmessage.WeixinNewMessage(WeChatDriver())
    watcher._unread_rows()
    visit_once(watcher, chat, ["m0"])
    for _ in range(6):
        visit_once(watcher, chat, ["ok"] * 100)
    if which is not None:
        chat.items()[which].recall()
    return visit_once(watcher, chat, ["ok"])


def first_recall():
    print("\na visit of one new \"ok\" after \"m0\" and 600 \"ok\", an item recalled"
          "          uia  other  cpu ms  x none  x 301st")
    figures = {}
    for name, which in FIRST_RECALLED.items():
        runs = [first_recall_visit(which) for _ in range(VISITS)]
        figures[name] = [sum(f[i] for f in runs) / VISITS for i in range(3)]
    base, other = figures["none"], figures["the 301st ok"]
    for name, (uia, calls_, cpu) in figures.items():
        print(f"{name:64} {uia:5.0f} {calls_:6.0f} {cpu * 1e3:7.2f} {uia / base[0]:7.2f} {uia / other[0]:8.2f}")


SECTIONS = {"watcher": watcher, "listener": listener, "burst": burst, "start": start, "recall": recall}


def main(names):
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    for name in names or SECTIONS:
        SECTIONS[name]()


if __name__ == "__main__":
    main(sys.argv[1:])
