"""A listener's life on several threads: once a stop has returned nothing is called back or typed,
each message is delivered by exactly one listener of its chat across any number of replacements
(whatever their callbacks are doing), and the listener's own replies never come back to it,
however far behind it is and through whichever of its reply functions they were made.
The long runs go at the faster clock; waits for an outcome are given in real seconds (`patient`)."""

import collections
import gc
import logging
import os
import sys
import threading
import time

import pytest

from pellix.config import settings
from listener_scene import LOGGER, attached_facade, listen, listen_in_batch, log_lines, patient

MEMBERS = ("张三", "李四")
SCREEN_OPS = ("value_set", "send_input", "post_message", "set_foreground_window")


@pytest.fixture
def facade(sim, monkeypatch):
    """Group chats A and B open in pop-outs, the one-to-one chat D; default sending settings."""
    for name in ("send_retries", "send_interval"):
        monkeypatch.delattr(settings, name, raising=False)
    w = attached_facade(sim, ("A", "B"), singles=("D",))
    yield w
    w.stop_listen(timeout=5)


def backlog(sim, chat, n, start=0):
    """n messages from others that show up in the chat at once: a listener meets them in one pass."""
    blind = sim.fault("children", times=None)
    texts = ["%s q%d" % (chat.title, i) for i in range(start, start + n)]
    for i, text in enumerate(texts):
        chat.deliver_text(MEMBERS[i % 2], text)
    blind.clear()
    return texts


def settled(sim, got, texts):
    """Waits until every text was delivered, then for some more passes, so that a second delivery
    would have been seen; the texts delivered, by how many times."""
    assert sim.wait_for(lambda: set(texts) <= {t for _, t in got}, patient(sim, 30))
    mark = sim.journal.mark()
    assert sim.wait_for(lambda: len(sim.journal(iface="clock", op="sleep", since=mark)) >= 40, patient(sim, 10))
    return collections.Counter(t for _, t in got)


def own_texts(chat):
    return [s["text"] for s in chat.sent()]


@pytest.mark.parametrize("stop", ["shutdown", "stop_listen"])
def test_nothing_is_called_back_or_typed_once_the_stop_has_returned(sim, facade, stop):
    # The real clock, and callbacks that take a moment: the stop's wait for each thread (1.5 s)
    # ends long before the backlogs would.
    returned = threading.Event()
    calls = []   # (chat, text, began after the stop returned)

    def answer(title, msg, reply):
        calls.append((title, msg.text, returned.is_set()))
        time.sleep(0.1)
        reply("re " + msg.text)

    listeners = [listen(sim, facade, t, answer) for t in ("A", "B")]
    for t in ("A", "B"):
        backlog(sim, facade.chats[t], 40)
    assert sim.wait_for(lambda: len(calls) >= 4, patient(sim, 20))   # both are answering their backlog
    getattr(facade, stop)()
    returned.set()
    mark = sim.journal.mark()
    typed = {t: own_texts(facade.chats[t]) for t in ("A", "B")}
    for listener in listeners:
        listener.join(30)
    assert [c for c in calls if c[2]] == [] and len(calls) < 80
    assert not any(listener.is_alive() for listener in listeners)
    assert {t: own_texts(facade.chats[t]) for t in ("A", "B")} == typed
    assert [r.op for r in sim.journal(since=mark) if r.op in SCREEN_OPS] == []


def test_a_listener_whose_wait_timed_out_is_stopped_and_waited_for_again(sim, fast_clock, facade):
    entered, release = threading.Event(), threading.Event()
    calls = []

    def slow(title, msg):
        calls.append(msg.text)
        entered.set()
        release.wait(30)

    listener = listen(sim, facade, "A", slow)
    backlog(sim, facade.chats["A"], 5)
    assert entered.wait(30)
    facade.stop_listen(timeout=0.1)        # the callback holds the thread past the wait
    assert listener.is_alive()
    threading.Timer(0.3, release.set).start()
    facade.shutdown()                      # the facade still knows it: stopped and waited for again
    assert not listener.is_alive() and calls == ["A q0"]


