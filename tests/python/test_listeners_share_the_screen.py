"""Listeners and the facade's sends on several threads at once: replies, sender probes, automatic
saves, the item actions of delivered records (save, forward) and batch listening's openings take
the screen in turn with the sends and the watcher's visits, so every send, reply and forward lands
in its own chat, a file still arriving or downloading holds no lock while it waits, no two locks
are ever taken in opposite orders, and the input boxes the replies cache go with their pop-outs.
Real clock (threads), sim.wait_for; pytest-timeout ends a test that hangs. The long runs of sends
go at a faster clock: their prescribed waits (send pacing, polls) are what takes the time; their
own waits for an outcome are given in real seconds (`patient`) so a loaded machine is not cut short."""

import itertools
import threading
import time

import pytest

from pellix.config import settings
from pellix.infra.uia.bubble_text import MessageType as T
from pellix.infra.uia.copytray import MEDIA_CLIPBOARD_LOCK
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.inbox_watch import ChatWnd
from pellix.infra.uia.item_chores import DefaultItemChores
from pellix.infra.uia.send_gate import SEND_GATE
from chores_scene import read_png, record
from foreground_scene import fronts_at_keys
from listener_scene import attached_facade, listen, make_listener, open_chat, patient, wait_passes

MEMBERS = ("张三", "李四")
FREE, SCREEN, SCREEN_CLIPBOARD, SCREEN_NICKNAME = (False, False, False), (True, False, False), (True, True, False), \
    (True, False, True)


def a_file(tmp_path):
    path = tmp_path / "报告.pdf"
    path.write_bytes(b"%PDF")
    return str(path)


def item_action(deliver, act):
    """An item action of a record of the chat, as a caller's callback calls it."""
    def run(sim, chat, listener, tmp):
        item = deliver(chat)
        msg = record(item, T.FILE if item.kind == "file" else T.IMAGE if item.kind == "image" else T.TEXT)
        msg.bind_actions(DefaultItemChores(WeChatDriver(), chat.title, str(tmp)))
        return act(sim, msg)
    return run


def refuse_unicode_typing(sim):
    """Keys typed as characters fail, so the forward pastes the target's name."""
    sim.fault("send_input", times=None, error="platform", when=lambda args: any(
        int.from_bytes(r[:4], "little") == 1 and int.from_bytes(r[12:16], "little") & 4 for r in args[0]))


DOWNLOADING = (lambda sim, chat, listener, tmp: listener._auto_save_media_if_needed(
    chat.deliver_file("张三", "a.pdf", data=b"x", states=[("not_downloaded", 0.5), ("done", 0)]).element(), T.FILE))
SAVE_IMAGE = item_action(lambda chat: chat.deliver_image("张三"), lambda sim, msg: msg.save_image())
FORWARD = item_action(lambda chat: chat.deliver_text("张三", "你好"), lambda sim, msg: msg.forward("工作群"))


