"""Figures for sends while listeners answer in other chats (not a test).

Against the stand-in on the real clock (the listeners are threads):
  - texts sent to one chat through Wechat.send_message for a fixed time, with 0, 1 and 3 listened
    group chats whose callbacks answer every message with their reply function while a feeder
    delivers a new message into each as soon as the previous one has been answered: sends per
    minute, the share of sends that failed or landed elsewhere, the mean time of one send, and the
    replies per minute of the listeners;
  - one text send while a listened chat with automatic file saving receives a file that shows
    "接收中" for 3 s, against the same send with nothing arriving: the listener waits for the file
    outside every lock, so the send takes its own time only;
  - one text send while the listener saves a received file whose menu still offers "下载" (the
    file is still downloading) for 3 s, or for ever, against a file that is ready: the save's
    rounds close that menu and wait between them holding nothing, so the send goes out between
    two rounds (the send starts once the save has opened its first menu).

Usage: bench/listeners_and_sends.py [seconds per run, default 20]
"""

import itertools
import logging
import os
import sys
import tempfile
import threading
import time

from pellix import _sim as sim
from pellix import wechat
from pellix.config import settings

MEMBERS = ("张三", "李四")
TARGET = "D"


def facade(listened):
    sim.reset()
    chats = {t: sim.add_chat(t, kind="group", members=MEMBERS) for t in listened}
    chats[TARGET] = sim.add_chat(TARGET)
    for t in listened:
        sim.open_popout(t)
    w = wechat.Wechat()
    assert w.is_logged_in()
    return w, chats


def listen(w, chat, on_message, **kwargs):
    earlier = chat.deliver_text("李四", "之前的消息")
    assert w.add_listen_chat(chat.title, on_message, **kwargs)
    listener = w._single_listeners[chat.title]
    assert sim.wait_for(lambda: listener._last_key == earlier.key, 5)


def feed(chat, answered, stop):
    for i in itertools.count():
        if stop.is_set():
            return
        chat.deliver_text(MEMBERS[i % 2], "%s q%d" % (chat.title, i))
        if not sim.wait_for(lambda: len(answered) > i or stop.is_set(), 20):
            return


def sends_with_repliers(n, seconds):
    listened = ["L%d" % i for i in range(1, n + 1)]
    w, chats = facade(listened)
    answers = {t: [] for t in listened}

    def answering(title, msg, reply):
        answers[title].append(reply("re " + msg.text))

    for t in listened:
        listen(w, chats[t], answering)
    stop = threading.Event()
    feeders = [threading.Thread(target=feed, args=(chats[t], answers[t], stop), daemon=True) for t in listened]
    for f in feeders:
        f.start()
    results, durations = [], []
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        s0 = time.monotonic()
        results.append(w.send_message(TARGET, "for D %d" % len(results)))
        durations.append(time.monotonic() - s0)
    elapsed = time.monotonic() - t0
    stop.set()
    for f in feeders:
        f.join(30)
    w.stop_listen(timeout=5)
    arrived = [s["text"] for s in chats[TARGET].sent()]
    wanted = ["for D %d" % i for i, ok in enumerate(results) if ok]
    misplaced = sum(1 for t in listened for s in chats[t].sent() if not s["text"].startswith("re "))
    failed = results.count(False) + (0 if arrived == wanted else 1)
    replies = sum(len(a) for a in answers.values())
    replies_ok = sum(a.count(True) for a in answers.values())
    print("%-18d %8.1f %10.3f %12.3f %8d %6d/%-6d %10d" % (
        n, len(results) * 60 / elapsed, failed / len(results), sum(durations) / len(durations),
        replies * 60 / elapsed, replies_ok, replies, misplaced))


def send_beside_a_save(label, deliver=None, begun=None):
    """One text send while the listener of L1 saves the file that `deliver` puts into its chat,
    made once begun(journal mark, menus opened before) holds; with nothing delivered, the send alone."""
    w, chats = facade(["L1"])
    got = []
    with tempfile.TemporaryDirectory() as tmp:
        cwd = os.getcwd()
        os.chdir(tmp)
        try:
            listen(w, chats["L1"], lambda title, msg: got.append(msg), auto_save_file=True,
                   file_ready_tries=20, file_ready_interval=0.25)
            w.send_message(TARGET, "warm up")
            if deliver:
                mark, opened = sim.journal.mark(), len(sim.events("menu_opened"))
                deliver(chats["L1"])
                assert sim.wait_for(lambda: begun(mark, opened), 10)
            s0 = time.monotonic()
            ok = w.send_message(TARGET, "beside the save")
            took = time.monotonic() - s0
            if deliver:
                assert sim.wait_for(lambda: got, 30)
            saved = bool(got[0].file_path) if deliver else "-"
        finally:
            w.stop_listen(timeout=5)
            os.chdir(cwd)
    print("%-22s %6s %10.3f %8s" % (label, ok, took, saved))


def a_file(states=None):
    return lambda chat: chat.deliver_file("张三", "报告.pdf", data=b"%PDF", states=states)


def waiting_for_the_file(mark, opened):
    return sim.journal(op="name", since=mark)        # the transfer wait reads the item's Name


def first_menu_opened(mark, opened):
    return len(sim.events("menu_opened")) > opened   # the copy's first round is on


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the figures, not the operations' lines
    for name in ("send_retries", "send_interval"):
        if hasattr(settings, name):
            delattr(settings, name)
    print("sends to one chat for %.0f s each, real clock" % seconds)
    print("%-18s %8s %10s %12s %8s %13s %10s" % (
        "replying listeners", "sends/min", "failing", "send s (mean)", "replies/min", "replies ok", "misplaced"))
    for n in (0, 1, 3):
        sends_with_repliers(n, seconds)
    print()
    print("%-22s %6s %10s %8s" % ("one text send", "sent", "time s", "saved"))
    send_beside_a_save("nothing arriving")
    send_beside_a_save("file 接收中 for 3 s", a_file([("接收中", 3.0), ("done", 0)]), waiting_for_the_file)
    send_beside_a_save("file ready", a_file(), first_menu_opened)
    send_beside_a_save("file 下载 for 3 s", a_file([("not_downloaded", 3.0), ("done", 0)]), first_menu_opened)
    send_beside_a_save("file never downloads", a_file([("not_downloaded", 1e9)]), first_menu_opened)


if __name__ == "__main__":
    main()