def test_own_replies_never_come_back_however_far_behind_the_listener_is(sim, fast_clock, facade):
    got, began = [], []

    def answer(title, msg, reply):
        got.append((title, msg.text))
        began.append(sim.clock.now())
        reply("re " + msg.text)

    # Its echoes follow each other: a pass reads one and leaves the newer ones for the next, half a
    # second later, so the last of them is read some 20 s after the answers.
    listener = listen(sim, facade, "A", answer, interval_sec=0.5)
    done, sends = threading.Event(), []

    def send_to_d():   # sends hold the screen: every reply waits its turn
        while not done.is_set():
            sends.append(facade.send_message("D", "for D %d" % len(sends)))

    sender = threading.Thread(target=send_to_d, daemon=True)
    sender.start()
    asked = backlog(sim, facade.chats["A"], 40)
    a = facade.chats["A"]
    try:
        # the pass answering the burst outlives the replies' 12 s; its echoes come after it
        assert sim.wait_for(lambda: set(own_texts(a)) == {"re " + q for q in asked}, patient(sim, 60))
    finally:
        done.set()
        sender.join(30)
    assert sim.wait_for(lambda: len([i for i in a.items() if i.own]) == len(own_texts(a)), patient(sim, 5))
    last = [i for i in a.items() if i.own][-1]
    assert sim.wait_for(lambda: listener._last_key == last.key, patient(sim, 30))
    a.deliver_text("张三", "after")
    settled(sim, got, ["after"])
    assert began[39] - began[0] > 12   # the first replies were past their lifetime before their echoes were read
    assert [t for _, t in got] == asked + ["after"]              # no reply came back
    assert not any(t.startswith("re ") for t in own_texts(facade.chats["D"]))


@pytest.mark.parametrize("sending", [False, True], ids=["alone", "beside sends to another chat"])
def test_a_listener_answering_a_flood_never_hears_its_own_replies(sim, fast_clock, facade, sending):
    # 300 messages at 30 a second: every pass stops at an echo and the listener falls far behind,
    # with hundreds of replies waiting for their echoes at once.
    got = []

    def answer(title, msg, reply):
        got.append((title, msg.text))
        reply("re " + msg.text)

    listen(sim, facade, "A", answer)
    done, sends = threading.Event(), []

    def send_to_d():
        while not done.is_set():
            sends.append(facade.send_message("D", "for D %d" % len(sends)))

    sender = threading.Thread(target=send_to_d, daemon=True)
    if sending:
        sender.start()
    a = facade.chats["A"]
    asked = ["flood %d" % i for i in range(300)]
    a.deliver_texts(MEMBERS[0], asked, every=1 / 30)
    try:
        assert sim.wait_for(lambda: len(own_texts(a)) >= len(asked), patient(sim, 240))
    finally:
        done.set()
        if sending:
            sender.join(30)
    a.deliver_text("张三", "after")
    settled(sim, got, ["after"])
    assert [t for _, t in got] == asked + ["after"]   # not one reply came back
    assert own_texts(a) == ["re " + q for q in asked + ["after"]]


def by(name, got, pause=0.0):
    """A callback that notes (its name, the text) and takes `pause` real seconds."""
    def on_message(title, msg):
        got.append((name, msg.text))
        time.sleep(pause)
    return on_message


@pytest.mark.parametrize("replacements", [2, 3])
def test_each_message_is_delivered_once_across_replacements_in_a_row(sim, facade, replacements):
    # The real clock: each replacing listener has bound its window and made its pause when the
    # next one replaces it.
    got = []
    listen(sim, facade, "A", by(0, got, 0.05))
    texts = backlog(sim, facade.chats["A"], 30)
    assert sim.wait_for(lambda: len(got) >= 3, patient(sim, 20))       # the first is in its pass
    for n in range(1, replacements + 1):
        assert facade.add_listen_chat("A", by(n, got, 0.05))
        replacing = facade._single_listeners["A"]
        assert sim.wait_for(lambda: replacing._win is not None, patient(sim, 5))
        time.sleep(0.2)
    texts += backlog(sim, facade.chats["A"], 5, start=30)
    assert settled(sim, got, texts) == collections.Counter(texts)
    assert {name for name, _ in got} >= {0, replacements}


def test_concurrent_replacements_with_a_backlog_deliver_each_message_once(sim, facade):
    got = []
    listen(sim, facade, "A", by("first", got, 0.01))
    texts = backlog(sim, facade.chats["A"], 40)
    barrier = threading.Barrier(2)

    def replace_ten(name):
        barrier.wait()
        for i in range(10):
            assert facade.add_listen_chat("A", by((name, i), got, 0.01))

    threads = [threading.Thread(target=replace_ten, args=(n,)) for n in ("x", "y")]
    for t in threads:
        t.start()
    for i in range(3):   # messages arrive meanwhile
        texts.append("A r%d" % i)
        facade.chats["A"].deliver_text("张三", texts[-1])
    for t in threads:
        t.join(60)
    assert settled(sim, got, texts) == collections.Counter(texts)