@pytest.mark.parametrize("operation, watched, expected", [
    (lambda sim, chat, listener, tmp: listener._make_reply_callable()("好的"), "value_set", {SCREEN}),
    (lambda sim, chat, listener, tmp: ChatWnd("工作群", listener._make_reply_callable()).reply("好的"), "value_set", {SCREEN}),
    (lambda sim, chat, listener, tmp: listener._make_reply_callable()(a_file(tmp), "file"), "set_data", {SCREEN_CLIPBOARD}),
    (lambda sim, chat, listener, tmp: listener._get_nickname(chat.deliver_text("张三", "你好").element()),
     "set_foreground_window", {SCREEN_NICKNAME}),
    (lambda sim, chat, listener, tmp: listener._auto_save_media_if_needed(chat.deliver_image("张三").element(), T.IMAGE),
     "empty", {SCREEN_CLIPBOARD}),
    (lambda sim, chat, listener, tmp: listener._auto_save_media_if_needed(chat.deliver_image("张三").element(), T.IMAGE),
     "post_message", {SCREEN_CLIPBOARD}),
    # the Name is read while the file arrives (free), by the menu test (screen) and again by the
    # copy (both locks)
    (lambda sim, chat, listener, tmp: listener._auto_save_media_if_needed(
        chat.deliver_file("张三", "a.pdf", data=b"x", states=[("接收中", 0.5), ("done", 0)]).element(), T.FILE),
     "name", {FREE, SCREEN, SCREEN_CLIPBOARD}),
    # a menu offering a download: its right click and Escape hold the screen, the waits nothing
    (DOWNLOADING, "post_message", {SCREEN}),
    (DOWNLOADING, "sleep", {FREE, SCREEN, SCREEN_CLIPBOARD}),
    (SAVE_IMAGE, "set_foreground_window", {SCREEN}),
    (SAVE_IMAGE, "empty", {SCREEN_CLIPBOARD}),
    (SAVE_IMAGE, "post_message", {SCREEN_CLIPBOARD}),
    (item_action(lambda chat: chat.deliver_file("张三", "a.pdf", data=b"x"), lambda sim, msg: msg.save_file()),
     "post_message", {SCREEN_CLIPBOARD}),
    (FORWARD, "set_foreground_window", {SCREEN}),
    (FORWARD, "post_message", {SCREEN}),
    (FORWARD, "send_input", {SCREEN}),
    (item_action(lambda chat: chat.deliver_text("张三", "你好"),
                 lambda sim, msg: refuse_unicode_typing(sim) or msg.forward("工作群")),
     "set_data", {SCREEN_CLIPBOARD}),
], ids=["text reply", "chat handle reply", "file reply", "sender probe", "save: clipboard clear", "save: right click",
        "save: file wait", "save: download rounds", "save: waits between download rounds", "item save: front", "item save: clipboard clear", "item save: right click",
        "item file save: right click", "forward: front", "forward: posted clicks", "forward: typing",
        "forward: pasted name"])
def test_what_each_listener_operation_holds_at_its_steps(sim, tmp_path, monkeypatch, operation, watched, expected):
    """(SEND_GATE, MEDIA_CLIPBOARD_LOCK, nickname lock) held by the calling thread at each call of
    the watched platform operation; no operation of a listener reads the send interval."""
    class Interval:
        reads = 0

        def __bool__(self):
            Interval.reads += 1
            return True

    monkeypatch.setattr(settings, "send_interval", Interval(), raising=False)
    sim.clock.use_virtual()
    chat, window = open_chat(sim)
    listener = make_listener(save_base_dir=str(tmp_path), file_ready_tries=5, file_ready_interval=0.2)
    listener._win = window.root.element()
    seen = set()
    sim.fault(watched, times=None, when=lambda args: seen.add(
        (SEND_GATE._is_owned(), MEDIA_CLIPBOARD_LOCK._is_owned(), listener._nick_lock.locked())) or False)
    assert operation(sim, chat, listener, tmp_path)
    assert seen == expected
    assert Interval.reads == 0                  # replies are not paced
    assert not SEND_GATE.locked() and not MEDIA_CLIPBOARD_LOCK.locked() and not listener._nick_lock.locked()


@pytest.fixture
def facade(sim, monkeypatch, request):
    """A facade on the stand-in: group chats A, B and C open in pop-outs, one-to-one chats D and E
    (set up already at the faster clock where the test asks for it)."""
    if "fast_clock" in request.fixturenames:
        request.getfixturevalue("fast_clock")
    for name in ("send_retries", "send_interval"):
        monkeypatch.delattr(settings, name, raising=False)
    w = attached_facade(sim, ("A", "B", "C"), singles=("D", "E"))
    yield w
    w.stop_listen(timeout=5)


def answering(replies):
    """A callback that answers every message in its chat and notes (chat, message, reply's result)."""
    def on_message(title, msg, reply):
        replies.append((title, msg.text, reply("re " + msg.text)))
    return on_message


