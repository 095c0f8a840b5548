"""Figures for the session-list watcher (not a test).

1. A scan with no badge, at 10, 100 and 1000 session rows: UI Automation round trips.
2. A visit to a badged chat (one new message) at 10, 100 and 1000 rows and 50 and 500 items: the
   first visit, then a revisit after one more message. UI Automation round trips, other platform
   calls, message items walked, and real time (the stand-in's pop-out opens 0.06 s after the
   double click; the watcher polls for it on the real clock). A revisit stops at the messages read
   last time: its walk does not grow with the list. The round trips that do grow with the items
   are those of convo_seek's lookup of the newest item in a freshly opened window. A visit pays
   for the confirmation of its row before each half of the double click and for the look at the
   row before the read and after the close.
3. What a send's notice costs when the chat has no unread message, at 10, 100 and 1000 rows: the
   rows of that exact title listed alone (as the notice did before it used the driver's rule), and
   the rows found by the driver's rule for the exact title and for another spelling of it.
"""

import time

from pellix import _sim as sim
from pellix.infra.uia import newmessage
from pellix.infra.uia.driver import WeChatDriver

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


class _Walk:
    """Counts the items the watcher steps back over."""

    def __init__(self):
        self.steps = 0
        self._prev = newmessage.convo_seek.get_prev_message_item

    def __call__(self, item):
        self.steps += 1
        return self._prev(item)


def visits():
    print("\nrows  items  visit     uia  other  items walked  real s")
    walk = _Walk()
    newmessage.convo_seek.get_prev_message_item = walk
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
                    (_, records), = watcher._pending
                    watcher._pending.clear()
                    assert [r.text for r in records] == [text]
                    print(f"{rows:4} {items:6}  {label:8} {uia:5} {other:6} {walk.steps:13} {real:7.3f}")
    finally:
        newmessage.convo_seek.get_prev_message_item = walk._prev


def send_notices():
    print("\nsession rows  exact title only  driver's rule: exact  another spelling")
    for rows in (10, 100, 1000):
        watcher = watcher_over(rows)
        title = f"chat {rows // 2}"
        figures = []
        for find in (lambda: watcher._unread_rows(only=title), lambda: watcher._rows_for_send(title),
                     lambda: watcher._rows_for_send(title.upper())):
            found, uia, _, _ = counted(find)
            assert found == []
            figures.append(uia)
        print(f"{rows:12} {figures[0]:17} {figures[1]:21} {figures[2]:16}")


def main():
    scans()
    visits()
    send_notices()


if __name__ == "__main__":
    main()