def test_a_successor_goes_on_while_the_replaced_listeners_callback_still_runs(sim, fast_clock, facade):
    got, release = [], threading.Event()

    def stuck(title, msg):
        got.append(("first", msg.text))
        if msg.text == "A q2":
            release.wait(60)

    listener = listen(sim, facade, "A", stuck)
    texts = backlog(sim, facade.chats["A"], 10)
    assert sim.wait_for(lambda: ("first", "A q2") in got, patient(sim, 20))
    assert facade.add_listen_chat("A", by("second", got))
    try:
        # the rest comes from the successor while the first one's callback has not returned
        assert sim.wait_for(lambda: {t for _, t in got} == set(texts), patient(sim, 5))
    finally:
        release.set()
    listener.join(patient(sim, 5))
    assert settled(sim, got, texts) == collections.Counter(texts)
    assert got[:3] == [("first", t) for t in texts[:3]] and {n for n, _ in got[3:]} == {"second"}


@pytest.mark.parametrize("way", ["replaced", "replaced thrice", "stopped"])
def test_the_reply_function_of_a_replaced_or_stopped_listener(sim, fast_clock, facade, caplog, way):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    held, got = [], []
    first = listen(sim, facade, "A", lambda title, msg, reply: held.append(reply))
    facade.chats["A"].deliver_text("张三", "q")
    assert sim.wait_for(lambda: held, patient(sim, 5))
    if way == "stopped":
        facade.stop_listen()
    for _ in range({"replaced": 1, "replaced thrice": 3}.get(way, 0)):
        # the listeners in between end and are let go of: the reply function still finds the last
        replaced = facade._single_listeners["A"]
        assert facade.add_listen_chat("A", by("second", got))
        replaced.join(patient(sim, 5))
        del replaced
        gc.collect()
    first.join(patient(sim, 5))
    assert not first.is_alive()
    mark = sim.journal.mark()
    result = held[0]("from the first listener's function")
    if way == "stopped":
        assert result is False and own_texts(facade.chats["A"]) == []
        assert [r.op for r in sim.journal(since=mark) if r.op in SCREEN_OPS] == []
        assert ("WARNING", "[%s] reply 未发送：该聊天的监听已停止", ("A",)) in log_lines(caplog)
        return
    assert result is True
    second = facade._single_listeners["A"]
    assert sim.wait_for(lambda: [i for i in facade.chats["A"].items() if i.own], patient(sim, 5))
    echo = [i for i in facade.chats["A"].items() if i.own][-1]
    assert sim.wait_for(lambda: second._last_key == echo.key, patient(sim, 5))
    facade.chats["A"].deliver_text("张三", "after")
    settled(sim, got, ["after"])
    assert got == [("second", "after")]


def test_answering_listeners_replaced_from_two_threads_while_sends_hold_the_screen(sim, fast_clock, facade):
    got = []   # (chat, text)

    def answering(title, msg, reply):
        got.append((title, msg.text))
        reply("re " + msg.text)

    for t in ("A", "B"):
        listen(sim, facade, t, answering)
    done, sends = threading.Event(), []

    def send_to_d():
        while not done.is_set():
            sends.append(facade.send_message("D", "for D %d" % len(sends)))

    def replace_five():
        for _ in range(5):
            assert facade.add_listen_chat("A", answering)
            time.sleep(0.05)

    sender = threading.Thread(target=send_to_d, daemon=True)
    sender.start()
    asked = {t: backlog(sim, facade.chats[t], 20) for t in ("A", "B")}
    replacers = [threading.Thread(target=replace_five) for _ in range(2)]
    for r in replacers:
        r.start()
    for i in range(5):   # more arrive while the listener of A is being replaced
        for t in ("A", "B"):
            asked[t].append("%s r%d" % (t, i))
            facade.chats[t].deliver_text(MEMBERS[i % 2], asked[t][-1])
        time.sleep(0.02)
    for r in replacers:
        r.join(60)
    try:
        for t in ("A", "B"):
            assert sim.wait_for(lambda: set(own_texts(facade.chats[t])) == {"re " + q for q in asked[t]},
                                patient(sim, 60))
    finally:
        done.set()
        sender.join(30)
    everything = [(t, q) for t in ("A", "B") for q in asked[t]]
    settled(sim, got, [q for _, q in everything])
    assert collections.Counter(got) == collections.Counter(everything)   # each once, in its chat, no reply back
    assert set(own_texts(facade.chats["D"])) <= {"for D %d" % i for i in range(len(sends))}