class Feeder(threading.Thread):
    """Delivers questions into a listened chat one after another, each once the previous one has
    been answered, until told to stop; `asked` holds what it delivered."""

    def __init__(self, sim, chat, replies):
        super().__init__(daemon=True)
        self.sim, self.chat, self.replies = sim, chat, replies
        self.asked = []
        self.done = threading.Event()

    def answered(self):
        return [text for title, text, _ in self.replies if title == self.chat.title]

    def run(self):
        for i in itertools.count():
            if self.done.is_set():
                return
            question = "%s q%d" % (self.chat.title, i)
            self.chat.deliver_text(MEMBERS[i % 2], question)
            self.asked.append(question)
            if not self.sim.wait_for(lambda: self.answered() == self.asked, patient(self.sim, 20)):
                return

    def finish(self):
        self.done.set()
        self.join(30)
        assert not self.is_alive()


def own_texts(chat):
    return [s["text"] for s in chat.sent()]


# Whether the system lets any window take the front, or only a thread attached to the one in front:
# either way each reply goes into its pop-out and each send into its chat.
@pytest.mark.parametrize("policy", ["open", "attach"])
def test_replies_into_a_listened_chat_leave_every_send_to_another_chat_whole(sim, fast_clock, facade, policy):
    sim.knobs.foreground_policy = policy
    replies = []
    listen(sim, facade, "A", answering(replies))
    feeder = Feeder(sim, facade.chats["A"], replies)
    feeder.start()
    assert sim.wait_for(lambda: len(replies) >= 1, patient(sim, 10))          # replies are under way
    results = [facade.send_message("D", "for D %d" % i) for i in range(20)]
    feeder.finish()

    assert results == [True] * 20
    assert own_texts(facade.chats["D"]) == ["for D %d" % i for i in range(20)]
    assert [(t, ok) for t, _, ok in replies] == [("A", True)] * len(feeder.asked)
    assert [text for _, text, _ in replies] == feeder.asked             # nothing of D arrived in A
    assert sim.wait_for(lambda: own_texts(facade.chats["A"]) == ["re " + q for q in feeder.asked], patient(sim, 10))


def test_sends_to_a_name_listed_below_a_listened_neighbour_click_it_while_the_neighbour_answers(sim, fast_clock,
                                                                                             monkeypatch):
    # "Dev Ops" is listed before "Dev" (both groups): every send to Dev clicks Dev's row in the
    # main window while Dev Ops's listener answers in its pop-out; a close of Dev takes nothing.
    for name in ("send_retries", "send_interval"):
        monkeypatch.delattr(settings, name, raising=False)
    facade = attached_facade(sim, ("Dev Ops",), listed=("Dev",))
    try:
        replies = []
        listen(sim, facade, "Dev Ops", answering(replies))
        feeder = Feeder(sim, facade.chats["Dev Ops"], replies)
        feeder.start()
        assert sim.wait_for(lambda: len(replies) >= 1, patient(sim, 10))
        results = [facade.send_message("Dev", "for Dev %d" % i) for i in range(10)]
        assert facade.close_chat_window("Dev") is False
        feeder.finish()

        assert results == [True] * 10
        assert own_texts(facade.chats["Dev"]) == ["for Dev %d" % i for i in range(10)]
        assert [e["title"] for e in sim.events("candidate_clicked")] == ["Dev"] * 10
        assert [(text, ok) for _, text, ok in replies] == [(q, True) for q in feeder.asked]
        assert sim.wait_for(lambda: own_texts(facade.chats["Dev Ops"]) == ["re " + q for q in feeder.asked],
                            patient(sim, 10))
        assert [p.title for p in sim.popouts()] == ["Dev Ops"] and facade._single_listeners["Dev Ops"].is_alive()
    finally:
        facade.stop_listen(timeout=5)


