"""Figures for the session-list watcher beside busy senders (not a test).

Against the stand-in on the real clock: Wechat.get_new_message(on_new, interval_sec=0.2) watches
a chat "W" with no pop-out that receives a message every second, while 0, 1 or 3 threads each call
Wechat.send_message into a chat of their own in a loop. For each message, the time from its
arrival to the callback that hands it over; messages not handed over within 10 s of the last
arrival count as missing. Also the sends per minute, the time of the watcher's stop, and whether
its thread was gone after it.

SEND_GATE serves its waiting threads in arrival order: a watcher whose wait keeps its place is
served after the sends queued ahead of it; one that leaves the queue and joins it again at the
back is not served while two or more senders keep the gate busy.

Usage: bench/watcher_beside_senders.py [messages per run, default 15]
"""

import logging
import sys
import threading
import time

from pellix import _sim as sim
from pellix import wechat
from pellix.config import settings

EVERY_SEC = 1.0
INTERVAL_SEC = 0.2
LATE_SEC = 10.0


def run(senders, messages):
    sim.reset()
    watched = sim.add_chat("W")
    titles = ["S%d" % i for i in range(senders)]
    for t in titles:
        sim.add_chat(t)
    w = wechat.Wechat()
    assert w.is_logged_in()
    delivered = {}

    def on_new(chat, msgs):
        now = time.monotonic()
        for m in msgs:
            delivered.setdefault(m.text, now)

    assert w.get_new_message(on_new, interval_sec=INTERVAL_SEC)
    watched.deliver_text("W", "read first")   # a first visit knows only the badge
    assert sim.wait_for(lambda: "read first" in delivered, 10)
    stop = threading.Event()
    sends = []

    def send_loop(title):
        while not stop.is_set():
            sends.append(w.send_message(title, "busy"))

    threads = [threading.Thread(target=send_loop, args=(t,), daemon=True) for t in titles]
    for t in threads:
        t.start()
    t0 = time.monotonic()
    arrived = {}
    for k in range(messages):
        time.sleep(EVERY_SEC)
        text = "m%d" % k
        arrived[text] = time.monotonic()
        watched.deliver_text("W", text)
    deadline = time.monotonic() + LATE_SEC
    while time.monotonic() < deadline and any(m not in delivered for m in arrived):
        time.sleep(0.05)
    elapsed = time.monotonic() - t0
    watcher = w._newmsg_watcher
    s0 = time.monotonic()
    w.stop_new_message_listen()
    stop_sec = time.monotonic() - s0
    gone = not watcher._thread.is_alive()
    stop.set()
    for t in threads:
        t.join(30)
    delays = [delivered[m] - arrived[m] for m in arrived if m in delivered]
    mean = "%.2f" % (sum(delays) / len(delays)) if delays else "-"
    worst = "%.2f" % max(delays) if delays else "-"
    print("%-8d %5d/%-5d %8s %8s %10.1f %8.2f %6s" % (
        senders, len(delays), messages, mean, worst, len(sends) * 60 / elapsed, stop_sec, gone))


def main():
    messages = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the figures, not the operations' lines
    for name in ("send_retries", "send_interval"):
        if hasattr(settings, name):
            delattr(settings, name)
    print("chat W: a message every %.0f s, %d messages; watcher interval %.1f s; real clock"
          % (EVERY_SEC, messages, INTERVAL_SEC))
    print("%-8s %11s %8s %8s %10s %8s %6s" % (
        "senders", "delivered", "mean s", "max s", "sends/min", "stop s", "gone"))
    for n in (0, 1, 3):
        run(n, messages)


if __name__ == "__main__":
    main()
