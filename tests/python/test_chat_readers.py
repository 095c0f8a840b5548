"""One reader per chat: the session-list watcher and the facade's listeners (single and batch) hand
a chat over with the last message read. Judged by one rule across every reader: each message of
a peer is delivered exactly once, none of the caller's own texts comes back as news, and nothing
the library opened is left open. Real clock sped up, threads."""

import collections
import threading

import pytest

from listener_scene import patient

FAST = 10


@pytest.fixture
def facade(sim):
    from pellix import wechat
    sim.clock.speed = FAST
    w = wechat.Wechat()
    assert w.is_logged_in()
    yield w
    w.shutdown()


class Ledger:
    """Every delivery of every reader: texts by chat, with who delivered them."""

    def __init__(self, sim):
        self.sim = sim
        self.lock = threading.Lock()
        self.got = collections.defaultdict(list)   # chat -> [(reader, text)]
        self.handles = {}                          # chat -> the watcher's chat handle

    def watcher(self, chat, msgs):
        with self.lock:
            self.handles[chat.title] = chat
            self.got[chat.title] += [("watcher", m.text) for m in msgs]

    def listener(self, title, msg):
        with self.lock:
            self.got[title].append(("listener", msg.text))

    def drain_batch(self, facade):
        for title, msgs in facade.get_listen_message(clear=True).items():
            with self.lock:
                self.got[title] += [("batch", m.text) for m in msgs]

    def texts(self, chat):
        with self.lock:
            return [t for _, t in self.got[chat]]

    def readers(self, chat, text):
        with self.lock:
            return [r for r, t in self.got[chat] if t == text]

    def arrived(self, chat, text, facade=None, timeout=5):
        def seen():
            if facade is not None:
                self.drain_batch(facade)
            return text in self.texts(chat)
        return self.sim.wait_for(seen, patient(self.sim, timeout))

    def news(self, chat, text, facade=None, timeout=5):
        """A peer's message into `chat`, and its delivery by whoever reads the chat."""
        chat.deliver_text("李四", text)
        assert self.arrived(chat.title, text, facade, timeout)

    def settled(self, facade=None):
        """Nothing more arrives for a while."""
        before = None
        while True:
            if facade is not None:
                self.drain_batch(facade)
            now = {c: len(v) for c, v in self.got.items()}
            if now == before:
                return
            before = now
            self.sim.clock.sleep(patient(self.sim, 0.6))

    def assert_once(self, chat, texts, own=()):
        got = self.texts(chat)
        assert {t: got.count(t) for t in texts} == {t: 1 for t in texts}, self.got[chat]
        assert not set(own) & set(got), self.got[chat]


@pytest.fixture
def ledger(sim):
    return Ledger(sim)


def watched(sim, facade, ledger, title, first="m0"):
    """A chat the watcher has read once (its handle in the ledger)."""
    chat = sim.add_chat(title, kind="group", members=("张三", "李四"))
    if facade._newmsg_watcher is None:
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    chat.deliver_text("李四", first)
    assert ledger.arrived(title, first)
    assert sim.wait_for(lambda: not sim.popouts(), patient(sim, 5))
    return chat


def closed_by_user(sim, title, listener):
    """The user closes the chat's pop-out, and its listener ends."""
    sim.close_popout(title)
    assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))


def test_a_chat_goes_to_a_listener_and_back_with_each_message_once(sim, facade, ledger):
    """The watcher's reply into a listened chat leaves it the listener's; a message just before
    the user closes the window, and those after, come from the watcher once."""
    chat = watched(sim, facade, ledger, "Ann")
    handle = ledger.handles["Ann"]
    assert facade.add_listen_chat("Ann", ledger.listener) is True
    listener = facade._single_listeners["Ann"]
    ledger.news(chat, "m1")
    assert handle.reply_text("on it") is True          # typed into the listener's window
    assert [s["text"] for s in chat.sent()] == ["on it"]
    ledger.news(chat, "m2")
    chat.deliver_text("李四", "m3")                       # within the listener's poll interval
    closed_by_user(sim, "Ann", listener)
    ledger.news(chat, "m4", timeout=10)
    ledger.settled()
    ledger.assert_once("Ann", ["m0", "m1", "m2", "m3", "m4"], own=["on it"])
    assert ledger.readers("Ann", "m1") == ["listener"] and ledger.readers("Ann", "m4") == ["watcher"]
    assert sim.wait_for(lambda: not sim.popouts(), patient(sim, 5))


@pytest.mark.parametrize("stop", ["one", "all"])
def test_a_stopped_listeners_chat_is_read_by_the_watcher_through_the_window_left_open(sim, facade, ledger, stop):
    chat = watched(sim, facade, ledger, "Bo")
    assert facade.add_listen_chat("Bo", ledger.listener) is True
    ledger.news(chat, "m1")
    facade.stop_listen("Bo" if stop == "one" else None)
    assert [w.title for w in sim.popouts()] == ["Bo"]   # the window stays open, showing no badge
    for text in ("m2", "m3"):
        chat.deliver_text("李四", text)
        assert ledger.arrived("Bo", text, timeout=10)
    assert [w.title for w in sim.popouts()] == ["Bo"]   # read through it, not closed
    sim.close_popout("Bo")
    ledger.news(chat, "m4", timeout=10)
    ledger.settled()
    ledger.assert_once("Bo", ["m0", "m1", "m2", "m3", "m4"])
    assert [ledger.readers("Bo", t) for t in ("m2", "m3", "m4")] == [["watcher"]] * 3
    assert sim.wait_for(lambda: not sim.popouts(), patient(sim, 5))


