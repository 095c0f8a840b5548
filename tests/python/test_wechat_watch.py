"""Session-list watching: the watcher module against the stand-in's unread badges, and the facade's
side of it (get_new_message, its callback, stop_new_message_listen). Real clock, threads."""

import collections
import inspect
import logging
import queue
import threading

import pytest

LOGGER = "pellix.wechat"
FAST = 10   # clock speed of the runs with messages arriving at a rate


@pytest.fixture
def fast_clock(sim):
    sim.clock.speed = FAST


@pytest.fixture
def watchers(sim):
    """Watchers made by a test; each is stopped at its end."""
    made = []
    yield made
    for w in made:
        w.stop_watch()


@pytest.fixture
def facade(sim, watchers, monkeypatch):
    from pellix import wechat

    class Tracked(wechat.WeixinNewMessage):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.made_with = kwargs
            self.sends_announced = []
            watchers.append(self)

        def notify_external_send(self, chat_name, **kwargs):
            self.sends_announced.append(chat_name)
            super().notify_external_send(chat_name, **kwargs)

    monkeypatch.setattr(wechat, "WeixinNewMessage", Tracked)
    w = wechat.Wechat()
    assert w.is_logged_in()
    return w


def batches():
    """A callback that queues (chat title, [(text, mtype)]) per call, and its queue."""
    got = queue.Queue()

    def on_new(chat, msgs):
        got.put((chat, [(m.text, str(m.mtype)) for m in msgs], msgs))

    return on_new, got


def test_a_badge_brings_the_chats_new_messages_oldest_first(sim, facade):
    from pellix.infra.uia.send_gate import SEND_GATE
    on_new, got = batches()
    ann, team = sim.add_chat("Ann"), sim.add_chat("Team", kind="group")
    ann.deliver_text("Ann", "old news")
    sim.open_popout("Ann")                       # read by the user
    sim.close_popout("Ann")
    ann.deliver_text("Ann", "hi")
    ann.deliver_system("10:00")
    ann.deliver_text("Ann", "there")
    assert facade.get_new_message(on_new, interval_sec=0.05) is True
    chat, texts, msgs = got.get(timeout=10)
    assert (chat.title, texts) == ("Ann", [("hi", "text"), ("there", "text")])
    assert [(m.group, m.is_self, m.sender) for m in msgs] == [("Ann", None, None)] * 2
    assert msgs[0].msg_id and msgs[0].msg_id == msgs[0]._key != msgs[1].msg_id
    assert sim.wait_for(lambda: sim.popouts() == [] and ann.unread == 0, 5)   # its own pop-out closed again
    # The watcher opens chats under SEND_GATE: held here, it cannot read Ann between the two
    # messages (the second would arrive in the open pop-out and show no badge).
    with SEND_GATE:
        team.deliver_text("Lee", "meeting")
        ann.deliver_text("Ann", "again")
        ann.deliver_text("Ann", "and again")
    seen = {}
    for _ in range(2):
        c, texts, _ = got.get(timeout=10)
        seen[c.title] = (c, texts)
    # Once the chat was read, everything after what was read counts, however the badge stood.
    assert seen["Team"][1] == [("meeting", "text")] and seen["Ann"][0] is chat
    assert seen["Ann"][1] == [("again", "text"), ("and again", "text")]
    assert chat.reply_text("ok") is True
    assert [s["text"] for s in ann.sent()] == ["ok"]
    watcher = facade._newmsg_watcher
    facade.stop_new_message_listen()
    assert facade._newmsg_watcher is None and not watcher._thread.is_alive()
    ann.deliver_text("Ann", "unwatched")
    assert sim.wait_for(lambda: not got.empty(), 0.5) is False and ann.unread == 1


def test_announced_sends_are_the_callers_own_and_muted_chats_wait_for_include_muted(sim, watchers):
    from pellix.infra.uia.driver import WeChatDriver
    from pellix.infra.uia.newmessage import WeixinNewMessage
    ann, quiet = sim.add_chat("Ann"), sim.add_chat("Quiet")
    quiet.muted = True
    quiet.deliver_text("Q", "shh")
    ann.deliver_text("Ann", "question")
    ann.user_sends(text="my answer")              # the caller's own, announced below
    assert sim.wait_for(lambda: len(ann.transcript()) == 2, 5)
    ann.deliver_text("Ann", "follow-up")
    w = WeixinNewMessage(WeChatDriver())
    watchers.append(w)
    w.notify_external_send("Ann", reply_kind="text", reply_text="my answer")
    on_new, got = batches()
    w.start_watch(on_new, interval_sec=0.05)
    chat, texts, _ = got.get(timeout=10)
    assert (chat.title, texts) == ("Ann", [("question", "text"), ("follow-up", "text")])
    assert got.empty() and quiet.unread == 1
    w.stop_watch()
    w2 = WeixinNewMessage(WeChatDriver(), include_muted=True)
    watchers.append(w2)
    w2.start_watch(on_new, interval_sec=0.05)
    chat, texts, _ = got.get(timeout=10)
    assert (chat.title, texts) == ("Quiet", [("shh", "text")])


