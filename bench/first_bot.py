"""Figures for a new user's first bot (not a test).

Against the stand-in on the real clock, with the library's defaults: one Wechat, two chats listened
in their pop-outs whose callbacks reply to every message (add_listen_chat), and the session-list
watcher (get_new_message) over two more chats that have no pop-out. Right after get_new_message
returns, each chat gets three texts from its peer, one chat after the other, every text 0.3 s
after the one before; the first comes after a pause drawn from [0, 0.3) s, so that over the runs
the texts meet the watcher's scans at every moment between two texts.

For each run: the texts delivered (by the listener or the watcher of their chat) against those
that arrived, the ones lost and those delivered twice. For each pop-out the watcher opened: the
time from the last half of its double click to the pop-out's appearance (the client's), from the
appearance to the visit's first read of its message list (the listing of the list's items: the
library's), and the texts that arrived within each span. For a chat the watcher never read, what
arrives in either span is taken for the backlog the badge counted, and as many of its oldest unread
messages are not delivered.

With --replies: the watcher's chat handle replying to every batch it hands over. Six chats without
a pop-out get texts from their peers, one chat after the other, RATE texts a second in all (6 by
default) for SECONDS (120 by default); the watcher's callback (get_new_message, defaults) answers
each batch with chat.reply_text. Counted: the replies made, those True, those that landed (reached
their chat once, from its pop-out), those False, and the two that must never happen (True but not
landed, False but landed); the texts handed over against those that arrived.

Usage: bench/first_bot.py [runs, default 10] [seed, default 1]
       bench/first_bot.py --replies [RATE, default 6] [SECONDS, default 120]
"""

import logging
import random
import sys
import threading
import time

from pellix import _sim as sim
from pellix import wechat

LISTENED = ("张三", "李四")
WATCHED = ("王五", "赵六")
TEXTS = 3
APART_SEC = 0.3
SETTLE_SEC = 1.5    # after the last delivery expected: what comes twice comes within it
LATE_SEC = 10.0     # after the last arrival: what is not delivered by then counts as lost
LIST_CLASS = "mmui::RecyclerListView"
WM_LBUTTONDOWN = 0x0201
JOURNAL_SIZE = 2_000_000


def spans_of(opened):
    """For each pop-out opening (the stand-in's event): the time of the last half of a double click
    before it (the journal's last button press sent to a window) and of the first listing of its
    message list's items after it; None where the journal holds none."""
    presses = [r for r in sim.journal(op="send_message_timeout", iface="windows") if r.args[1] == WM_LBUTTONDOWN]
    out = []
    for ev in opened:
        low = ev["window"] & 0xFFFFFFFF
        clicked = next((r.time for r in reversed(presses) if r.seq < ev["seq"]), None)
        first = None
        for rec in sim.journal(op="children", iface="uia", since=ev["seq"]):
            (el,) = rec.args
            if el and el["class_name"] == LIST_CLASS and (el["runtime_id"][1] & 0xFFFFFFFF) == low:
                first = rec.time
                break
        out.append((ev, clicked, first))
    return out


def run(number, rng):
    sim.reset(journal_size=JOURNAL_SIZE)
    chats = {t: sim.add_chat(t) for t in (*LISTENED, *WATCHED)}
    w = wechat.Wechat()
    assert w.is_logged_in()
    lock = threading.Lock()
    delivered = {}   # text -> times delivered

    def note(text):
        with lock:
            delivered[text] = delivered.get(text, 0) + 1

    def on_listened(title, msg, reply):
        note(msg.text)
        reply("收到：" + msg.text, "text")

    def on_watched(chat, msgs):
        for m in msgs:
            note(m.text)

    for title in LISTENED:
        assert w.add_listen_chat(title, on_listened), title
    assert w.get_new_message(on_watched)
    mark = sim.journal.mark()
    time.sleep(rng.uniform(0, APART_SEC))
    arrivals = []   # (text, chat, time on the stand-in's clock: amid the call that delivered it)
    for title, chat in chats.items():
        for k in range(TEXTS):
            if arrivals:
                time.sleep(APART_SEC)
            text = "%s 的第%d条" % (title, k + 1)
            before = sim.clock.now()
            chat.deliver_text(title, text)
            arrivals.append((text, title, (before + sim.clock.now()) / 2))
    texts = [a[0] for a in arrivals]
    deadline = time.monotonic() + LATE_SEC
    while time.monotonic() < deadline:
        with lock:
            if all(t in delivered for t in texts):
                break
        time.sleep(0.05)
    time.sleep(SETTLE_SEC)
    w.stop_new_message_listen()
    w.shutdown()
    opened = [ev for ev in sim.events("popout_opened") if ev["seq"] >= mark and ev["title"] in WATCHED]
    spans = spans_of(opened)
    with lock:
        got = dict(delivered)
    lost = [t for t in texts if t not in got]
    twice = [t for t in texts if got.get(t, 0) > 1]

    def came(title, since, until):
        return [t for t, c, at in arrivals if c == title and since is not None and until is not None
                and since <= at < until]

    shown = []
    for ev, clicked, first in spans:
        client = "%.0f ms" % ((ev["time"] - clicked) * 1000) if clicked is not None else "?"
        library = "%.0f ms" % ((first - ev["time"]) * 1000) if first is not None else "no read"
        within = ["%s before it shows" % t for t in came(ev["title"], clicked, ev["time"])]
        within += ["%s before the read" % t for t in came(ev["title"], ev["time"], first)]
        came_in = " (came: %s)" % ", ".join(within) if within else ""
        shown.append("%s %s + %s%s" % (ev["title"], client, library, came_in))
    print("run %2d: delivered %2d / %d%s%s; pop-outs (click to pop-out + pop-out to read): %s" % (
        number, len(texts) - len(lost), len(texts), "; lost " + ", ".join(lost) if lost else "",
        "; twice " + ", ".join(twice) if twice else "", "; ".join(shown) or "none"), flush=True)
    return len(texts), lost, twice, spans


