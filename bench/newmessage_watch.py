"""Figures for the session-list watcher (not a test).

1. A scan with no badge, at 10, 100 and 1000 session rows: UI Automation round trips.
2. A visit to a badged chat (one new message) at 10, 100 and 1000 rows and 50 and 500 items: the
   first visit, then a revisit after one more message. UI Automation round trips, other platform
   calls, message items read, and real time (the stand-in's pop-out opens 0.06 s after the
   double click; the watcher polls for it on the real clock). A revisit stops at the messages read
   last time: what it reads does not grow with the list. The round trips that do grow with the items
   are those of convo_seek's lookup of the newest item in a freshly opened window. A visit pays
   for the confirmation of its row before each half of the double click and for the look at the
   row before the read and after the close.
3. What a send's notice costs when the chat has no unread message, at 10, 100 and 1000 rows: the
   rows of that exact title listed alone, and the rows the notice reads (those of every chat the
   search could list for the name) for the exact title and for another spelling of it.
4. A facade send_message with the watcher running (10 session rows, the watcher asleep between its
   scans, so that only the send's notices make it look), against the same send without a watcher:
   the UI Automation round trips until the send returns, and until the watcher is idle again (the
   scans the notices start: the chats read before the entry, the chat entered read after it).
   Cases: the chat holds no unread message; it holds one; the name is also held by another chat's
   title ("chat 1" with "chat 10" and "chat 11" in the list), that chat holding one. Real clock.
   Runs against any build (before and after a change).

Sections by name on the command line (scans, visits, notices, sends); all without one.
"""

import linecache
import sys
import time

from pellix import _sim as sim
from pellix.infra.uia import newmessage
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.session_watch.reading import ChatReads
from pellix.infra.uia.send_gate import SEND_GATE

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run


def counted(fn):
    mark = sim.journal.mark()
    t0 = time.perf_counter()
    result = fn()
    records = sim.journal(since=mark)
    uia = sum(1 for r in records if r.iface == "uia")
    other = sum(1 for r in records if r.iface not in ("uia", "clock"))
    return result, uia, other, time.perf_counter() - t0


def watcher_over(rows):
    """A watcher over a fresh session list of `rows` chats, the list looked up once already."""
    sim.reset(journal_size=JOURNAL_SIZE)
    for i in range(rows):
        sim.add_chat(f"chat {i}")
    watcher = newmessage.WeixinNewMessage(WeChatDriver())
    watcher._unread_rows()   # the resolver's first lookup of the session list
    return watcher


def scans():
    print("session rows  uia per scan  per row")
    for rows in (10, 100, 1000):
        watcher = watcher_over(rows)
        found, uia, _, _ = counted(watcher._unread_rows)
        assert found == []
        print(f"{rows:12} {uia:13} {uia / rows:8.2f}")


class _Reads:
    """Counts the message items the watcher reads."""

    def __init__(self):
        self.steps = 0
        self._said = ChatReads._said

    def __call__(self, item, as_message):
        self.steps += 1
        return self._said(item, as_message)


def visits():
    print("\nrows  items  visit     uia  other    items read  real s")
    walk = _Reads()
    ChatReads._said = staticmethod(walk)
    try:
        for rows in (10, 100, 1000):
            for items in (50, 500):
                sim.reset(journal_size=JOURNAL_SIZE)
                chats = [sim.add_chat(f"chat {i}") for i in range(rows)]
                target = chats[rows // 2]
                for i in range(items - 1):
                    target.deliver_text("chat", f"old {i}")
                sim.open_popout(target.title)   # read by the user
                sim.close_popout(target.title)
                watcher = newmessage.WeixinNewMessage(WeChatDriver())
                watcher._unread_rows()
                for label, text in (("first", "new 1"), ("revisit", "new 2")):
                    target.deliver_text("chat", text)
                    unread, = watcher._unread_rows()
                    walk.steps = 0
                    outcome, uia, other, real = counted(lambda: watcher._visit(unread))
                    assert outcome is not None and sim.popouts() == []
                    (_, records, _), = watcher._pending
                    watcher._pending.clear()
                    assert [r.text for r in records] == [text]
                    print(f"{rows:4} {items:6}  {label:8} {uia:5} {other:6} {walk.steps:13} {real:7.3f}")
    finally:
        ChatReads._said = staticmethod(walk._said)


def send_notices():
    print("\nsession rows  exact title only  search's rule: exact  another spelling")
    for rows in (10, 100, 1000):
        watcher = watcher_over(rows)
        title = f"chat {rows // 2}"
        figures = []
        only = lambda t: t == title   # noqa: E731
        for find in (lambda: watcher._unread_rows(wanted=only), lambda: watcher._rows_for_send(title),
                     lambda: watcher._rows_for_send(title.upper())):
            found, uia, _, _ = counted(find)
            assert found == []
            figures.append(uia)
        print(f"{rows:12} {figures[0]:17} {figures[1]:21} {figures[2]:16}")


def _idle(watcher):
    """Whether the watcher's thread waits for its next scan, holding nothing and with nothing to hand."""
    frame = sys._current_frames().get(watcher._thread.ident)
    while frame is not None:
        if frame.f_code.co_filename.endswith("newmessage.py"):
            return ".wait(" in linecache.getline(frame.f_code.co_filename, frame.f_lineno) and not watcher._pending
        frame = frame.f_back
    return False


def _settle(watcher):
    """Waits until the watcher has been idle for a while (its scans after a notice are over)."""
    if watcher is None:
        return
    still = 0
    while still < 10:
        still = still + 1 if _idle(watcher) else 0
        time.sleep(0.03)


def facade_sends():
    from pellix import wechat
    print("\nsend_message, 10 rows         watcher   uia to return  uia until idle  other until idle")
    for case in ("chat read", "one unread", "a neighbour unread"):
        for watching in (False, True):
            sim.reset(journal_size=JOURNAL_SIZE)
            chats = [sim.add_chat(f"chat {i}") for i in range(12)] if case == "a neighbour unread" else \
                [sim.add_chat(f"chat {i}") for i in range(10)]
            target = chats[1]
            facade = wechat.Wechat()
            assert facade.is_logged_in()
            watcher = None
            if watching:
                watcher = newmessage.WeixinNewMessage(facade._driver)
                watcher.start_watch(lambda chat, msgs: None, interval_sec=3600)
                facade._newmsg_watcher = watcher
            for _ in range(2):   # the resolver's first lookups, and the chat read once
                target.deliver_text(target.title, "old")
                assert facade.send_message(target.title, "warm-up") is True
                _settle(watcher)
            with SEND_GATE:
                if case == "one unread":
                    target.deliver_text(target.title, "new")
                elif case == "a neighbour unread":
                    chats[10].deliver_text(chats[10].title, "new")
            mark = sim.journal.mark()
            assert facade.send_message(target.title, "hi") is True
            sent = sim.journal(since=mark)
            _settle(watcher)
            records = sim.journal(since=mark)
            uia = sum(1 for r in records if r.iface == "uia")
            other = sum(1 for r in records if r.iface not in ("uia", "clock"))
            print(f"{case:28} {str(watching):8} {sum(1 for r in sent if r.iface == 'uia'):14} {uia:15} {other:17}")
            if watcher is not None:
                watcher.stop_watch()
            facade.shutdown()


SECTIONS = {"scans": scans, "visits": visits, "notices": send_notices, "sends": facade_sends}


def main(names):
    for name in names or SECTIONS:
        SECTIONS[name]()


if __name__ == "__main__":
    main(sys.argv[1:])