def test_the_watcher_callback_forwards_non_empty_batches_and_logs_errors(facade, caplog):
    from pellix import wechat
    calls = []

    def on_new(chat, msgs):
        calls.append((chat, msgs))
        if len(calls) == 1:
            raise KeyError("caller bug")

    handle = wechat._NewMessageHandler(on_new)
    assert str(inspect.signature(handle)) == "(chatwnd, msgs)"
    handle("c", [])
    handle(chatwnd="c", msgs=None)
    assert calls == []
    handle("c", ["m1"])                           # raises inside: logged, not passed on
    handle("c", ["m2"])
    assert calls == [("c", ["m1"]), ("c", ["m2"])]
    rec, = [r for r in caplog.records if r.name == LOGGER]
    assert (rec.levelname, rec.msg, repr(rec.args[0])) == ("ERROR", "[get_new_message] on_new 回调异常：%r",
                                                           "KeyError('caller bug')")
    assert rec.exc_info is not None


def test_a_second_watcher_stops_the_first_and_shutdown_stops_the_kept_one(sim, facade, watchers, caplog):
    assert facade.get_new_message(lambda c, m: None, interval_sec=2.5, include_muted=True) is True
    first = facade._newmsg_watcher
    assert first.made_with["click_delay"] == 2.5 and first._interval == 2.5 and first.include_muted
    assert first.made_with["keep_foreground"] is True
    assert facade.get_new_message(lambda c, m: None) is True
    second = facade._newmsg_watcher
    assert second is not first and not first._thread.is_alive()   # nothing could reach it any more
    sim.add_chat("文件传输助手")
    assert facade.send_message("文件传输助手", "hi") is True
    assert first.sends_announced == [] and second.sends_announced == ["文件传输助手"]
    facade.shutdown()
    assert not second._thread.is_alive() and facade._newmsg_watcher is None

    assert facade.get_new_message(lambda c, m: None) is True
    third = facade._newmsg_watcher

    def refuse():
        raise OSError("cannot stop")

    third.stop_watch = refuse
    caplog.clear()
    facade.stop_new_message_listen()
    assert facade._newmsg_watcher is None
    rec, = [r for r in caplog.records if r.name == LOGGER]
    assert (rec.levelname, rec.msg) == ("ERROR", "[stop_new_message_listen] 停止监听异常: %r")
    caplog.clear()
    facade.stop_new_message_listen()              # nothing kept: nothing happens
    assert [r for r in caplog.records if r.name == LOGGER] == []
    del third.stop_watch