@pytest.mark.parametrize("policy, reaches", [("attach", True), ("locked", False)], ids=["forced", "refused"])
@pytest.mark.parametrize("mode", ["text", "file"])
def test_a_reply_after_a_send_to_another_chat_goes_only_into_its_own(sim, facade, tmp_path, policy, reaches, mode):
    """The main window stays in front after the send; only a forced switch takes it back."""
    listener = listen(sim, facade, "A", lambda *args: None)
    assert facade.send_message("D", "for D") is True
    assert sim.foreground() == sim.main().handle
    sim.knobs.foreground_policy = policy
    typed = sim.keys(sim.main())
    fronts = fronts_at_keys(sim)
    content = a_file(tmp_path) if mode == "file" else "re A"
    assert listener._make_reply_callable()(content, mode) is reaches
    assert set(fronts) <= {p.handle for p in sim.popouts() if p.title == "A"}
    assert facade.chats["D"].sent() == [{"kind": "text", "text": "for D", "files": [], "via": "main"}]
    assert sim.keys(sim.main()) == typed
    sent = [s["files"] or s["text"] for s in facade.chats["A"].sent()]
    assert sent == ([[content] if mode == "file" else content] if reaches else [])


def test_two_answering_listeners_and_file_sends_on_a_third_thread(sim, fast_clock, facade, tmp_path):
    files = []
    for i in range(20):
        path = tmp_path / ("doc%d.txt" % i)
        path.write_text("doc %d" % i)
        files.append(str(path))
    replies = []
    for title in ("A", "B"):
        listen(sim, facade, title, answering(replies))
    feeders = [Feeder(sim, facade.chats[t], replies) for t in ("A", "B")]
    for f in feeders:
        f.start()
    results = []
    sender = threading.Thread(target=lambda: results.extend(facade.send_file("E", p) for p in files), daemon=True)
    sender.start()
    sender.join(120)
    assert not sender.is_alive()
    for f in feeders:
        f.finish()

    assert results == [True] * 20
    assert [s["files"] for s in facade.chats["E"].sent()] == [[p] for p in files]
    for f in feeders:
        title = f.chat.title
        assert [(text, ok) for t, text, ok in replies if t == title] == [(q, True) for q in f.asked]
        assert sim.wait_for(lambda: own_texts(f.chat) == ["re " + q for q in f.asked], patient(sim, 10))
        assert all(s["files"] == [] for s in f.chat.sent())


def test_a_file_still_arriving_holds_no_lock_while_a_send_goes_out(sim, facade, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)   # where the facade's listeners save
    got = []
    listen(sim, facade, "A", lambda title, msg: got.append(msg), auto_save_file=True,
           file_ready_tries=100000, file_ready_interval=0.05)
    item = facade.chats["A"].deliver_file("张三", "报告.pdf", data=b"%PDF", states=[("接收中", 100000.0)])
    mark = sim.journal.mark()
    # the listener is in the transfer wait: it reads the item's Name again and again
    assert sim.wait_for(lambda: len(sim.journal(op="name", since=mark)) >= 10, 10)
    assert facade.send_message("D", "while A receives") is True
    assert got == [] and "接收中" in item.node.name                # the wait is still going on
    item.set_states([("done", 0)])
    assert sim.wait_for(lambda: len(got) == 1, 20)
    assert got[0].file_path and open(got[0].file_path, "rb").read() == b"%PDF"
    assert own_texts(facade.chats["D"]) == ["while A receives"]