def test_a_reply_made_while_a_replacing_listener_waited_is_expected_by_the_one_after_it(sim, facade):
    # The first listener is inside an automatic save (no rest) while it is replaced twice: the
    # second waits for it and is replaced before it takes over; the third goes on from the first.
    held, got, saving, release = [], [], threading.Event(), threading.Event()

    def slow_save(item, mtype):   # a save that does not look at the stop
        saving.set()
        release.wait(30)

    first = listen(sim, facade, "A", lambda title, msg, reply: held.append(reply), auto_save_file=True)
    first._auto_save_media_if_needed = slow_save
    a = facade.chats["A"]
    a.deliver_text("张三", "q")
    assert sim.wait_for(lambda: held, 5)
    a.deliver_file("张三", "报告.pdf", data=b"%PDF")
    assert saving.wait(10)
    assert facade.add_listen_chat("A", by("second", got))                         # which waits for the first
    second = facade._single_listeners["A"]
    assert sim.wait_for(lambda: second._win is not None, 5)
    assert held[0]("收到") is True                                                  # expected by the second
    assert facade.add_listen_chat("A", by("third", got))                          # the second never took over
    release.set()
    assert sim.wait_for(lambda: got, 10)
    settled(sim, got, [got[0][1]])
    assert len(got) == 1 and got[0][0] == "third" and "报告.pdf" in got[0][1]   # the file, not the reply


def native_threads():
    """The process's native threads, as Linux lists them (none elsewhere)."""
    return len(os.listdir("/proc/self/task")) if sys.platform.startswith("linux") else None


@pytest.mark.parametrize("caller, stop", [
    ("single", "shutdown"), ("batch", "shutdown"), ("watcher", "shutdown"),
    ("single", "stop_listen"), ("batch", "stop_listen"), ("single", "stop_listen(title)")])
def test_a_callback_stops_everything_and_nothing_runs_or_calls_back_afterwards(sim, fast_clock, monkeypatch, request,
                                                                              caller, stop):
    # A bot's "/quit": the stop runs on the thread of the callback that asked for it (the batch
    # manager's callback is the caller's here, as a manager made by hand has one).
    from pellix import wechat

    made = wechat.MultiChatManager
    monkeypatch.setattr(wechat, "MultiChatManager",
                        lambda titles, **kwargs: made(titles, **dict(kwargs, on_message=on_message)))
    threads_before, native_before = set(threading.enumerate()), native_threads()
    w = attached_facade(sim, ("A", "B", "C"), listed=("W",))
    request.addfinalizer(w.shutdown)
    raised, returned, calls = [], threading.Event(), []   # calls: (by, chat, text, after the stop returned)

    def quit_():
        try:
            {"shutdown": w.shutdown, "stop_listen": w.stop_listen,
             "stop_listen(title)": lambda: w.stop_listen("A")}[stop]()
        except BaseException as e:
            raised.append(e)
        returned.set()

    def on_message(title, msg, by="listener"):
        calls.append((by, title, msg.text, returned.is_set()))
        if msg.text == "/quit":
            quit_()

    def on_watched(chat, msgs):
        for m in msgs:
            on_message(chat.title, m, by="watcher")

    single = [listen(sim, w, t, on_message) for t in ("A", "B")]
    manager = listen_in_batch(sim, w, ("C",))
    assert w.get_new_message(on_watched, interval_sec=0.2)
    watcher = w._newmsg_watcher
    batch = manager._listeners["C"]
    quitting = {"single": "A", "batch": "C", "watcher": "W"}[caller]
    w.chats[quitting].deliver_text("张三", "/quit")
    assert returned.wait(patient(sim, 30))
    for t in ("A", "B", "C", "W"):
        w.chats[t].deliver_text("李四", "after " + t)
    stopped = single[:1] if stop == "stop_listen(title)" else single + [batch]
    for listener in stopped:
        listener.join(patient(sim, 10))
    time.sleep(1)   # room for a late callback
    late = [c for c in calls if c[3]]
    assert raised == [] and not any(listener.is_alive() for listener in stopped)
    if stop == "shutdown":
        assert late == [] and w._single_listeners == {}
        assert not watcher._thread.is_alive() and set(threading.enumerate()) <= threads_before
        assert sim.wait_for(lambda: native_threads() <= native_before if native_before else True, patient(sim, 5))
    elif stop == "stop_listen":
        # the watcher reads the chats no listener holds any more
        assert [c for c in late if c[0] == "listener"] == [] and w._single_listeners == {}
    else:
        assert [c for c in late if c[:2] == ("listener", "A")] == [] and list(w._single_listeners) == ["B"]
        assert single[1].is_alive()


