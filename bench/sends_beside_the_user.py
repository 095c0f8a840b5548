"""Figures for sends and replies while the user types into the client (not a test).

Against the stand-in on its real clock, on threads: two listened group chats (L1, L2) whose
callbacks answer every message with their reply function (a text, every third one a file), each
fed a message every 0.3-1.2 s; two senders (A into S1, B into S2), each sending a text and a file by
turns through Wechat.send_message and send_file; and the user, who every 50-400 ms types a word
into whatever holds the keyboard, now and then pastes a picture there. The stand-in's faults come in
turn, one spell each: none; reads of an input box that fail (each one in three); SendInput calls cut
short (one in five, after a random part of their events); slow clears of a sent message (0.3 s,
longer than an attempt of the check after Enter); Enters the client ignores (about one in four).
For each spell: the sends and replies made, how many were True, how many landed, those True that
did not land and those False that did, those that landed twice, and the user's words or pictures
that were sent.

Usage: bench/sends_beside_the_user.py [seconds per spell, default 20] [seed, default 79]
"""

import itertools
import logging
import os
import random
import sys
import tempfile
import threading
import time

from pellix import _sim as sim
from pellix import wechat
from pellix.config import settings
from pellix.infra.uia import driver

MEMBERS = ("张三", "李四")
LISTENED = ("L1", "L2")
SENDERS = {"A": "S1", "B": "S2"}
USER_WORD = "手打"


class Ops:
    """What was asked: (chat, kind, what, result), under a lock (several threads add to it)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.done = []

    def add(self, chat, kind, what, result):
        with self.lock:
            self.done.append((chat, kind, what, result))


def no_fault(rng):
    pass


def failing_reads(rng):
    sim.fault("value_get", times=None, when=lambda args: rng.random() < 1 / 3)


def cut_send_input(rng):
    def cut(args):
        n = len(args[0])
        sim.knobs.send_input_inserts = rng.randrange(1, n) if n > 1 and rng.random() < 0.2 else None
        return False
    sim.fault("send_input", times=None, when=cut)


def slow_clears(rng):
    sim.knobs.send_clear_delay = 0.3


def ignored_enters(rng):
    def arm(args):
        if rng.random() < 0.25:
            sim.knobs.keep_text_enters = 1
        return False
    sim.fault("send_input", times=None, when=arm)


SPELLS = [("none", no_fault), ("failing reads", failing_reads), ("SendInput cut short", cut_send_input),
          ("slow clears", slow_clears), ("ignored Enters", ignored_enters)]


def run_spell(name, fault, seconds, rng, folder):
    sim.reset()
    chats = {t: sim.add_chat(t, kind="group", members=MEMBERS) for t in LISTENED}
    chats.update({t: sim.add_chat(t) for t in SENDERS.values()})
    for t in LISTENED:
        sim.open_popout(t)
    w = wechat.Wechat()
    assert w.is_logged_in()
    ops = Ops()
    stop = threading.Event()
    counter = itertools.count()

    def a_file(tag):
        path = os.path.join(folder, "%s-%d.pdf" % (tag, next(counter)))
        with open(path, "wb") as f:
            f.write(b"%PDF")
        return path

    def answering(title, msg, reply):
        n = next(counter)
        if n % 3 == 2:
            path = a_file(title)
            ops.add(title, "file", path, reply(path, "file"))
        else:
            text = "re %s #%d" % (msg.text, n)
            ops.add(title, "text", text, reply(text))

    for t in LISTENED:
        earlier = chats[t].deliver_text(MEMBERS[1], "之前的消息")
        assert w.add_listen_chat(t, answering, need_nickname=False)
        listener = w._single_listeners[t]
        assert sim.wait_for(lambda: listener._last_key == earlier.key, 10)

    def feed(chat):
        for i in itertools.count():
            if stop.wait(rng.uniform(0.3, 1.2)):
                return
            chat.deliver_text(MEMBERS[i % 2], "%s q%d" % (chat.title, i))

    def send(tag, chat):
        for i in itertools.count():
            if stop.is_set():
                return
            if i % 2:
                path = a_file(tag)
                ops.add(chat, "file", path, w.send_file(chat, path))
            else:
                text = "%s 第%d条" % (tag, i)
                ops.add(chat, "text", text, w.send_message(chat, text))

    user_acts = []

    def user():
        for i in itertools.count():
            if stop.wait(rng.uniform(0.05, 0.4)):
                return
            if i % 7 == 6:
                sim.user.paste()
                user_acts.append("picture")
            else:
                sim.user.type("%s%d" % (USER_WORD, i))
                user_acts.append("typed")

    threads = [threading.Thread(target=feed, args=(chats[t],), daemon=True) for t in LISTENED]
    threads += [threading.Thread(target=send, args=(tag, chat), daemon=True) for tag, chat in SENDERS.items()]
    threads.append(threading.Thread(target=user, daemon=True))
    fault(rng)
    t0 = time.monotonic()
    for t in threads:
        t.start()
    stop.wait(seconds)
    stop.set()
    for t in threads:
        t.join(60)
    w.stop_listen(timeout=10)
    sim.clear_faults()
    sim.knobs.keep_text_enters = 0
    sim.knobs.send_input_inserts = None
    time.sleep(1.0)                      # what was sent shows (the client's own delays)
    elapsed = time.monotonic() - t0
    w.shutdown()
    report(name, ops, chats, user_acts, elapsed)


def report(name, ops, chats, user_acts, elapsed):
    sent = {t: c.sent() for t, c in chats.items()}
    made = ok = landed = true_not_landed = false_landed = twice = 0
    for chat, kind, what, result in ops.done:
        if kind == "text":
            n = sum(1 for s in sent[chat] if s["kind"] == "text" and s["text"] == what)
        else:
            n = sum(1 for s in sent[chat] if s["files"] == [what])
        made += 1
        ok += result is True
        landed += n >= 1
        twice += n > 1
        true_not_landed += result is True and n == 0
        false_landed += result is not True and n >= 1
    asked = {(chat, kind, what) for chat, kind, what, _ in ops.done}
    users = 0
    for chat, records in sent.items():
        for s in records:
            if s["via"] == "user":
                continue
            mine = (chat, "text", s["text"]) in asked or (s["files"] and (chat, "file", s["files"][0]) in asked)
            if not mine or USER_WORD in s["text"]:
                users += 1
    print("%-20s %6d %6d %7d %9d %9d %6d %12d %7d %6.0f" % (
        name, made, ok, landed, true_not_landed, false_landed, twice, users, len(user_acts), elapsed))


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 20.0
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 79
    logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the figures, not the operations' lines
    for name in ("send_retries", "send_interval"):
        if hasattr(settings, name):
            delattr(settings, name)
    rng = random.Random(seed)
    print("sends and replies beside the user's typing, %.0f s per spell, real clock, seed %d" % (seconds, seed))
    print("%-20s %6s %6s %7s %9s %9s %6s %12s %7s %6s" % (
        "spell", "made", "True", "landed", "True,lost", "False,sent", "twice", "user's sent", "user", "s"))
    with tempfile.TemporaryDirectory() as folder:
        for name, fault in SPELLS:
            run_spell(name, fault, seconds, rng, folder)


if __name__ == "__main__":
    main()
