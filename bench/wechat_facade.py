"""Figures for the facade (not a test).

1. A text send through Wechat.send_message against the driver's own send_text_to_chat, on the
   virtual clock: UI Automation round trips, other platform calls and virtual time of each, and
   what the facade adds (pacing with send_interval 0, SEND_GATE, mark_send_done); then a file send
   through Wechat.send_file (its virtual time holds the 0.8 s the client is given to take the file
   in).
2. One scan of the session-list watcher (its session-list read and badge look-up) with 10, 100
   and 1000 session rows and no badge: UI Automation round trips, and how they grow with the list.
3. Batch polling: get_listen_messages with 10 chats and 1000 queued messages in all, real time per
   fetch (copy and clearing).
"""

import os
import tempfile
import time

from pellix import _sim as sim
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.newmessage import WeixinNewMessage
from pellix.wechat import Wechat

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run


def counted(fn):
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    result = fn()
    records = sim.journal(since=mark)
    uia = sum(1 for r in records if r.iface == "uia")
    other = sum(1 for r in records if r.iface not in ("uia", "clock"))
    return result, uia, other, sim.clock.now() - t0


def sends():
    print("send                         result   uia  other  virtual s")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "report.txt")
        with open(path, "w") as f:
            f.write("x")
        for label in ("driver send_text_to_chat", "facade send_message", "facade send_file"):
            sim.reset(journal_size=JOURNAL_SIZE)
            sim.clock.use_virtual()
            sim.add_chat("文件传输助手")
            w = Wechat()
            w.is_logged_in()
            drv = w._driver
            for _ in range(2):   # the second send is the one shown: the resolver's first lookups are cached
                if label.startswith("driver"):
                    out = counted(lambda: drv.send_text_to_chat("文件传输助手", "hi"))
                elif label.endswith("send_file"):
                    out = counted(lambda: w.send_file("文件传输助手", path))
                    sim.clock.advance(1.0)   # the file's item shows as sent before the next
                else:
                    out = counted(lambda: w.send_message("文件传输助手", "hi"))
            result, uia, other, vt = out
            print(f"{label:28} {str(result):6} {uia:5} {other:6} {vt:10.3f}")


def watcher_scan():
    print("\nsession rows  uia per scan  per row")
    for rows in (10, 100, 1000):
        sim.reset(journal_size=JOURNAL_SIZE)
        sim.clock.use_virtual()
        for i in range(rows):
            sim.add_chat(f"chat {i}")
        watcher = WeixinNewMessage(WeChatDriver())
        watcher._unread_rows()   # the resolver's first lookup of the session list
        found, uia, _, _ = counted(watcher._unread_rows)
        assert found == []
        print(f"{rows:12} {uia:13} {uia / rows:8.2f}")


def batch_polling():
    from pellix.infra.uia.inbox_watch import MultiChatManager
    sim.reset(journal_size=JOURNAL_SIZE)
    titles = [f"chat {i}" for i in range(10)]
    manager = MultiChatManager(titles, driver=WeChatDriver())
    for i in range(1000):
        manager._on_message_from_listener(titles[i % 10], i)
    t0 = time.perf_counter()
    fetched = manager.get_listen_messages()
    elapsed = time.perf_counter() - t0
    print(f"\nget_listen_messages: {sum(map(len, fetched.values()))} messages of {len(fetched)} chats "
          f"in {elapsed * 1000:.2f} ms")


def main():
    sends()
    watcher_scan()
    batch_polling()


if __name__ == "__main__":
    main()