REPLYING = ("会话一", "会话二", "会话三", "会话四", "会话五", "会话六")


def replies(rate, seconds):
    """The watcher's reply_text while the chats get `rate` texts a second in all, for `seconds`."""
    sim.reset()
    chats = {t: sim.add_chat(t) for t in REPLYING}
    w = wechat.Wechat()
    assert w.is_logged_in()
    lock = threading.Lock()
    delivered = set()
    made = []   # (chat title, reply text, result)

    def on_new(chat, msgs):
        for m in msgs:
            with lock:
                delivered.add(m.text)
        with lock:
            text = "回复%d" % (len(made) + 1)
            made.append([chat.title, text, None])
            entry = made[-1]
        entry[2] = chat.reply_text(text)

    assert w.get_new_message(on_new)
    texts = []
    t0 = time.monotonic()
    n = 0
    while time.monotonic() - t0 < seconds:
        title = REPLYING[n % len(REPLYING)]
        text = "%s 的第%d条" % (title, n // len(REPLYING) + 1)
        chats[title].deliver_text(title, text)
        texts.append(text)
        n += 1
        time.sleep(max(0.0, t0 + n / rate - time.monotonic()))
    deadline = time.monotonic() + LATE_SEC
    while time.monotonic() < deadline:
        with lock:
            if all(t in delivered for t in texts) and all(r is not None for _, _, r in made):
                break
        time.sleep(0.05)
    time.sleep(SETTLE_SEC)
    w.stop_new_message_listen()
    w.shutdown()
    with lock:
        done = [tuple(e) for e in made if e[2] is not None]
        got = set(delivered)
    sent = {t: [s["text"] for s in chats[t].sent() if s["via"] == "popout"] for t in REPLYING}
    landed = [(t, x, r) for t, x, r in done if sent[t].count(x) == 1]
    true = [e for e in done if e[2]]
    false = [e for e in done if not e[2]]
    print("%.1f texts/s over %d chats for %d s: handed over %d / %d arrived" % (
        rate, len(REPLYING), seconds, len([t for t in texts if t in got]), len(texts)))
    print("replies made %d; True %d; landed %d; False %d; True but not landed %d; False but landed %d" % (
        len(done), len(true), len(landed), len(false), len([e for e in true if e not in landed]),
        len([e for e in false if e in landed])))


def main():
    if sys.argv[1:2] == ["--replies"]:
        rate = float(sys.argv[2]) if len(sys.argv) > 2 else 6.0
        seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
        logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the figures, not the operations' lines
        replies(rate, seconds)
        return
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rng = random.Random(seed)
    arrived = lost_runs = twice = 0
    lost_all = []
    clients, libraries = [], []
    for n in range(1, runs + 1):
        a, lost, two, spans = run(n, rng)
        arrived += a
        lost_all += lost
        lost_runs += bool(lost)
        twice += len(two)
        clients += [ev["time"] - c for ev, c, _ in spans if c is not None]
        libraries += [f - ev["time"] for ev, _, f in spans if f is not None]
    print()
    print("delivered %d / %d arrived over %d runs; runs with a loss: %d; lost: %d; delivered twice: %d" % (
        arrived - len(lost_all), arrived, runs, lost_runs, len(lost_all), twice))
    for name, values in (("the client's: the double click's last half to the pop-out's appearance", clients),
                         ("the library's: the appearance to the visit's first read of its list", libraries)):
        if values:
            ms = sorted(v * 1000 for v in values)
            print("%s: %d pop-outs, median %.0f ms, min %.0f ms, max %.0f ms" % (
                name, len(ms), ms[len(ms) // 2], ms[0], ms[-1]))


if __name__ == "__main__":
    main()