@pytest.mark.parametrize("objects", [1, 2])
def test_concurrent_watcher_starts_leave_only_the_kept_one_running(sim, facade, watchers, objects):
    from pellix import wechat
    facades = [facade] if objects == 1 else [facade, wechat.Wechat()]
    barrier = threading.Barrier(2)

    def start_five(w):
        barrier.wait()
        for _ in range(5):
            assert w.get_new_message(lambda c, m: None, interval_sec=0.05) is True

    threads = [threading.Thread(target=start_five, args=(facades[k % objects],)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    owner, = [w for w in facades if w._newmsg_watcher is not None]
    kept = owner._newmsg_watcher
    assert len(watchers) == 10
    assert [w for w in watchers if w._thread.is_alive()] == [kept]
    for w in facades:
        if w is not owner:
            w.stop_new_message_listen()           # another object's watcher: nothing of it is touched
            assert kept._thread.is_alive()
    owner.stop_new_message_listen()
    assert not any(w._thread.is_alive() for w in watchers)


def test_an_error_of_start_watch_reaches_the_caller_and_keeps_the_earlier_watcher(facade, monkeypatch):
    from pellix.infra.uia.newmessage import WeixinNewMessage
    assert facade.get_new_message(lambda c, m: None) is True
    kept = facade._newmsg_watcher

    def refusing(self, callback, interval_sec=1.0):
        raise ValueError("refused")

    monkeypatch.setattr(WeixinNewMessage, "start_watch", refusing)
    with pytest.raises(ValueError):
        facade.get_new_message(lambda c, m: None)
    assert facade._newmsg_watcher is kept


class _Node:
    """A session row or badge as the watcher reads them."""

    def __init__(self, automation_id="", class_name="", name="", children=()):
        self.AutomationId, self.ClassName, self.Name = automation_id, class_name, name
        self._children = list(children)

    def GetChildren(self):
        return self._children


def test_badges_give_counts_and_a_count_int_cannot_read_still_marks_the_chat_unread():
    from pellix.infra.uia.newmessage import BADGE_CLASS, WeixinNewMessage

    def row(title, badge):
        return _Node("session_item_" + title, children=[_Node(class_name=BADGE_CLASS, name=badge)])

    class SessionList:
        def get_session_list(self):
            return _Node(children=[row("A", "3"), row("B", "99+"), row("C", "²"), row("D", "①"),
                                   row("E", "new"), row("F", ""), _Node("other", children=[])])

    w = WeixinNewMessage(SessionList())
    assert [(u.title, u.count) for u in w._unread_rows()] == [("A", 3), ("B", 99), ("C", None), ("D", None)]
    w.include_muted = True
    assert ("F", None) in [(u.title, u.count) for u in w._unread_rows()]


def test_a_watcher_started_while_the_stop_runs_stays_kept(facade):
    assert facade.get_new_message(lambda c, m: None) is True
    stopping = facade._newmsg_watcher
    started_meanwhile = []
    real_stop = stopping.stop_watch

    def stop_while_another_starts():
        real_stop()
        assert facade.get_new_message(lambda c, m: None) is True   # as another thread could
        started_meanwhile.append(facade._newmsg_watcher)

    stopping.stop_watch = stop_while_another_starts
    facade.stop_new_message_listen()
    del stopping.stop_watch                       # the fixture's stop starts nothing
    newer, = started_meanwhile
    assert newer is not stopping and facade._newmsg_watcher is newer
    facade.stop_new_message_listen()
    assert facade._newmsg_watcher is None and not newer._thread.is_alive()


@pytest.mark.parametrize("how", ["stop", "replace"])
def test_what_a_visit_read_reaches_a_callback_when_the_watcher_stops_or_is_replaced_during_it(sim, facade, how):
    from pellix.infra.uia.driver import WeChatDriver
    ann = sim.add_chat("Ann")
    opened, go_on = threading.Event(), threading.Event()

    class HeldVisit(WeChatDriver):
        """The visit holds on once the chat's pop-out is open (its badge gone)."""

        def _popout_come(self, title, open_before, wait_sec):
            found = super()._popout_come(title, open_before, wait_sec)
            if found and not opened.is_set():
                opened.set()
                go_on.wait(10)
            return found

    facade._driver = HeldVisit()
    reported = queue.Queue()

    def on_new(chat, msgs):
        reported.put((chat.title, [m.text for m in msgs]))

    ann.deliver_text("Ann", "important")
    assert facade.get_new_message(on_new, interval_sec=0.05) is True
    first = facade._newmsg_watcher
    assert opened.wait(10) and ann.unread == 0
    # the visit goes on once the watcher has been told to stop
    threading.Thread(target=lambda: sim.wait_for(first._stop.is_set, 10) and go_on.set()).start()
    if how == "stop":
        facade.stop_new_message_listen()
        assert not first._thread.is_alive()
    else:
        assert facade.get_new_message(on_new, interval_sec=0.05) is True
    assert reported.get(timeout=10) == ("Ann", ["important"])
    assert sim.wait_for(lambda: not reported.empty(), 0.5) is False
    assert sim.popouts() == [] and ann.unread == 0


@pytest.mark.parametrize("every, again", [(1.2, None), (0.4, None), (1.2, "replace"), (1.2, "restart")],
                         ids=["3 a second", "10 a second", "3 a second, replaced while they arrive",
                              "3 a second, stopped and started again while they arrive"])
def test_messages_arriving_at_a_rate_are_each_reported_once_under_their_own_chat(sim, fast_clock, facade, every,
                                                                                 again):
    titles = ("A", "B", "C", "D")
    chats = {t: sim.add_chat(t) for t in titles}
    counts = collections.Counter()
    lock = threading.Lock()

    def on_new(chat, msgs):
        with lock:
            counts.update((chat.title, m.text) for m in msgs)

    # each chat read once first: a first visit knows only the badge
    for t in titles:
        chats[t].deliver_text(t, t + " 0")
    assert facade.get_new_message(on_new, interval_sec=0.05) is True
    assert sim.wait_for(lambda: len(counts) == len(titles), 10 * FAST)
    per_chat = 25                 # each chat a message every `every` seconds, the four in turn
    for i, t in enumerate(titles):
        chats[t].deliver_texts(t, ["%s %d" % (t, n) for n in range(1, per_chat + 1)], every=every,
                               after=every * i / len(titles))
    expected = {(t, "%s %d" % (t, n)) for t in titles for n in range(per_chat + 1)}
    traffic_end = sim.clock.now() + every * per_chat
    while again and sim.clock.now() < traffic_end:
        sim.wait_for(lambda: False, 0.3 * FAST)
        if again == "restart":
            facade.stop_new_message_listen()
        assert facade.get_new_message(on_new, interval_sec=0.05) is True
    sim.wait_for(lambda: len(counts) >= len(expected), 30 * FAST)
    assert set(counts) == expected and set(counts.values()) == {1}
    assert sim.wait_for(lambda: len(counts) > len(expected) or max(counts.values()) > 1, 1 * FAST) is False
    assert sim.popouts() == []


REPLACED_BY_ANOTHER = ("[get_new_message] 新的监听替换了另一个 Wechat 对象正在运行的监听：那个对象的监听停止，"
                       "它的 on_new 不再收到消息；新监听接着它读过的继续")


@pytest.mark.parametrize("then", [None, "stop", "shutdown"],
                         ids=["both kept", "the first object stops its watching", "the first object shuts down"])
def test_two_objects_watchers_deliver_every_message_once(sim, fast_clock, facade, caplog, then):
    """Two Wechat objects of one process (two modules of a bot) each watch the one client: the
    second's watcher replaces the first's, with a warning, and goes on from what it read; the first
    object's stop or shutdown then stops nothing of the second's."""
    from pellix import wechat
    titles = ("A", "B", "C")
    chats = {t: sim.add_chat(t) for t in titles}
    counts = collections.Counter()   # (callback, chat, text)
    lock = threading.Lock()

    def collecting(name):
        def on_new(chat, msgs):
            with lock:
                counts.update((name, chat.title, m.text) for m in msgs)

        return on_new

    for t in titles:
        chats[t].deliver_text(t, t + " 0")   # each chat read once first: a first visit knows only the badge
    assert facade.get_new_message(collecting("first"), interval_sec=0.05) is True
    assert sim.wait_for(lambda: len(counts) == len(titles), 10 * FAST)
    per_chat = 15
    for i, t in enumerate(titles):
        chats[t].deliver_texts(t, ["%s %d" % (t, n) for n in range(1, per_chat + 1)], every=1.2,
                               after=1.2 * i / len(titles))
    sim.wait_for(lambda: False, 0.3 * FAST)      # a few arrive while the first object watches
    other = wechat.Wechat()
    caplog.clear()
    assert other.get_new_message(collecting("second"), interval_sec=0.05) is True
    with lock:
        first_got = {k: n for k, n in counts.items() if k[0] == "first"}
    replaced = [r for r in caplog.records if r.name == LOGGER and r.msg == REPLACED_BY_ANOTHER]
    assert [r.levelname for r in replaced] == ["WARNING"]
    kept = other._newmsg_watcher
    assert facade._newmsg_watcher is None and kept._thread.is_alive()
    if then == "stop":
        facade.stop_new_message_listen()
    elif then == "shutdown":
        facade.shutdown()
    assert kept._thread.is_alive() and other._newmsg_watcher is kept
    expected = {(t, "%s %d" % (t, n)) for t in titles for n in range(per_chat + 1)}

    def delivered():   # (chat, text) -> how often, to either callback
        by_message = collections.Counter()
        with lock:
            for (_, title, text), n in counts.items():
                by_message[title, text] += n
        return by_message

    sim.wait_for(lambda: len(delivered()) >= len(expected), 30 * FAST)
    assert set(delivered()) == expected and set(delivered().values()) == {1}
    assert sim.wait_for(lambda: len(delivered()) > len(expected) or max(delivered().values()) > 1, 1 * FAST) is False
    with lock:
        assert {k: n for k, n in counts.items() if k[0] == "first"} == first_got   # nothing after the replacement
    assert sim.popouts() == []


def test_a_watcher_started_after_a_stop_goes_on_from_what_the_stopped_one_read(sim, facade, monkeypatch):
    """The second message comes as the new watcher's first visit opens the chat (no badge for it):
    the chat read before is no chat never read, and both come."""
    from pellix.infra.uia import convo_seek
    ann = sim.add_chat("Ann")
    on_new, got = batches()
    ann.deliver_text("Ann", "first")
    assert facade.get_new_message(on_new, interval_sec=0.05) is True
    assert got.get(timeout=10)[1] == [("first", "text")]
    facade.stop_new_message_listen()
    ann.deliver_text("Ann", "while stopped")
    listed = convo_seek.read_message_items
    arrivals = ["as it opens"]

    def arrival_then_listed(win):
        if arrivals:
            ann.deliver_text("Ann", arrivals.pop())
        return listed(win)

    monkeypatch.setattr(convo_seek, "read_message_items", arrival_then_listed)
    assert facade.get_new_message(on_new, interval_sec=0.05) is True
    texts = []
    while sim.wait_for(lambda: not got.empty(), 2):
        texts += [t for t, _ in got.get()[1]]
    assert texts == ["while stopped", "as it opens"]


@pytest.mark.parametrize("when", ["another runs", "before the next starts"])
def test_what_a_stopped_watchers_chat_handle_reads_reaches_the_watcher_that_follows(sim, facade, when):
    """A reply through a chat handle of a watcher since stopped reads the chat first: what it reads
    reaches the callback of the watcher that runs, or of the next one started."""
    from watcher_scene import waiting_at
    ann = sim.add_chat("Ann")
    on_new, got = batches()
    ann.deliver_text("Ann", "first")
    assert facade.get_new_message(on_new, interval_sec=0.05) is True
    chat, texts, _ = got.get(timeout=10)
    facade.stop_new_message_listen()
    if when == "another runs":
        assert facade.get_new_message(on_new, interval_sec=30) is True   # asleep after its first pass
        assert sim.wait_for(lambda: waiting_at(facade._newmsg_watcher, ".wait("), 10)
    ann.deliver_text("Ann", "before the reply")
    assert chat.reply_text("noted") is True
    if when == "before the next starts":
        assert facade.get_new_message(on_new, interval_sec=30) is True
    later, texts, _ = got.get(timeout=10)
    assert (later.title, texts) == ("Ann", [("before the reply", "text")])
    assert sim.wait_for(lambda: not got.empty(), 0.5) is False
    assert [s["text"] for s in ann.sent()] == ["noted"]


def test_the_watcher_keeps_its_turn_at_the_gate_beside_busy_senders_and_a_stop_ends_its_wait(sim, fast_clock,
                                                                                              facade):
    import sys
    from listener_scene import patient
    from pellix.infra.uia.send_gate import SEND_GATE
    watched = sim.add_chat("W")                   # no pop-out: read through the watcher's visits
    senders = ["S%d" % i for i in range(3)]
    for t in senders:
        sim.add_chat(t)
    arrived, delivered, send_times = {}, {}, []
    lock = threading.Lock()

    def on_new(chat, msgs):
        with lock:
            delivered.update((m.text, sim.clock.now()) for m in msgs if chat.title == "W")

    assert facade.get_new_message(on_new, interval_sec=0.2) is True
    watched.deliver_text("W", "read first")       # a first visit knows only the badge
    assert sim.wait_for(lambda: "read first" in delivered, patient(sim, 10))
    delivered.clear()
    watcher = facade._newmsg_watcher
    stop = threading.Event()

    def send_loop(title):
        while not stop.is_set():
            start = sim.clock.now()
            facade.send_message(title, "busy")
            with lock:
                send_times.append(sim.clock.now() - start)

    threads = [threading.Thread(target=send_loop, args=(t,), daemon=True) for t in senders]
    for t in threads:
        t.start()
    try:
        assert sim.wait_for(lambda: len(send_times) >= 3, patient(sim, 10))
        for k in range(6):
            sim.wait_for(lambda: False, 1.0)
            arrived["m%d" % k] = sim.clock.now()
            watched.deliver_text("W", "m%d" % k)
        assert sim.wait_for(lambda: len(delivered) == len(arrived), patient(sim, 20)), sorted(delivered)
        assert set(delivered) == set(arrived)
        # A visit waits for the sends queued ahead of it (one per sender) and the watcher's pause;
        # given the time of several such rounds, it never waits for the senders to stop.
        bound = 4 * (3 * max(send_times) + 0.2 * sim.clock.speed)
        assert max(delivered[m] - arrived[m] for m in arrived) <= bound
        # Stopped while it waits for the gate, held here with the senders queued: the wait gives way.
        with SEND_GATE:
            watched.deliver_text("W", "unread at the stop")
            frames = sys._current_frames
            assert sim.wait_for(lambda: frames()[watcher._thread.ident].f_code.co_name == "_take_gate",
                                patient(sim, 10))
            facade.stop_new_message_listen()
            assert not watcher._thread.is_alive()
    finally:
        stop.set()
        for t in threads:
            t.join(30)