@pytest.mark.timeout(60)
def test_a_send_from_a_callback_while_a_probe_and_a_save_wait_for_the_screen_finishes(sim, facade, tmp_path,
                                                                                       monkeypatch):
    # The relay's send holds the screen for a moment before it uses the clipboard, while the probe
    # and the save of the other listeners start: a save that took the clipboard before the screen
    # would wait for the send while the send waits for the clipboard, for ever.
    monkeypatch.chdir(tmp_path)   # where the facade's listeners save
    got = {"A": [], "B": []}
    sent = []
    relay_thread = []

    def relay(title, msg):
        facade.chats["A"].deliver_text("张三", "probe me")
        facade.chats["B"].deliver_image("李四")
        relay_thread.append(threading.get_ident())
        sent.append(facade.send_message("D", "relay " + msg.text))

    def hold_the_screen(args):
        if relay_thread == [threading.get_ident()]:
            relay_thread.append("held")
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline and not MEDIA_CLIPBOARD_LOCK.locked():
                time.sleep(0.01)
        return False

    listen(sim, facade, "A", lambda title, msg: got["A"].append(msg), need_nickname=True)
    listen(sim, facade, "B", lambda title, msg: got["B"].append(msg), auto_save_image=True)
    listen(sim, facade, "C", relay)
    sim.fault("show_window", times=None, when=hold_the_screen)   # the send's first step under the gate
    facade.chats["C"].deliver_text("李四", "c0")
    assert sim.wait_for(lambda: sent and got["A"] and got["B"], 30)
    assert sent == [True] and relay_thread[-1] == "held"
    assert own_texts(facade.chats["D"]) == ["relay c0"]
    assert [(m.text, m.sender) for m in got["A"]] == [("probe me", "张三")]
    assert len(got["B"]) == 1 and open(got["B"][0].file_path, "rb").read()
    assert not SEND_GATE.locked() and not MEDIA_CLIPBOARD_LOCK.locked()


def picture(i):
    """A picture of its own for the i-th image: i + 1 pixels wide, one high."""
    return i + 1, 1, bytes((i % 256, 0, 0, 255)) * (i + 1)


# What a callback does with a delivered record: (deliver the i-th item into the chat, act on its
# record, what the i-th action's outcome must show).
ITEM_ACTIONS = {
    "save image": (lambda chat, i: chat.deliver_image(MEMBERS[i % 2], picture(i)),
                   lambda msg: msg.save_image(),
                   lambda i, path: read_png(path) == picture(i)),
    "forward": (lambda chat, i: chat.deliver_text(MEMBERS[i % 2], "A q%d" % i),
                lambda msg: msg.forward("E", "fw"),
                lambda i, ok: ok is True),
}


@pytest.mark.parametrize("action", list(ITEM_ACTIONS))
def test_a_callback_saving_or_forwarding_leaves_every_send_to_another_chat_whole(sim, fast_clock, facade, tmp_path,
                                                                                 monkeypatch, action):
    monkeypatch.chdir(tmp_path)   # where the saves write
    deliver, act, shows = ITEM_ACTIONS[action]
    outcomes = []
    listen(sim, facade, "A", lambda title, msg: outcomes.append(act(msg)))
    done = threading.Event()
    delivered = []

    def feed():   # one item at a time, each once the previous one has been acted on
        for i in itertools.count():
            if done.is_set() or not sim.wait_for(lambda: len(outcomes) == len(delivered), patient(sim, 30)):
                return
            delivered.append(deliver(facade.chats["A"], i))

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    assert sim.wait_for(lambda: len(delivered) >= 2, patient(sim, 30))        # the actions are under way
    results = [facade.send_message("D", "for D %d" % i) for i in range(20)]
    done.set()
    feeder.join(60)
    assert not feeder.is_alive() and sim.wait_for(lambda: len(outcomes) == len(delivered), patient(sim, 30))

    assert results == [True] * 20
    assert own_texts(facade.chats["D"]) == ["for D %d" % i for i in range(20)]
    assert all(outcomes) and all(shows(i, outcome) for i, outcome in enumerate(outcomes))
    assert facade.chats["A"].sent() == []                        # nothing was typed into the listened chat
    forwarded = [(s["kind"], s["text"]) for s in facade.chats["E"].sent()]
    forwards = len(outcomes) if action == "forward" else 0
    assert forwarded == [pair for i in range(forwards) for pair in (("forward", "A q%d" % i), ("text", "fw"))]


@pytest.fixture
def stopped_at_the_end():
    """Takes facades whose watcher and listeners are stopped when the test ends, however it ends."""
    facades = []
    yield facades.append
    for w in facades:
        w.stop_new_message_listen()
        w.stop_listen(timeout=5)


def titles_open(sim):
    return [w.title for w in sim.popouts()]