@pytest.mark.parametrize("watcher_first", [True, False], ids=["watcher first", "listener first"])
def test_a_chat_goes_between_one_objects_listener_and_another_objects_watcher_with_each_message_once(
        sim, facade, ledger, watcher_first):
    """Two Wechat objects read the one client through one memory: the chat one object's listener
    read goes on in the other object's watcher from the listener's last message once it stopped,
    whether that watcher ran already or starts after the stop."""
    from pellix import wechat
    other = wechat.Wechat()
    try:
        if watcher_first:
            chat = watched(sim, other, ledger, "Fay")
        else:
            chat = sim.add_chat("Fay", kind="group", members=("张三", "李四"))
        assert facade.add_listen_chat("Fay", ledger.listener) is True
        ledger.news(chat, "m1")
        facade.stop_listen()
        chat.deliver_text("李四", "m2")                  # the window stays open, showing no badge
        if not watcher_first:
            assert other.get_new_message(ledger.watcher, interval_sec=0.05) is True
        assert ledger.arrived("Fay", "m2", timeout=10)
        sim.close_popout("Fay")
        ledger.news(chat, "m3", timeout=10)
        ledger.settled()
        ledger.assert_once("Fay", (["m0"] if watcher_first else []) + ["m1", "m2", "m3"])
        assert [ledger.readers("Fay", t) for t in ("m1", "m2", "m3")] == [["listener"], ["watcher"], ["watcher"]]
    finally:
        other.shutdown()


def test_a_message_between_the_opening_and_the_listeners_start_is_the_listeners(sim, facade, ledger, monkeypatch):
    from pellix import wechat
    chat = watched(sim, facade, ledger, "Cy")

    class Late(wechat.ChatWindowListener):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            chat.deliver_text("李四", "opened")   # after the opening's read, before the hand-over

        def _start_from(self, contents):
            super()._start_from(contents)
            chat.deliver_text("李四", "handed")   # after the hand-over, before the start

    monkeypatch.setattr(wechat, "ChatWindowListener", Late)
    assert facade.add_listen_chat("Cy", ledger.listener) is True
    ledger.news(chat, "after")
    ledger.settled()
    ledger.assert_once("Cy", ["m0", "opened", "handed", "after"])
    assert [ledger.readers("Cy", t) for t in ("opened", "handed")] == [["watcher"], ["listener"]]


def test_without_a_watcher_a_listener_starts_from_the_newest_item(sim, facade, ledger):
    chat = sim.add_chat("Dee", kind="group", members=("张三", "李四"))
    chat.deliver_text("李四", "old")
    assert facade.add_listen_chat("Dee", ledger.listener) is True
    ledger.news(chat, "new")
    ledger.settled()
    assert ledger.texts("Dee") == ["new"]


def test_a_batch_listener_takes_the_chat_at_add_listens_and_gives_it_back_at_its_stop(sim, facade, ledger):
    chat = watched(sim, facade, ledger, "Eve")
    facade.add_listens(["Eve"], need_nickname=False)
    chat.deliver_text("李四", "before start")            # nobody's until start_listen
    handle = ledger.handles["Eve"]
    assert handle.reply_text("hello") is True           # a watcher reply leaves it the batch's
    facade.start_listen()
    assert ledger.arrived("Eve", "before start", facade)
    ledger.news(chat, "m1", facade)
    facade.stop_listen()
    ledger.news(chat, "m2", facade, timeout=10)
    sim.close_popout("Eve")
    ledger.news(chat, "m3", facade, timeout=10)
    ledger.settled(facade)
    ledger.assert_once("Eve", ["m0", "before start", "m1", "m2", "m3"], own=["hello"])
    assert [ledger.readers("Eve", t) for t in ("before start", "m1", "m2")] == [["batch"], ["batch"], ["watcher"]]


def nobody_read_it(sim, facade, ledger):
    chat = sim.add_chat("Nia", kind="group", members=("张三", "李四"))
    chat.deliver_text("李四", "old")                   # before add_listens: nobody's
    return chat, None


def a_watcher_read_it_and_stopped(sim, facade, ledger):
    chat = watched(sim, facade, ledger, "Nia")
    facade.stop_new_message_listen()
    chat.deliver_text("李四", "unread")                # after the last read: the next reader's
    return chat, None


