"""Figures for a chat that says one thing on and on (not a test): a greeting, then one text (or a
picture, as a camera that posts photos) from the peer at a steady rate, read by the session-list
watcher at its defaults (get_new_message, interval 1 s), against the stand-in on the real clock.

Two scenes: "greeting", the greeting read, then the stream; "backlog", the greeting and a backlog of
600 of the text before the watcher starts (its first read meets them at once: a chat never read,
so it delivers what the badge counts, 99 of them, and is not judged), then the stream. Each message
of the stream says the same, so only their number tells: delivered against arrived, the difference
as lost (fewer) or twice (more), per run, and the watcher's lines that a place was not found or
could not be told (then the badge counts).

Usage: bench/one_text_stream.py [--rate R ...] [--seconds S] [--runs N] [--scene greeting|backlog ...]
[--pictures]; by default rates 3 and 5 a second, 240 s, 3 runs of each scene and rate, one after
the other.
"""

import argparse
import logging
import threading
import time

from pellix import _sim as sim
from pellix import wechat

PEER = "李四"
TITLE = "相机"
GREETING = "你好，开始了"
TEXT = "ok"
BACKLOG = 600
SETTLE_SEC = 10.0   # after the last arrival: what is not delivered by then counts as lost


class Lines(logging.Handler):
    """The watcher's lines that say a place was not found, or could not be told (went by the badge)."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.not_found = self.untold = 0

    def emit(self, record):
        line = record.getMessage()
        self.not_found += "上次读到的位置" in line or "上次读到的消息" in line
        self.untold += "看不出上次读到哪里" in line


def arrived(chat, pictures):
    kind = "image" if pictures else "text"
    return sum(1 for i in chat.transcript() if i["sender"] == PEER and i["kind"] == kind
               and (pictures or i["name"] == TEXT))


def stream(chat, pictures, rate, seconds, stop):
    """The peer's stream: one message every 1/rate seconds for `seconds`."""
    every = 1.0 / rate
    start = time.monotonic()
    for n in range(int(seconds * rate)):
        if stop.is_set():
            return
        delay = start + n * every - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        if pictures:
            chat.deliver_image(PEER)
        else:
            chat.deliver_text(PEER, TEXT)


def one_run(scene, rate, seconds, pictures, lines):
    sim.reset()
    chat = sim.add_chat(TITLE, kind="group", members=("张三", PEER))
    chat.deliver_text(PEER, GREETING)
    if scene == "backlog":
        for _ in range(BACKLOG):
            if pictures:
                chat.deliver_image(PEER)
            else:
                chat.deliver_text(PEER, TEXT)
    w = wechat.Wechat()
    assert w.is_logged_in()
    lock = threading.Lock()
    got = []

    def on_new(handle, msgs):
        with lock:
            got.extend(m.text for m in msgs)

    lines.not_found = lines.untold = 0
    assert w.get_new_message(on_new) is True
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not got:   # the first read: the greeting (and the badge's count)
        time.sleep(0.1)
    time.sleep(2.0)
    with lock:
        before = len(got)
    already = arrived(chat, pictures)
    stop = threading.Event()
    peer = threading.Thread(target=stream, args=(chat, pictures, rate, seconds, stop), daemon=True)
    peer.start()
    peer.join()
    came = arrived(chat, pictures) - already
    deadline = time.monotonic() + SETTLE_SEC
    while time.monotonic() < deadline:
        time.sleep(0.5)
    with lock:
        delivered = len(got) - before
    w.stop_new_message_listen()
    w.shutdown()
    return came, delivered, lines.not_found, lines.untold


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=float, nargs="+", default=[3.0, 5.0])
    parser.add_argument("--seconds", type=float, default=240.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scene", nargs="+", choices=("greeting", "backlog"), default=["greeting", "backlog"])
    parser.add_argument("--pictures", action="store_true", help="the peer posts pictures instead of a text")
    args = parser.parse_args()
    logging.getLogger("pellix").setLevel(logging.WARNING)
    lines = Lines()
    logging.getLogger("pellix").addHandler(lines)
    logging.getLogger("pellix").propagate = False
    what = "pictures" if args.pictures else f'"{TEXT}"'
    print(f"{what} from {PEER}, {args.seconds:g} s at each rate, watcher at its defaults (real clock)")
    print("scene     rate/s  run  arrived  delivered  lost  twice  not found  by the badge")
    for scene in args.scene:
        for rate in args.rate:
            for run in range(1, args.runs + 1):
                came, delivered, not_found, untold = one_run(scene, rate, args.seconds, args.pictures, lines)
                lost, twice = max(0, came - delivered), max(0, delivered - came)
                print(f"{scene:9} {rate:6g} {run:4} {came:8} {delivered:10} {lost:5} {twice:6} {not_found:10} "
                      f"{untold:13}", flush=True)


if __name__ == "__main__":
    main()