def test_batch_listening_opens_its_chats_in_turn_with_the_sends(sim, facade):
    # add_listens opens B through the main window (name pasted, Enter, a double click): a send to D
    # that slipped in between would type D's text into B. Real clock: each send waits for an
    # opening, and the stand-in's client reacts in time however loaded the machine is.
    sends = 6
    sim.close_popout("B")
    assert sim.wait_for(lambda: "B" not in titles_open(sim), 5)
    done = threading.Event()
    opened = []

    def open_and_close():
        while not done.is_set():
            facade.add_listens(["B"])
            opened.append("B" in titles_open(sim))
            facade.close_chat_window("B")
            sim.wait_for(lambda: "B" not in titles_open(sim), 5)

    opener = threading.Thread(target=open_and_close, daemon=True)
    opener.start()
    assert sim.wait_for(lambda: opened, 10)                      # the openings are under way
    results = [facade.send_message("D", "for D %d" % i) for i in range(sends)]
    done.set()
    opener.join(30)
    assert not opener.is_alive()

    assert results == [True] * sends
    assert own_texts(facade.chats["D"]) == ["for D %d" % i for i in range(sends)]
    assert facade.chats["B"].sent() == []                        # nothing was typed into B
    assert len(opened) >= 2 and all(opened)
    assert [t for t, _ in facade._multi_manager._listeners.items()] == ["B"]


class GateSeen:
    """pellix.wechat's SEND_GATE as the facade takes it, noting each thread that asks for it."""

    def __init__(self):
        self.asked = set()

    def __enter__(self):
        self.asked.add(threading.get_ident())
        return SEND_GATE.__enter__()

    def __exit__(self, *exc):
        return SEND_GATE.__exit__(*exc)


def test_batch_listening_never_takes_the_pop_out_of_a_watcher_visit(sim, monkeypatch, stopped_at_the_end):
    # The watcher's visit opens Ann's pop-out, reads it and closes it, holding the gate throughout;
    # add_listens(["Ann"]) made meanwhile must not take that window (the visit closes it, and the
    # batch listener would find no window), but wait and open its own.
    from pellix import wechat
    gate = GateSeen()
    monkeypatch.setattr(wechat, "SEND_GATE", gate)
    ann = sim.add_chat("Ann")
    w = wechat.Wechat()
    stopped_at_the_end(w)
    adder = []

    class AddListensWhileTheVisitCloses(WeChatDriver):
        def _close_window_raw(self, win, hwnd):
            if not adder:   # the visit has read Ann and is about to close the pop-out it opened
                adder.append(threading.Thread(target=w.add_listens, args=(["Ann"],), daemon=True))
                adder[0].start()
                assert sim.wait_for(lambda: not adder[0].is_alive() or adder[0].ident in gate.asked, 10)
            return super()._close_window_raw(win, hwnd)

    w._driver = AddListensWhileTheVisitCloses()
    assert w.is_logged_in()
    seen = []
    ann.deliver_text("Ann", "question")
    w.get_new_message(lambda chat, msgs: seen.extend(m.text for m in msgs), interval_sec=0.05)
    assert sim.wait_for(lambda: seen and adder and not adder[0].is_alive(), 20)
    w.stop_new_message_listen()
    assert seen == ["question"]
    w.start_listen()
    listener = w._multi_manager._listeners["Ann"]
    assert wait_passes(sim, listener)
    ann.deliver_text("Ann", "for the batch")
    assert sim.wait_for(lambda: w.get_listen_message(clear=False).get("Ann"), 10)
    assert [m.text for m in w.get_listen_message()["Ann"]] == ["for the batch"]
    assert listener.is_alive() and titles_open(sim) == ["Ann"]