@pytest.mark.parametrize("replaced_by", ["the callback", "another thread"])
def test_a_replacement_in_a_backfill_callback_leaves_the_own_reply_the_successors_echo(sim, facade, replaced_by):
    # "x" shows below the reply's echo once the pass has listed the chat (as the client sorts a
    # late message in): the pass meets the echo first, and delivers "x" in the backfill after it.
    # Replaced during that callback, the listener hands the registration its echo consumed over.
    a, got, tags, armed, listener = facade.chats["A"], [], [], [], []
    in_x, replaced = threading.Event(), threading.Event()

    def late_message_below_the_echo(args):
        if armed and args[0]["name"] == "pong" and threading.current_thread() is listener[0]:
            armed.clear()
            a.deliver_text("张三", "x", at=len(a.items()) - 1)
        return False

    def first(title, msg, reply):
        got.append(("first", msg.text))
        tags.append(msg.internal_tag)
        if msg.text == "ping":
            assert reply("pong")
            armed.append(True)
        elif msg.text == "x":
            if replaced_by == "the callback":
                assert facade.add_listen_chat("A", by("second", got))
            else:
                in_x.set()
                assert replaced.wait(10)
            time.sleep(1)   # the successor takes over meanwhile, and reads the chat

    listener.append(listen(sim, facade, "A", first))
    sim.fault("name", times=None, when=late_message_below_the_echo)
    a.deliver_text("张三", "ping")
    if replaced_by == "another thread":
        assert in_x.wait(10)
        assert facade.add_listen_chat("A", by("second", got))
        replaced.set()
    assert sim.wait_for(lambda: len(got) >= 2, patient(sim, 10))
    a.deliver_text("李四", "after")
    settled(sim, got, ["after"])
    assert got == [("first", "ping"), ("first", "x"), ("second", "after")]
    assert tags == [None, "backfill_after_reply"]


@pytest.mark.parametrize("stop", ["stop_listen", "shutdown"])
@pytest.mark.parametrize("waiting", ["for the file", "for the screen"])
def test_a_stop_while_the_listener_waits_leaves_the_screen_and_the_disk_alone(sim, facade, tmp_path, monkeypatch,
                                                                               waiting, stop):
    # The file is still arriving, or the screen is another thread's: the listener waits with a
    # message it will not deliver once stopped, and does nothing more for it.
    from pellix.infra.uia.send_gate import SEND_GATE

    monkeypatch.chdir(tmp_path)   # where the listener would save
    got = []
    listener = listen(sim, facade, "A", lambda title, msg: got.append(msg), auto_save_file=True,
                      need_nickname=waiting == "for the screen", file_ready_tries=100000, file_ready_interval=0.05)
    a = facade.chats["A"]
    taken, holder = threading.Event(), None
    if waiting == "for the file":
        item = a.deliver_file("张三", "报告.pdf", data=b"%PDF", states=[("接收中", 100000.0)])
        mark = sim.journal.mark()
        assert sim.wait_for(lambda: len(sim.journal(op="name", since=mark)) >= 10, 10)   # it waits for the file
    else:
        def hold_the_screen():   # a send typing at length
            with SEND_GATE:
                taken.set()
                time.sleep(3)

        holder = threading.Thread(target=hold_the_screen)
        holder.start()
        assert taken.wait(10)
        mark = sim.journal.mark()
        item = a.deliver_file("张三", "报告.pdf", data=b"%PDF")
        assert sim.wait_for(lambda: sim.journal(op="name", since=mark), 10)
        time.sleep(0.5)   # its probe waits for the screen
    mark = sim.journal.mark()
    getattr(facade, stop)()
    item.set_states([("done", 0)])
    if holder:
        holder.join(10)
    listener.join(10)
    time.sleep(0.5)
    assert not listener.is_alive() and got == []
    assert [r.op for r in sim.journal(since=mark) if r.op in SCREEN_OPS] == []
    assert not (tmp_path / "weixin_file").exists()


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="native threads as Linux lists them")
def test_no_thread_of_the_facade_is_left_in_the_system_once_shutdown_returns(sim, fast_clock):
    # A join returns once the interpreter lets go of a thread, a moment before the system has
    # ended it: shutdown waits for that moment too. Several rounds, as the moment is short.
    for n in range(6):
        before = native_threads()
        w = attached_facade(sim, ("A%d" % n, "B%d" % n), listed=("W%d" % n,))
        for t in ("A%d" % n, "B%d" % n):
            listen(sim, w, t, lambda title, msg: None)
        assert w.get_new_message(lambda chat, msgs: None, interval_sec=0.05)
        w.chats["W%d" % n].deliver_text("张三", "x")
        time.sleep(0.2)
        w.shutdown()
        assert native_threads() == before, n