def a_single_listener_read_it_and_stopped(sim, facade, ledger):
    chat = sim.add_chat("Nia", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Nia", ledger.listener) is True
    ledger.news(chat, "heard")
    facade.stop_listen("Nia")                          # its window stays open
    chat.deliver_text("李四", "unread")                # after its last read: the next reader's
    return chat, None


def a_single_listener_reads_it(sim, facade, ledger):
    chat = sim.add_chat("Nia", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Nia", ledger.listener) is True
    ledger.news(chat, "heard")
    return chat, facade._single_listeners["Nia"]._make_reply_callable()


@pytest.mark.parametrize("before, delivered", [
    (nobody_read_it, {"batch": ["between", "after"]}),
    (a_watcher_read_it_and_stopped, {"watcher": ["m0"], "batch": ["unread", "between", "after"]}),
    (a_single_listener_read_it_and_stopped, {"listener": ["heard"], "batch": ["unread", "between", "after"]}),
    (a_single_listener_reads_it, {"listener": ["heard", "between", "after"], "batch": ["between", "after"]}),
])
def test_what_arrives_between_add_listens_and_start_listen_is_the_batch_listeners(sim, facade, ledger, before,
                                                                                 delivered):
    """A batch listener starts from its chat as add_listens found it: what a peer says before
    start_listen is delivered once it starts, and the caller's own sends and replies meanwhile are
    no news."""
    chat, reply = before(sim, facade, ledger)
    facade.add_listens(["Nia"], need_nickname=False)
    chat.deliver_text("李四", "between")
    assert facade.send_message("Nia", "mine") is True
    if reply is not None:
        assert reply("noted") is True                  # the single listener's reply function
    sim.clock.sleep(patient(sim, 1))                   # a while before listening starts
    facade.start_listen()
    ledger.news(chat, "after", facade)
    ledger.settled(facade)
    got = collections.defaultdict(list)
    for reader, text in ledger.got["Nia"]:
        got[reader].append(text)
    assert got == delivered


@pytest.mark.parametrize("watching", [False, True], ids=["no watcher", "a watcher"])
def test_a_single_listener_added_and_stopped_before_start_listen_costs_the_batch_listener_nothing(
        sim, facade, ledger, watching):
    """add_listens, then a single listener of the chat beside it that stops before start_listen:
    the batch listener still delivers every message from add_listens on, the one before the single
    listener started too, and the watcher reads nothing of the chat meanwhile."""
    if watching:
        chat = watched(sim, facade, ledger, "Nia")
    else:
        chat = sim.add_chat("Nia", kind="group", members=("张三", "李四"))
    facade.add_listens(["Nia"], need_nickname=False)
    chat.deliver_text("李四", "before the single")
    assert facade.add_listen_chat("Nia", ledger.listener) is True
    ledger.news(chat, "beside")
    facade.stop_listen("Nia")
    chat.deliver_text("李四", "after the single")
    sim.clock.sleep(patient(sim, 1))
    facade.start_listen()
    ledger.news(chat, "after", facade)
    ledger.settled(facade)
    got = collections.defaultdict(list)
    for reader, text in ledger.got["Nia"]:
        got[reader].append(text)
    single = ["before the single", "beside"] if watching else ["beside"]   # from the watcher's place
    assert got == {**({"watcher": ["m0"]} if watching else {}), "listener": single,
                   "batch": ["before the single", "beside", "after the single", "after"]}


@pytest.mark.parametrize("beside", [False, True], ids=["alone", "beside a single listener"])
def test_a_batch_listener_added_while_a_peer_talks_and_the_caller_sends_misses_nothing_after_add_listens(
        sim, facade, ledger, beside):
    """A peer talks on a thread of its own and the caller sends into the chat from another while
    add_listens adds the chat, and start_listen starts it a while later: the batch listener
    delivers, once and in order, every message of the peer from the moment add_listens returned
    (and perhaps the last few said while it ran), and none of the caller's sends."""
    chat = sim.add_chat("Ola", kind="group", members=("张三", "李四"))
    if beside:
        assert facade.add_listen_chat("Ola", ledger.listener) is True
    done = threading.Event()
    said, sent = [], []

    def peer():
        while not done.is_set():
            said.append("p%d" % (len(said) + 1))
            chat.deliver_text("李四", said[-1])
            sim.clock.sleep(0.1)

    def caller():
        while not done.is_set():
            if facade.send_message("Ola", "s%d" % (len(sent) + 1)):
                sent.append("s%d" % (len(sent) + 1))
            sim.clock.sleep(0.3)

    threads = [threading.Thread(target=peer), threading.Thread(target=caller)]
    for t in threads:
        t.start()
    sim.clock.sleep(1)
    facade.add_listens(["Ola"], need_nickname=False)
    said_by_then = len(said)
    sim.clock.sleep(2)
    facade.start_listen()
    sim.clock.sleep(2)
    done.set()
    for t in threads:
        t.join(30)
    ledger.settled(facade)
    batch = [t for r, t in ledger.got["Ola"] if r == "batch"]
    assert batch == said[len(said) - len(batch):] and len(batch) >= len(said) - said_by_then, (said_by_then, batch)
    assert sent and not [t for _, t in ledger.got["Ola"] if t.startswith("s")], ledger.got["Ola"]


@pytest.mark.parametrize("watching", [True, False])
def test_sends_and_files_into_a_listened_chat_are_the_listeners_own_echoes(sim, facade, ledger, tmp_path, watching):
    if watching:
        chat = watched(sim, facade, ledger, "Fay")
    else:
        chat = sim.add_chat("Fay", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Fay", ledger.listener) is True
    report = tmp_path / "report.pdf"
    report.write_bytes(b"%PDF-1.4")
    assert facade.send_message("Fay", "from the main window") is True
    assert facade.send_file("Fay", str(report)) is True
    ledger.news(chat, "m1")
    ledger.settled()
    got = ledger.texts("Fay")
    assert got.count("m1") == 1 and "from the main window" not in got
    assert not [t for t in got if "report.pdf" in t]


def test_a_reply_through_a_replaced_watchers_handle_reaches_the_successor(sim, facade, ledger):
    chat = watched(sim, facade, ledger, "Gil")
    handle = ledger.handles["Gil"]
    old = facade._newmsg_watcher
    later = Ledger(sim)
    assert facade.get_new_message(later.watcher, interval_sec=30) is True
    assert not old._thread.is_alive()
    chat.deliver_text("李四", "unread")
    assert handle.reply_text("seen") is True
    assert later.arrived("Gil", "unread", timeout=5)
    later.settled()
    assert later.texts("Gil") == ["unread"] and ledger.texts("Gil") == ["m0"]


def test_a_visit_under_way_when_a_listener_takes_the_chat_leaves_it_the_listeners(sim, facade, ledger, monkeypatch):
    from pellix.infra.uia.newmessage import WeixinNewMessage
    chat = watched(sim, facade, ledger, "Hal")
    reading, go_on = threading.Event(), threading.Event()
    real_read = WeixinNewMessage._read

    def held_read(self, unread, *args):
        if unread.title == "Hal" and not go_on.is_set():
            reading.set()
            go_on.wait(10)
        return real_read(self, unread, *args)

    monkeypatch.setattr(WeixinNewMessage, "_read", held_read)
    chat.deliver_text("李四", "m1")
    assert reading.wait(10)
    added = []
    taker = threading.Thread(target=lambda: added.append(facade.add_listen_chat("Hal", ledger.listener)))
    taker.start()
    sim.clock.sleep(patient(sim, 0.5))
    go_on.set()
    taker.join(20)
    assert added == [True]
    listener = facade._single_listeners["Hal"]
    ledger.news(chat, "m2")
    closed_by_user(sim, "Hal", listener)
    ledger.news(chat, "m3", timeout=10)
    ledger.settled()
    ledger.assert_once("Hal", ["m0", "m1", "m2", "m3"])
    assert [ledger.readers("Hal", t) for t in ("m1", "m2", "m3")] == [["watcher"], ["listener"], ["watcher"]]


def test_chats_handed_back_and_forth_on_several_threads_deliver_each_message_once(sim, facade, ledger):
    """Messages arrive in three chats while one thread adds, stops and replaces listeners and the
    user closes their windows, and another sends into the chats from the main window."""
    import random
    titles = ("Kai", "Lena", "Mo")
    chats = {t: watched(sim, facade, ledger, t) for t in titles}   # each read once: a last message
    rng = random.Random(7)
    done = threading.Event()
    sent = []

    def feed():
        n = 0
        while not done.is_set():
            n += 1
            chats[rng.choice(titles)].deliver_text("李四", "m%d" % n)
            sim.clock.sleep(0.4)
        return n

    fed = []
    threads = [threading.Thread(target=lambda: fed.append(feed()))]

    def hand_off():
        while not done.is_set():
            title = rng.choice(titles)
            listener = facade._single_listeners.get(title)
            if listener is None or not listener.is_alive():
                facade.add_listen_chat(title, ledger.listener)
            else:
                rng.choice([lambda: facade.stop_listen(title), lambda: sim.close_popout(title),
                            lambda: facade.add_listen_chat(title, ledger.listener)])()
            sim.clock.sleep(1.5)

    def send():
        n = 0
        while not done.is_set():
            n += 1
            if facade.send_message(rng.choice(titles), "s%d" % n):
                sent.append("s%d" % n)

    threads += [threading.Thread(target=hand_off), threading.Thread(target=send)]
    for t in threads:
        t.start()
    sim.clock.sleep(60)
    done.set()
    for t in threads:
        t.join(30)
    ledger.settled()
    # Whatever a still-open window holds is read by its listener or, once stopped, by the watcher.
    facade.stop_listen()
    ledger.settled()
    delivered = collections.Counter(t for title in titles for t in ledger.texts(title) if t != "m0")
    assert all(ledger.texts(title).count("m0") == 1 for title in titles)
    expected = ["m%d" % n for n in range(1, fed[0] + 1)]
    assert {m: delivered[m] for m in expected if delivered[m] != 1} == {}
    assert not [(title, r, t) for title in titles for r, t in ledger.got[title] if t.startswith("s")] and sent


def test_a_chat_closed_and_listened_again_at_once_keeps_its_listener(sim, facade, ledger):
    chat = sim.add_chat("Ivy", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Ivy", ledger.listener) is True
    facade.stop_listen("Ivy")
    assert facade.close_chat_window("Ivy") is True
    assert sim.popouts() == []                         # gone once the close returned
    assert facade.add_listen_chat("Ivy", ledger.listener) is True
    ledger.news(chat, "again")
    assert facade._single_listeners["Ivy"].is_alive()


def test_a_listener_that_has_ended_never_takes_its_chat_again(sim, facade, ledger):
    """An ended single listener stays stored under its title; batch listening on the chat later
    hands the chat to the batch's listener only, from what the watcher read last."""
    chat = watched(sim, facade, ledger, "Jo")
    assert facade.add_listen_chat("Jo", ledger.listener) is True
    single = facade._single_listeners["Jo"]
    ledger.news(chat, "m1")
    closed_by_user(sim, "Jo", single)
    ledger.news(chat, "m2", timeout=10)
    facade.add_listens(["Jo"], need_nickname=False)
    chat.deliver_text("李四", "m3")
    facade.start_listen()               # the ended single listener is not started again
    ledger.news(chat, "m4", facade)
    ledger.settled(facade)
    ledger.assert_once("Jo", ["m0", "m1", "m2", "m3", "m4"])
    assert [ledger.readers("Jo", t) for t in ("m2", "m3", "m4")] == [["watcher"], ["batch"], ["batch"]]


def test_a_reply_whose_item_shows_after_its_listener_stopped_is_the_next_listeners_echo(sim, facade, ledger):
    chat = watched(sim, facade, ledger, "Kit")
    assert facade.add_listen_chat("Kit", ledger.listener) is True
    reply = facade._single_listeners["Kit"]._make_reply_callable()
    sim.knobs.echo_delay = 8.0           # the client shows the reply's item late (within its echo's lifetime)
    assert reply("pong") is True
    facade.stop_listen("Kit")
    assert facade.add_listen_chat("Kit", ledger.listener) is True
    assert sim.wait_for(lambda: "pong" in [s["text"] for s in chat.sent()], patient(sim, 5))
    sim.clock.sleep(10)                  # the item has shown
    ledger.news(chat, "m1")
    ledger.settled()
    ledger.assert_once("Kit", ["m0", "m1"], own=["pong"])


def test_a_chat_whose_batch_listener_never_started_goes_whole_to_the_next_listener(sim, facade, ledger):
    chat = watched(sim, facade, ledger, "Lu")
    facade.add_listens(["Lu"], need_nickname=False)    # never started
    assert facade.send_message("Lu", "sent meanwhile") is True
    chat.deliver_text("李四", "m1")
    assert facade.add_listen_chat("Lu", ledger.listener) is True
    ledger.news(chat, "m2")
    ledger.settled()
    ledger.assert_once("Lu", ["m0", "m1", "m2"], own=["sent meanwhile"])


def test_a_batch_listener_that_never_started_gives_its_chat_back_when_its_window_goes(sim, facade, ledger):
    chat = watched(sim, facade, ledger, "Mei")
    facade.add_listens(["Mei"], need_nickname=False)    # never started
    chat.deliver_text("李四", "m1")
    sim.close_popout("Mei")                              # the user closes its window
    ledger.news(chat, "m2", timeout=10)
    listener = facade._multi_manager._listeners["Mei"]
    facade.start_listen()                               # it ends at once: its window is gone
    assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))
    ledger.news(chat, "m3", facade, timeout=10)
    ledger.settled(facade)
    ledger.assert_once("Mei", ["m0", "m1", "m2", "m3"])
    assert {r for t in ("m1", "m2", "m3") for r in ledger.readers("Mei", t)} == {"watcher"}


def test_a_hand_over_whose_read_fails_starts_the_listener_after_the_last_message_read(sim, facade, ledger, monkeypatch):
    from pellix import wechat
    from pellix.infra.uia.newmessage import WeixinNewMessage
    chat = watched(sim, facade, ledger, "Ned")
    real_read = WeixinNewMessage._read

    def failing_for_the_hand_over(self, unread, *args):
        if unread.handing:
            raise RuntimeError("the client failed to answer")
        return real_read(self, unread, *args)

    class Late(wechat.ChatWindowListener):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            chat.deliver_text("李四", "opened")   # after the opening's read; the hand-over's fails

    monkeypatch.setattr(WeixinNewMessage, "_read", failing_for_the_hand_over)
    monkeypatch.setattr(wechat, "ChatWindowListener", Late)
    assert facade.add_listen_chat("Ned", ledger.listener) is True
    ledger.news(chat, "after")
    ledger.settled()
    ledger.assert_once("Ned", ["m0", "opened", "after"])


def test_a_watcher_reply_is_among_the_callers_sends_before_the_screen_is_free(sim, facade, ledger, monkeypatch):
    """A listener that takes the chat right after the reply is told of it, whenever the reply's
    item shows."""
    from pellix.infra.uia.send_gate import SEND_GATE
    watched(sim, facade, ledger, "Oz")
    watcher = facade._newmsg_watcher
    told = []
    real_notice = watcher.notify_external_send

    def notice(chat_name, **kwargs):
        told.append((chat_name, SEND_GATE._is_owned()))
        real_notice(chat_name, **kwargs)

    monkeypatch.setattr(watcher, "notify_external_send", notice)
    assert ledger.handles["Oz"].reply_text("noted") is True
    assert told == [("Oz", True)]


POP_OUT = "mmui::ChatSingleWindow"


@pytest.mark.parametrize("fault, moment", [("name", "take-back"), ("enum_windows", "take-back"),
                                           ("name", "later scan"), ("enum_windows", "later scan")])
def test_a_chat_given_back_with_its_window_open_is_read_through_a_look_that_fails_once(sim, facade, ledger,
                                                                                        fault, moment):
    """A look at the windows that fails (a window's Name unreadable, the window listing failing)
    says nothing of the window: the chat stays read through it while it stays open."""
    chat = watched(sim, facade, ledger, "Bo")
    assert facade.add_listen_chat("Bo", ledger.listener) is True
    ledger.news(chat, "m1")

    def arm():
        if fault == "name":
            return sim.fault("name", times=1, error="gone", when=lambda a: a[0]["class_name"] == POP_OUT)
        return sim.fault("enum_windows", times=1)

    if moment == "take-back":
        failing = arm()
        facade.stop_listen("Bo")
    else:
        facade.stop_listen("Bo")
        ledger.news(chat, "m2", timeout=10)
        failing = arm()
    assert sim.wait_for(lambda: failing.hits, patient(sim, 5))
    for text in ("m3", "m4", "m5"):
        ledger.news(chat, text, timeout=10)
    assert [w.title for w in sim.popouts()] == ["Bo"]   # read through it all along
    ledger.settled()
    ledger.assert_once("Bo", ["m0", "m1", "m3", "m4", "m5"] + (["m2"] if moment == "later scan" else []))


@pytest.mark.parametrize("misses", [2, 3])
def test_a_chat_given_back_with_its_window_open_that_two_listings_miss_is_read_again_at_once(sim, facade, ledger,
                                                                                             misses):
    """Two window listings in a row succeed and miss the window left open: the chat is read by its
    row from then on, and the window, found again, read through; the next message comes within
    seconds, not once a late window's time is up."""
    chat = watched(sim, facade, ledger, "Bo")
    assert facade.add_listen_chat("Bo", ledger.listener) is True
    ledger.news(chat, "m1")
    facade.stop_listen("Bo")
    ledger.news(chat, "m2", timeout=10)                # read through the window left open
    window, = sim.popouts()
    listed = [w.handle for w in sim.windows() if w.handle != window.handle]
    missing = sim.fault("enum_windows", times=misses, result=listed)
    assert sim.wait_for(lambda: missing.hits == misses, patient(sim, 5))
    ledger.news(chat, "m3", timeout=3)
    ledger.news(chat, "m4", timeout=3)
    ledger.settled()
    ledger.assert_once("Bo", ["m0", "m1", "m2", "m3", "m4"])


@pytest.mark.parametrize("watcher, left_by", [("first", "stop_listen"), ("first", "the user"),
                                               ("replacing", "the user")])
def test_a_pop_out_open_when_a_watcher_starts_is_read_through_its_window(sim, facade, ledger, watcher, left_by):
    """An open pop-out shows no badge: a watcher that starts, or replaces another, reads the chats
    whose windows are open then and no listener reads, from their newest item on."""
    chat = sim.add_chat("Cal", kind="group", members=("张三", "李四"))
    chat.deliver_text("李四", "before")
    if watcher == "replacing":
        first = Ledger(sim)
        assert facade.get_new_message(first.watcher, interval_sec=0.05) is True
        assert first.arrived("Cal", "before")
        assert sim.wait_for(lambda: not sim.popouts(), patient(sim, 5))
    if left_by == "stop_listen":
        assert facade.add_listen_chat("Cal", ledger.listener) is True
        facade.stop_listen("Cal")
    else:
        sim.open_popout("Cal")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    for text in ("m1", "m2"):
        ledger.news(chat, text, timeout=10)
    assert [w.title for w in sim.popouts()] == ["Cal"]
    ledger.settled()
    assert ledger.texts("Cal") == ["m1", "m2"]


def test_what_the_hand_over_read_reaches_the_caller_before_the_listeners_first_message(sim, facade, ledger):
    """The watcher's thread is busy in the caller's callback when a listener takes a chat: the
    messages the hand-over read are delivered first, then the listener's."""
    order = []
    busy, release = threading.Event(), threading.Event()

    def on_watch(chat, msgs):
        ledger.watcher(chat, msgs)
        order.extend(m.text for m in msgs)
        if chat.title == "Busy" and msgs[-1].text == "hold on":
            busy.set()
            release.wait(30)

    def on_listen(title, msg):
        ledger.listener(title, msg)
        order.append(msg.text)

    chat = sim.add_chat("Pia", kind="group", members=("张三", "李四"))
    other = sim.add_chat("Busy", kind="group", members=("张三", "李四"))
    assert facade.get_new_message(on_watch, interval_sec=0.05) is True
    for c, text in ((chat, "m0"), (other, "b0")):
        ledger.news(c, text)
    other.deliver_text("李四", "hold on")
    assert busy.wait(patient(sim, 5))                  # the watcher's thread is in the callback
    chat.deliver_text("李四", "m1")
    assert facade.add_listen_chat("Pia", on_listen) is True   # its read finds m1, queued for that thread
    chat.deliver_text("李四", "m2")
    sim.clock.sleep(patient(sim, 1))                   # long enough for the listener to meet m2
    release.set()
    assert ledger.arrived("Pia", "m2") and ledger.arrived("Pia", "m1")
    ledger.settled()
    ledger.assert_once("Pia", ["m0", "m1", "m2"])
    assert [t for t in order if t in ("m1", "m2")] == ["m1", "m2"]


def test_a_hand_over_goes_on_after_the_last_messages_read_where_peers_repeat_a_text(sim, facade, ledger, monkeypatch):
    """Peers repeat "ok": the reader that takes the chat goes on after the place where the last
    few messages read stand in that order, not after the newest "ok"."""
    from pellix import wechat
    chat = watched(sim, facade, ledger, "Rae")
    for text in ("ok", "a1", "ok"):
        ledger.news(chat, text)

    class Late(wechat.ChatWindowListener):
        def _start_from(self, contents):
            super()._start_from(contents)
            for text in ("b1", "ok"):            # after the hand-over's read, before the start
                chat.deliver_text("李四", text)

        def _last_read(self):
            read = super()._last_read()
            for text in ("c1", "ok"):            # after the listener's end, before the watcher reads
                chat.deliver_text("李四", text)
            return read

    monkeypatch.setattr(wechat, "ChatWindowListener", Late)
    assert facade.add_listen_chat("Rae", ledger.listener) is True
    assert ledger.arrived("Rae", "b1")
    ledger.settled()
    facade.stop_listen("Rae")
    assert ledger.arrived("Rae", "c1", timeout=10)
    ledger.settled()
    assert ledger.got["Rae"] == [("watcher", t) for t in ("m0", "ok", "a1", "ok")] + \
        [("listener", "b1"), ("listener", "ok"), ("watcher", "c1"), ("watcher", "ok")]


def test_a_hand_over_reading_past_what_was_read_before_leaves_a_sends_item_its_own(sim, facade, ledger):
    """The hand-over's read goes on past the last message read before, for the few messages it
    passes on, over an own "ok" of earlier: that one does not stand for the caller's new "ok",
    whose item the client shows only after the listener has taken the chat."""
    chat = sim.add_chat("Ida", kind="group", members=("张三", "李四"))
    assert facade.send_message("Ida", "ok") is True
    assert sim.wait_for(lambda: [i["name"] for i in chat.transcript()] == ["ok"], patient(sim, 5))
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    ledger.news(chat, "m0")
    sim.knobs.echo_delay = 3.0
    assert facade.send_message("Ida", "ok") is True
    assert facade.add_listen_chat("Ida", ledger.listener) is True
    assert sim.wait_for(lambda: [i["name"] for i in chat.transcript()].count("ok") == 2, patient(sim, 10))
    ledger.news(chat, "m1")
    ledger.settled()
    ledger.assert_once("Ida", ["m0", "m1"], own=["ok"])


def test_sends_while_the_chats_listeners_are_added_are_their_own(sim, facade, ledger):
    """A bot's start, no watcher: one thread adds the listeners of five chats while another greets
    each chat as soon as its pop-out is open; no greeting comes back as news."""
    titles = ["P%d" % i for i in range(5)]
    chats = {t: sim.add_chat(t, kind="group", members=("张三", "李四")) for t in titles}
    adder = threading.Thread(target=lambda: [facade.add_listen_chat(t, ledger.listener) for t in titles])
    adder.start()
    for title in titles:
        assert sim.wait_for(lambda: title in [w.title for w in sim.popouts()], patient(sim, 10))
        assert facade.send_message(title, "hello " + title) is True
    adder.join(patient(sim, 30))
    for title in titles:
        ledger.news(chats[title], "m " + title)
    ledger.settled()
    for title in titles:
        ledger.assert_once(title, ["m " + title], own=["hello " + title])


@pytest.mark.parametrize("target", ["ann", "ANN"])
def test_a_send_into_a_listened_chat_by_another_spelling_is_the_listeners_own(sim, facade, ledger, target):
    """The search finds "Ann" for "ann"; the client shows the sent item at once and empties the
    box a little later, while the listener reads."""
    sim.clock.speed = 1
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    sim.add_chat("Bo", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Ann", ledger.listener, interval_sec=0.02) is True
    assert facade.add_listen_chat("Bo", ledger.listener, interval_sec=0.02) is True
    sim.knobs.echo_delay = 0
    sim.knobs.send_clear_delay = 0.12
    for n in range(3):
        assert facade.send_message(target, "s%d" % n) is True
    assert facade.send_message("Bo", "to Bo") is True
    ledger.news(chat, "m1")
    ledger.settled()
    ledger.assert_once("Ann", ["m1"], own=["s0", "s1", "s2"])
    assert ledger.texts("Bo") == []


def session_list_fails(sim):
    return sim.fault("children", times=None, when=lambda a: a[0]["name"] == "会话").clear


def met_send(sim, facade, ledger, chat, monkeypatch):
    assert facade.send_message(chat.title, "mine") is True
    facade._newmsg_watcher.owe_read(chat.title)              # a later read meets the send's item


def met_watcher_reply(sim, facade, ledger, chat, monkeypatch):
    assert ledger.handles[chat.title].reply_text("mine") is True
    assert sim.wait_for(lambda: "mine" in [s["text"] for s in chat.sent()], patient(sim, 5))
    facade._newmsg_watcher.owe_read(chat.title)              # a later read meets the reply's item


def listener_reply_left_unmet(sim, facade, ledger, chat, monkeypatch):
    """A listener answers m1, and the user closes its window before the reply's item shows; the
    watcher takes the chat back, and its reads of it fail for longer than an echo lives."""
    from pellix.infra.uia.newmessage import WeixinNewMessage
    real_read = WeixinNewMessage._read

    def failing(self, unread, *args):
        if unread.title == chat.title:
            raise RuntimeError("the client failed to answer")
        return real_read(self, unread, *args)

    answered = threading.Event()

    def answer(title, msg, reply):
        ledger.listener(title, msg)
        reply("mine")
        answered.set()
    sim.knobs.echo_delay = 8.0
    assert facade.add_listen_chat(chat.title, answer)
    listener = facade._single_listeners[chat.title]
    chat.deliver_text("李四", "m1")
    assert answered.wait(patient(sim, 5))
    sim.clock.sleep(0.5)                                     # its passes since found no item of the reply
    monkeypatch.setattr(WeixinNewMessage, "_read", failing)
    closed_by_user(sim, chat.title, listener)
    assert sim.wait_for(lambda: chat.title not in facade._newmsg_watcher._memory.readers, patient(sim, 5))
    sim.clock.sleep(15)


# The watcher read the chat up to its newest item, one of the caller's own, or took it back from a
# listener whose reply's item it never met; its read when it hands the chat to a listener fails
# (the session list cannot be listed at that moment): none of the caller's items comes as news.
@pytest.mark.parametrize("arrange", [met_send, met_watcher_reply, listener_reply_left_unmet])
def test_own_items_before_a_hand_over_whose_listing_fails_never_come_back(sim, facade, ledger, monkeypatch, arrange):
    from pellix.infra.uia.newmessage import WeixinNewMessage
    chat = watched(sim, facade, ledger, "Pam")
    watcher = facade._newmsg_watcher
    arrange(sim, facade, ledger, chat, monkeypatch)
    assert sim.wait_for(lambda: not watcher._memory.own_sends.get("Pam") and "Pam" not in watcher._memory.owed
                        or arrange is listener_reply_left_unmet, patient(sim, 5))
    real_hand = WeixinNewMessage.hand_to_listener

    def hand_while_the_session_list_fails(self, chat_name, listener):
        clear = session_list_fails(sim)
        try:
            return real_hand(self, chat_name, listener)
        finally:
            clear()

    monkeypatch.setattr(WeixinNewMessage, "hand_to_listener", hand_while_the_session_list_fails)
    assert facade.add_listen_chat("Pam", ledger.listener) is True
    monkeypatch.undo()
    ledger.news(chat, "m2")
    ledger.settled()
    ledger.assert_once("Pam", ["m0", "m2"], own=["mine"])


@pytest.mark.parametrize("first, second", [("listener", "batch"), ("batch", "listener")])
def test_a_chat_listened_by_a_single_and_a_batch_listener_gets_new_messages_from_both(sim, facade, ledger, first,
                                                                                     second):
    """The second listener starts after what the first has read; from then on each new message
    comes from both, and none of the caller's own (a send, the watcher's reply, a reply through
    either listener) from either. The watcher takes the chat back only once neither reads it."""
    chat = watched(sim, facade, ledger, "Rex")

    def listen(how):
        if how == "listener":
            assert facade.add_listen_chat("Rex", ledger.listener) is True
        else:
            facade.add_listens(["Rex"], need_nickname=False)
            facade.start_listen()

    def from_both(text):
        def both():
            ledger.drain_batch(facade)
            return sorted(ledger.readers("Rex", text)) == ["batch", "listener"]
        assert sim.wait_for(both, patient(sim, 5)), ledger.got["Rex"]

    listen(first)
    ledger.news(chat, "m1", facade)
    listen(second)
    chat.deliver_text("李四", "m2")
    from_both("m2")
    assert facade.send_message("Rex", "sent") is True
    assert ledger.handles["Rex"].reply_text("noted") is True
    assert facade._single_listeners["Rex"]._make_reply_callable()("mine") is True
    assert facade._multi_manager.get_chat_wnd("Rex").reply("ours") is True
    chat.deliver_text("李四", "m3")
    from_both("m3")
    single = facade._single_listeners["Rex"]
    facade.stop_listen("Rex")                          # the batch listener reads on
    sim.clock.sleep(patient(sim, 0.5))                 # the watcher's passes: the chat stays the batch's
    ledger.news(chat, "m4", facade)
    closed_by_user(sim, "Rex", facade._multi_manager._listeners["Rex"])
    ledger.news(chat, "m5", facade, timeout=10)
    ledger.settled(facade)
    assert not single.is_alive()
    assert [ledger.readers("Rex", t) for t in ("m0", "m1", "m4", "m5")] == [["watcher"], [first], ["batch"], ["watcher"]]
    ledger.assert_once("Rex", [], own=["sent", "noted", "mine", "ours"])
    assert len(ledger.texts("Rex")) == 8


@pytest.mark.parametrize("reopened_by", ["the user", "add_listen_chat"])
def test_a_reopened_chat_goes_on_from_the_last_message_when_the_line_after_it_is_gone(sim, facade, ledger,
                                                                                    reopened_by):
    """The newest item the listener handled is a time line, which the reopened window no longer
    shows: the listener (or the one that replaced it) goes on from the last message it delivered."""
    chat = sim.add_chat("Uli", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Uli", ledger.listener) is True
    listener = facade._single_listeners["Uli"]
    ledger.news(chat, "m1")
    line = chat.deliver_system("12:30")
    assert sim.wait_for(lambda: listener._last_key == line.key, patient(sim, 5))   # skipped: the boundary
    sim.close_popout("Uli")
    line.vanish()
    chat.deliver_text("李四", "m2")
    if reopened_by == "the user":
        sim.open_popout("Uli")
    else:
        assert facade.add_listen_chat("Uli", ledger.listener) is True
    ledger.news(chat, "m3")
    ledger.settled()
    ledger.assert_once("Uli", ["m1", "m2", "m3"])


def test_a_send_false_after_its_enter_went_out_stays_the_listeners_own(sim, facade, ledger):
    """The client empties the box later than the send looks, and another program comes to the
    front before the send's second Enter: the send returns False, and its item, which shows after
    that all the same, is no news."""
    chat = sim.add_chat("Vic", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Vic", ledger.listener) is True

    def another_program_before_the_retry(args):
        if args[0]["class_name"] == "mmui::ChatInputField" and "hello" in [s["text"] for s in chat.sent()]:
            sim.foreign.activate()
            sim.knobs.foreground_policy = "locked"
        return False

    sim.knobs.send_clear_delay = 0.6
    sim.knobs.echo_delay = 8.0
    sim.fault("set_focus", times=None, when=another_program_before_the_retry)
    assert facade.send_message("Vic", "hello") is False
    assert facade._driver.last_send_fail_stage == "after_enter"
    assert sim.wait_for(lambda: "hello" in [i["name"] for i in chat.transcript()], patient(sim, 10))
    ledger.news(chat, "m1")
    ledger.settled()
    ledger.assert_once("Vic", ["m1"], own=["hello"])


def test_a_listener_replacing_one_whose_window_was_closed_goes_on_from_what_that_one_read(sim, facade, ledger):
    """The user closes a listened chat's window, and add_listen_chat opens it again before the
    listener has noticed: the new listener goes on from what the old one read, not from what the
    watcher read before the old one took the chat."""
    chat = watched(sim, facade, ledger, "Wes")
    assert facade.add_listen_chat("Wes", ledger.listener, interval_sec=5) is True
    old = facade._single_listeners["Wes"]
    ledger.news(chat, "m1", timeout=10)
    assert facade.send_message("Wes", "sent") is True
    assert sim.wait_for(lambda: old._last_key == chat.items()[-1].key, patient(sim, 10))   # its echo met
    sim.close_popout("Wes")
    assert facade.add_listen_chat("Wes", ledger.listener) is True   # the old one still sleeps
    ledger.news(chat, "m2")
    ledger.settled()
    ledger.assert_once("Wes", ["m0", "m1", "m2"], own=["sent"])


@pytest.mark.parametrize("watching", [True, False])
def test_a_relay_between_two_listened_chats_forwards_each_message_once(sim, facade, ledger, watching):
    """A bot forwards each message of one chat to the other, and back: its forward is the caller's
    own in the chat it went to, so nothing comes back to be forwarded again."""
    chats = {}
    for title in ("Xia", "Yul"):
        chats[title] = (watched(sim, facade, ledger, title) if watching
                        else sim.add_chat(title, kind="group", members=("张三", "李四")))

    def relay(to):
        def on_new(title, msg):
            ledger.listener(title, msg)
            assert msg.forward(to) is True
        return on_new

    assert facade.add_listen_chat("Xia", relay("Yul")) is True
    assert facade.add_listen_chat("Yul", relay("Xia")) is True
    ledger.news(chats["Xia"], "hello")
    assert sim.wait_for(lambda: [s["kind"] for s in chats["Yul"].sent()] == ["forward"], patient(sim, 10))
    sim.clock.sleep(10)                              # a forward back would have come by now
    assert [s["kind"] for s in chats["Xia"].sent()] == []
    assert [s["kind"] for s in chats["Yul"].sent()] == ["forward"]
    assert [ledger.readers(title, "hello") for title in ("Xia", "Yul")] == [["listener"], []]


def test_a_forward_both_objects_hear_of_is_expected_once(sim, facade, ledger, monkeypatch):
    """Both Wechat objects of the process hear of a forward (each listens to a chat): the listener of
    the chat it went to expects its item once, and the one memory of what was read holds it once (a
    second expectation left over would take a later message that says the same for an echo)."""
    from pellix import wechat
    expected = collections.Counter()

    class Counting(wechat.ChatWindowListener):
        def _expect_own_send(self, mode, content, *args, **kwargs):
            expected[self.title, content] += 1
            return super()._expect_own_send(mode, content, *args, **kwargs)

    monkeypatch.setattr(wechat, "ChatWindowListener", Counting)
    other = wechat.Wechat()
    try:
        hal, ivy, jo = (sim.add_chat(t, kind="group", members=("张三", "李四")) for t in ("Hal", "Ivy", "Jo"))
        assert other.add_listen_chat("Jo", ledger.listener) is True
        assert other.get_new_message(ledger.watcher, interval_sec=0.05) is True
        memory = other._newmsg_watcher.memory

        def relay(title, msg):
            ledger.listener(title, msg)
            assert msg.forward("Ivy") is True

        assert facade.add_listen_chat("Hal", relay) is True
        assert facade.add_listen_chat("Ivy", ledger.listener) is True
        ledger.news(hal, "hello")
        assert sim.wait_for(lambda: [s["kind"] for s in ivy.sent()] == ["forward"], patient(sim, 10))
        ledger.settled()
        assert expected["Ivy", "hello"] == 1
        assert [content for *_, content in memory.own_sends.get("Ivy", [])] == ["hello"]
        ledger.assert_once("Ivy", [], own=["hello"])
        assert jo.sent() == []
    finally:
        other.shutdown()


@pytest.mark.parametrize("reopened_by", ["the user", "add_listen_chat"])
def test_a_send_while_the_listeners_window_is_closed_is_its_own_once_the_chat_is_open_again(sim, facade, ledger,
                                                                                          reopened_by):
    """The user closes a listened chat's window and a send goes into the chat while the listener
    looks for its window; the chat is opened again: the send's item is the caller's own there."""
    sim.clock.speed = 1
    chat = sim.add_chat("Zed", kind="group", members=("张三", "李四"))
    assert facade.add_listen_chat("Zed", ledger.listener) is True
    listener = facade._single_listeners["Zed"]
    ledger.news(chat, "m1")
    sim.close_popout("Zed")
    assert facade.send_message("Zed", "sent") is True
    assert listener.is_alive()                         # still looking for its window
    if reopened_by == "the user":
        sim.open_popout("Zed")
    else:
        assert facade.add_listen_chat("Zed", ledger.listener) is True
    ledger.news(chat, "m2")
    ledger.settled()
    ledger.assert_once("Zed", ["m1", "m2"], own=["sent"])


def test_a_replacement_that_never_finds_its_window_gives_the_chat_back_after_what_its_predecessor_read(sim, facade,
                                                                                                      ledger):
    """The replacing listener's window lookup fails throughout (the client cannot tell its Name), so
    it ends without reading: the watcher goes on after what the listener it replaced had read."""
    chat = watched(sim, facade, ledger, "Uma")
    assert facade.add_listen_chat("Uma", ledger.listener) is True
    for text in ("m1", "m2"):
        ledger.news(chat, text)
    blind = sim.fault("name", times=None, error="gone",
                      when=lambda a: a[0]["class_name"] == POP_OUT and threading.current_thread().name.startswith("qy-listener"))
    facade.add_listen_chat("Uma", ledger.listener)
    replacing = facade._single_listeners["Uma"]
    assert sim.wait_for(lambda: not replacing.is_alive(), patient(sim, 20))
    blind.clear()
    ledger.news(chat, "m3", timeout=10)
    ledger.settled()
    ledger.assert_once("Uma", ["m0", "m1", "m2", "m3"])