def test_a_send_beside_the_save_of_a_file_still_downloading_takes_its_own_time(sim, facade, tmp_path,
                                                                               monkeypatch):
    # The file's menu offers "下载" for 3 s: the save closes that menu, waits and tries again, up to
    # 5 rounds. Between rounds it holds nothing, so the send goes out before the file is copied.
    monkeypatch.chdir(tmp_path)   # where the facade's listeners save
    got = []
    listen(sim, facade, "A", lambda title, msg: got.append(msg), auto_save_file=True)
    opened = len(sim.events("menu_opened"))
    item = facade.chats["A"].deliver_file("张三", "报告.pdf", data=b"%PDF", states=[("not_downloaded", 3.0), ("done", 0)])
    assert sim.wait_for(lambda: len(sim.events("menu_opened")) > opened, 10)     # the first round is on
    assert facade.send_message("D", "while A downloads") is True
    copies = [e for e in sim.events("menu_closed") if e["how"] == "entry"]
    assert got == [] and copies == [] and item.state == "not_downloaded"          # the save goes on
    assert sim.wait_for(lambda: got, 20)
    assert got[0].file_path and open(got[0].file_path, "rb").read() == b"%PDF"
    assert own_texts(facade.chats["D"]) == ["while A downloads"]
    assert facade.chats["A"].sent() == []


def test_the_input_box_cache_keeps_only_pop_outs_that_exist(sim, monkeypatch, stopped_at_the_end):
    # Every reply caches its pop-out's input box, and every read its message list: the watcher's
    # replies go through pop-outs its visits open and close, the listeners' through pop-outs the
    # user closes afterwards.
    from pellix.infra.uia import convo_seek
    from pellix.infra.uia import inbox_watch as iw
    for name in ("send_retries", "send_interval"):
        monkeypatch.delattr(settings, name, raising=False)
    iw._EDIT_CACHE.clear()
    convo_seek._timeline_cache.clear()
    titles = ["C%d" % i for i in range(3)]
    w = attached_facade(sim, (), singles=titles)
    stopped_at_the_end(w)
    replies = []
    w.get_new_message(lambda chat, msgs: replies.append(chat.reply_text("re " + msgs[-1].text)), interval_sec=0.05)
    for n, t in itertools.product(range(2), titles):
        chat = w.chats[t]
        chat.deliver_text(t, "q%d" % n)
        # the reply's own item shows (and moves the chat's row) before the next chat is asked
        assert sim.wait_for(lambda: any(i.own and i.name == "re q%d" % n for i in chat.items()), 10)
    w.stop_new_message_listen()
    assert all(replies) and all(own_texts(w.chats[t]) == ["re q0", "re q1"] for t in titles)
    assert sim.popouts() == [] and len(iw._EDIT_CACHE) == 0 and len(convo_seek._timeline_cache) == 0

    for t in titles:
        window = sim.open_popout(t)
        listener = make_listener(t)
        listener._win = window.root.element()
        assert listener._make_reply_callable()("by hand") is True
        assert iw._EDIT_CACHE.keys() == [window.handle]     # the pop-outs closed before are gone from it
        window.close()


def test_a_pop_out_closed_between_two_download_rounds_gets_no_more_clicks(sim, facade, tmp_path, monkeypatch):
    # Between two rounds the save holds nothing, so a close of the pop-out can come in: the next
    # round is not made, and no right click lands in whatever window is left under the point.
    from popout_scene import WM_RBUTTONDOWN, right_clicks
    monkeypatch.chdir(tmp_path)
    got = []
    listener = listen(sim, facade, "A", lambda title, msg: got.append(msg), auto_save_file=True)
    window, = [p for p in sim.popouts() if p.title == "A"]
    mark = sim.journal.mark()
    facade.chats["A"].deliver_file("张三", "报告.pdf", data=b"%PDF", states=[("not_downloaded", 100000.0)])
    assert sim.wait_for(lambda: any(e["how"] == "escape_posted" for e in sim.events("menu_closed")), 10)
    assert facade.close_chat_window("A") is True
    assert sim.wait_for(lambda: got, 20) and got[0].file_path is None
    assert sim.wait_for(lambda: not listener.is_alive(), 10)
    clicked = {h for h, msg, _ in right_clicks(sim, mark) if msg == WM_RBUTTONDOWN}
    assert clicked == {window.handle}
