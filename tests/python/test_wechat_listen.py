"""The facade's listeners: single listeners (add_listen_chat), batch listening (add_listens,
start_listen, polling), stop_listen and shutdown, against the stand-in with the real clock."""

import inspect
import logging
import os
import queue
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from listener_scene import attached_facade, listen_in_batch
from test_interpreter_exit import run_script

LOGGER = "pellix.wechat"


def facade_lines(caplog):
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER]


@pytest.fixture
def facade(sim):
    """A facade on the stand-in with the group chats A and B open in pop-outs and C only listed."""
    w = attached_facade(sim, ("A", "B"), listed=("C",))
    yield w
    w.stop_listen(timeout=5)


def noop(title, msg):
    pass


def test_single_listeners_are_kept_by_stripped_title_and_replaced_in_place(sim, facade, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    mark = sim.journal.mark()
    assert facade.add_listen_chat("  ", noop) is False
    assert [level for level, *_ in facade_lines(caplog)] == ["WARNING"] and sim.journal(since=mark) == []
    assert facade.add_listen_chat(" A ", noop, interval_sec=0) is True
    assert facade.add_listen_chat("C", noop, file_ready_tries=3) is True
    first = facade._single_listeners["A"]
    assert (first.title, first.poll, first.need_nickname, first._driver) == ("A", 0.15, False, facade._driver)
    assert facade._single_listeners["C"]._file_ready_tries == 3
    assert sorted(p.title for p in sim.popouts()) == ["A", "B", "C"]     # C opened through the search
    assert sim.wait_for(lambda: first._win is not None, 5)
    assert facade.add_listen_chat("A", noop) is True
    second = facade._single_listeners["A"]
    assert list(facade._single_listeners) == ["A", "C"] and second is not first
    assert first._stop_evt.is_set() and second.poll == 0.18
    first.join(5)
    assert not first.is_alive() and second.is_alive()

    sim.add_chat("D")
    sim.knobs.popout_refuse = True
    assert facade.add_listen_chat("D", noop) is False
    assert facade_lines(caplog)[-1] == ("ERROR", "[add_listen_chat] 无法打开/激活窗口：%r", ("D",))
    sim.knobs.popout_refuse = False
    facade.stop_listen("C")
    assert list(facade._single_listeners) == ["A"]
    assert facade.stop_listen(0) is None            # a title that is no text, not "every listener"
    assert facade_lines(caplog)[-1][0] == "ERROR"
    assert list(facade._single_listeners) == ["A"] and second.is_alive()


def test_start_listen_leaves_ended_listeners_alone_with_a_line_and_starts_the_others(sim, facade, caplog):
    """A single listener and a batch one whose windows the user closed, and a chat added to the
    batch afterwards: start_listen starts the new one, raises nothing, and says so of the others."""
    caplog.set_level(logging.WARNING)
    assert facade.add_listen_chat("A", noop)
    manager = listen_in_batch(sim, facade, ["B"], need_nickname=False)
    ended = [facade._single_listeners["A"], manager._listeners["B"]]
    for title, listener in zip("AB", ended):
        sim.close_popout(title)                    # the user closes the window: the thread ends
        listener.join(10)
    before = facade.chats["C"].deliver_text("李四", "before")
    facade.add_listens(["C"], need_nickname=False)
    caplog.clear()
    facade.start_listen()
    assert sim.wait_for(lambda: manager._listeners["C"]._last_key == before.key, 10)
    facade.chats["C"].deliver_text("张三", "c1")
    assert sim.wait_for(lambda: [m.text for m in facade.get_listen_message().get("C", [])] == ["c1"], 10)
    assert not any(listener.is_alive() for listener in ended)
    lines = [(r.msg, r.args) for r in caplog.records if r.levelno >= logging.WARNING]
    assert lines == [("[start_listen] 会话 %r 的监听已结束，不再启动（可再次 add_listen_chat）", ("A",)),
                     ("[%s] 批量监听已结束，不再启动", ("B",))]


# start_listen starts add_listens' chats: with none added it says so (add_listen_chat's listeners run
# from their adding), and gives what it always gives.
@pytest.mark.parametrize("added, said", [((), True), (("single",), True), (("batch",), False),
                                         (("single", "batch"), False)])
def test_start_listen_with_no_batch_listener_added_says_so(sim, facade, caplog, added, said):
    if "single" in added:
        assert facade.add_listen_chat("A", noop)
    if "batch" in added:
        facade.add_listens(["B"], need_nickname=False)
    caplog.clear()
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert facade.start_listen() is None
    assert [(level, t) for level, t, _ in facade_lines(caplog)] == (
        [("WARNING", "[start_listen] 没有用 add_listens 添加的会话，没有批量监听可启动（add_listen_chat 的监听在添加时就已启动）")]
        if said else [])
    assert facade._multi_manager is None or facade._multi_manager.alive() == {"B": True}


@pytest.mark.parametrize("titles, opened", [
    ("A", ["A"]), (["A", " B ", "A"], ["A", "B"]), ([], None), (None, None), ("", []), (["", "  "], []),
    (["C", "Nobody"], ["C"]),
])
def test_add_listens_opens_the_chats_and_starts_nothing(sim, facade, caplog, titles, opened):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert facade.add_listens(titles, poll_sec=0.2, file_ready_tries=3) is None
    manager = facade._multi_manager
    warnings = [(t, a) for level, t, a in facade_lines(caplog) if level == "WARNING"]
    if opened is None:
        assert manager is None and [t % a for t, a in warnings] == [f"[add_listens] 参数 titles 里没有会话标题（{titles!r}），未添加监听"]
        return
    blanks = [("[add_listens] 参数 titles 里有空的会话标题，跳过：%r", (t,)) for t in ([titles] if titles == "" else titles)
              if not t.strip()]
    if not opened:
        assert manager is None and warnings == blanks + [("[add_listens] 没有任何会话成功打开，未添加监听。", ())]
        return
    assert list(manager._listeners) == opened and manager.alive() == {t: False for t in opened}
    assert set(opened) <= {p.title for p in sim.popouts()}
    listener = manager._listeners[opened[0]]
    assert (listener.poll, listener._file_ready_tries, listener.need_nickname) == (0.2, 3, True)
    skipped = [a[0] for t, a in warnings if t == "[add_listens] 跳过未能成功打开的会话：%r"]
    assert skipped == (["Nobody"] if "Nobody" in titles else [])


def test_batch_listening_starts_once_and_does_not_restart_after_a_full_stop(sim, facade):
    facade.add_listens(["A"])
    manager = facade._multi_manager
    facade.add_listens(["A", "B"], need_nickname=False)
    assert facade._multi_manager is manager and manager._listeners["A"].need_nickname is True
    assert facade.get_listen_messages() == {} and facade.get_listen_message() == {}
    facade.start_listen()
    assert manager.alive() == {"A": True, "B": True}
    facade.stop_listen("A")                            # a single-listener title only: batch untouched
    assert manager.alive() == {"A": True, "B": True}
    facade.stop_listen("", timeout=5)
    assert manager.alive() == {"A": False, "B": False} and facade._multi_manager is manager
    facade.start_listen()                              # ended ones are not started again
    assert manager.alive() == {"A": False, "B": False}


def test_shutdown_stops_everything_and_is_harmless_twice(sim, facade):
    facade.add_listen_chat("A", noop)
    facade.add_listens("B")
    facade.start_listen()
    single, batch = facade._single_listeners["A"], facade._multi_manager._listeners["B"]
    driver = facade._driver
    facade.shutdown()
    facade.shutdown()
    assert not single.is_alive() and not batch.is_alive()
    assert facade._single_listeners == {} and facade._driver is driver


def test_shutdown_without_a_driver_creates_none_and_a_failing_driver_shutdown_is_swallowed(sim, caplog):
    from pellix import wechat
    sim.reset(scene="stopped")
    w = wechat.Wechat()
    w.shutdown()
    assert w._driver is None

    class Broken:
        def shutdown(self):
            raise OSError("already gone")

    w._driver = driver = Broken()
    caplog.set_level(logging.DEBUG)
    w.shutdown()
    assert w._driver is driver and [r for r in caplog.records if r.name == LOGGER] == []


class Recorded:
    """A stand-in listener or batch manager that writes each call into a shared log."""

    def __init__(self, name, log, alive=True, ident=None):
        self.name, self.log, self.alive, self.ident = name, log, alive, ident

    def is_alive(self):
        return self.alive

    def start(self):
        self.log.append(("start", self.name))

    def stop(self):
        self.log.append(("stop", self.name))

    def join(self, timeout=None):
        self.log.append(("join", self.name, timeout))

    def start_all(self):
        self.log.append(("start_all",))

    def stop_all(self, *, join, timeout):
        self.log.append(("stop_all", join, timeout))


@pytest.mark.parametrize("args, kwargs, calls, left", [
    ((), {}, [("stop", "A"), ("stop", "B"), ("join", "A", 1.5), ("join", "B", 1.5), ("stop_all", True, 1.5)], []),
    (("",), {"join": False, "timeout": 3}, [("stop", "A"), ("stop", "B"), ("stop_all", False, 3)], []),
    ((" A ",), {"timeout": 2}, [("stop", "A"), ("join", "A", 2)], ["B"]),
    (("A",), {"join": False}, [("stop", "A")], ["B"]),
    (("Z",), {}, [], ["A", "B"]),
    (("  ",), {}, [], ["A", "B"]),                  # blanks are a title, not "every listener"
])
def test_stop_listen_stops_before_it_waits_and_keeps_the_manager(sim, args, kwargs, calls, left):
    from pellix import wechat
    log = []
    w = wechat.Wechat()
    manager = Recorded("manager", log)
    w._single_listeners = {"A": Recorded("A", log), "B": Recorded("B", log)}
    w._multi_manager = manager
    w.stop_listen(*args, **kwargs)
    assert log == calls and list(w._single_listeners) == left and w._multi_manager is manager


@pytest.mark.parametrize("alive, calls", [(True, [("stop", "A")]), (False, [])])
def test_a_new_listener_of_a_title_asks_a_running_one_to_stop_without_waiting(sim, facade, alive, calls):
    log = []
    old = Recorded("A", log, alive=alive)
    facade._single_listeners = {"A": old, "B": Recorded("B", log)}
    assert facade.add_listen_chat("A", noop) is True
    assert log == calls and list(facade._single_listeners) == ["A", "B"]
    assert facade._single_listeners["A"] is not old and facade._single_listeners["A"].is_alive()
    facade._single_listeners = {"A": facade._single_listeners["A"]}


def test_start_listen_starts_listeners_that_never_ran_with_a_pause_and_passes_over_ended_ones(sim, caplog):
    from pellix import wechat
    sim.clock.use_virtual()
    log = []
    w = wechat.Wechat()
    w._single_listeners = {"A": Recorded("A", log, alive=False), "B": Recorded("B", log),
                           "C": Recorded("C", log, alive=False, ident=7), "D": Recorded("D", log, alive=False)}
    w._multi_manager = Recorded("manager", log)
    before = sim.clock.now()
    w.start_listen()
    assert log == [("start", "A"), ("start", "D"), ("start_all",)]
    assert sim.clock.now() - before == pytest.approx(0.2)
    assert [(r.msg, r.args) for r in caplog.records if r.name == LOGGER] == [
        ("[start_listen] 会话 %r 的监听已结束，不再启动（可再次 add_listen_chat）", ("C",))]


EXIT_WITH_LIVE_LISTENERS = textwrap.dedent("""
    from pellix import _sim as sim
    from pellix import wechat
    sim.reset()
    for t in ("A", "B", "C"):
        sim.add_chat(t, kind="group")
    w = wechat.Wechat()
    assert w.add_listen_chat("A", lambda t, m, reply: reply("seen", "text"))
    w.add_listens(["B", "C"])
    w.start_listen()
    assert w.get_new_message(lambda c, m: None, interval_sec=0.05)
    print("listening")
""")


def test_process_exit_with_live_listener_threads_is_clean():
    runs = 8
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda _: run_script(EXIT_WITH_LIVE_LISTENERS), range(runs)))
    bad = [(r.returncode, r.stderr[-300:]) for r in results
           if r.returncode != 0 or r.stdout != "listening\n" or "Fatal" in r.stderr or "terminate" in r.stderr]
    assert bad == []


def started(sim, listener, item):
    """Waits until the listener has bound its window and taken `item` as its starting point."""
    assert sim.wait_for(lambda: listener._last_key == item.key, 10)


def test_batch_messages_are_polled_per_chat_handle_and_replies_are_not_echoed(sim, facade):
    a, b = facade.chats["A"], facade.chats["B"]
    manager = listen_in_batch(sim, facade, ("A", "B"), need_nickname=False)
    for chat, text in ((a, "a1"), (b, "b1"), (a, "a2")):
        chat.deliver_text("张三", text)
        assert sim.wait_for(lambda: text in [m.text for ms in facade.get_listen_messages(clear=False).values()
                                             for m in ms], 10)
    polled = facade.get_listen_messages()
    assert [(repr(h), [m.text for m in ms]) for h, ms in polled.items()] == [
        ("ChatWnd(title='A')", ["a1", "a2"]), ("ChatWnd(title='B')", ["b1"])]
    assert all(m.group == "A" and m.msg_id for m in polled[manager.get_chat_wnd("A")])
    assert facade.get_listen_messages() == {}
    handle = manager.get_chat_wnd("A")
    assert handle.reply("收到") is True
    assert a.sent()[-1] == {"kind": "text", "text": "收到", "files": [], "via": "popout"}
    a.deliver_text("张三", "after the reply")
    assert sim.wait_for(lambda: facade.get_listen_message(clear=False).get("A"), 10)
    assert [m.text for m in facade.get_listen_message()["A"]] == ["after the reply"]   # the echo was not


@pytest.mark.parametrize("open_before", [("Joanna", "Ann (2)"), ("Ann (2)", "Joanna")])
def test_a_listener_never_hears_the_chats_whose_names_contain_its_title(sim, open_before):
    from pellix import wechat
    chats = {title: sim.add_chat(title) for title in ("Joanna", "Ann (2)", "Ann")}
    for title in open_before:
        sim.open_popout(title)
    old = chats["Ann"].deliver_text("张三", "before")
    w = wechat.Wechat()
    got = queue.Queue()
    try:
        assert w.add_listen_chat("Ann", lambda title, msg: got.put((title, msg.text)))
        listener = w._single_listeners["Ann"]
        assert sim.wait_for(lambda: listener._win is not None, 5) and listener._win.Name == "Ann"
        started(sim, listener, old)
        for title in ("Joanna", "Ann (2)", "Ann"):
            chats[title].deliver_text("张三", "to " + title)
        assert got.get(timeout=10) == ("Ann", "to Ann")
        assert got.empty()
    finally:
        w.stop_listen(timeout=5)


# "Dev Ops" is open and Dev's own pop-out is refused or slow to come: only Dev's own window is
# ever bound, so nothing of Dev Ops is heard under Dev and none of Dev's messages is lost.
@pytest.mark.parametrize("popout", ["refused", "slow"])
def test_add_listen_chat_waits_for_the_chats_own_window(sim, caplog, popout):
    from pellix import wechat
    sim.clock.speed = 10
    chats = {title: sim.add_chat(title) for title in ("Dev Ops", "Dev")}
    sim.open_popout("Dev Ops")
    if popout == "refused":
        sim.knobs.popout_refuse = True
    else:
        sim.knobs.popout_delay = 0.3                  # later than the opening's own confirmation
    old = chats["Dev"].deliver_text("张三", "before")
    w = wechat.Wechat()
    got = queue.Queue()
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    try:
        listening = w.add_listen_chat("Dev", lambda title, msg: got.put((title, msg.text)))
        assert listening is (popout == "slow")
        if popout == "refused":
            assert "Dev" not in w._single_listeners
            assert facade_lines(caplog)[-1] == (
                "ERROR", "[add_listen_chat] 会话 %r 自己的子窗口没有出现（名字只包含它的是别的会话），不监听", ("Dev",))
            return
        listener = w._single_listeners["Dev"]
        assert sim.wait_for(lambda: listener._win is not None, 5) and listener._win.Name == "Dev"
        started(sim, listener, old)
        for title in ("Dev Ops", "Dev"):
            chats[title].deliver_text("张三", "to " + title)
        assert got.get(timeout=10) == ("Dev", "to Dev")
        assert got.empty()
    finally:
        w.stop_listen(timeout=5)


def test_a_listener_never_binds_a_window_that_only_contains_its_title(sim, fast_clock, caplog):
    from pellix import wechat
    for title in ("Dev Ops", "Dev"):
        sim.add_chat(title)
    sim.open_popout("Dev Ops")
    sim.knobs.popout_refuse = True
    w = wechat.Wechat()
    try:
        w.add_listens(["Dev"], need_nickname=False)       # the opening confirms "Dev Ops" for Dev
        listener = w._multi_manager._listeners["Dev"]
        w.start_listen()
        listener.join(5)
        assert not listener.is_alive() and listener._win is None
        ended = [str(r.args[1]) for r in caplog.records if r.msg == "[%s] 未能绑定聊天子窗口，监听结束：%s"]
        assert ended == ["未找到已打开的子窗口：'Dev'（Class=mmui::ChatSingleWindow）。请先手动弹出该聊天子窗。"]
    finally:
        w.stop_listen(timeout=5)


def test_a_single_listener_hands_a_three_parameter_callback_its_reply_function(sim, facade):
    got = queue.Queue()

    def cb3(title, msg, reply):
        got.put((title, msg.text, reply))
        reply("pong", "text")

    a = facade.chats["A"]
    old = a.deliver_text("张三", "before")
    assert facade.add_listen_chat("A", cb3)
    started(sim, facade._single_listeners["A"], old)
    a.deliver_text("张三", "ping")
    title, text, reply = got.get(timeout=10)
    assert (title, text, str(inspect.signature(reply))) == ("A", "ping", "(content, mode='text')")
    assert sim.wait_for(lambda: [s["text"] for s in a.sent()] == ["pong"], 10)
    a.deliver_text("张三", "next")
    assert got.get(timeout=10)[1] == "next" and got.empty()      # the echo "pong" never came back


def test_a_send_from_a_listener_callback_while_another_thread_sends_never_deadlocks(sim, facade):
    results = queue.Queue()
    stop = threading.Event()

    def on_new(title, msg):
        results.put(facade.send_message("B", "from the callback"))

    def other_sender():
        while not stop.is_set():
            facade.send_message("C", "from another thread")

    a = facade.chats["A"]
    old = a.deliver_text("张三", "before")
    assert facade.add_listen_chat("A", on_new)
    started(sim, facade._single_listeners["A"], old)
    other = threading.Thread(target=other_sender, daemon=True)
    other.start()
    try:
        a.deliver_text("张三", "please answer")
        assert results.get(timeout=30) is True
    finally:
        stop.set()
        other.join(30)
    assert not other.is_alive()
    assert "from the callback" in [s["text"] for s in facade.chats["B"].sent()]


def test_stop_listen_from_inside_a_callback_stops_its_own_thread_without_waiting_for_it(sim, facade):
    got = queue.Queue()

    def on_new(title, msg):
        try:
            facade.stop_listen()
        except BaseException as e:
            got.put(e)
        else:
            got.put(None)

    a = facade.chats["A"]
    old = a.deliver_text("张三", "before")
    assert facade.add_listen_chat("A", on_new) and facade.add_listen_chat("B", noop)
    listener, other = facade._single_listeners["A"], facade._single_listeners["B"]
    started(sim, listener, old)
    a.deliver_text("张三", "stop, please")
    assert got.get(timeout=10) is None
    # Asked to stop, both end on their own: its own once the callback has returned.
    assert facade._single_listeners == {}
    for thread in (listener, other):
        thread.join(10)
        assert not thread.is_alive()


# Two callbacks stop, at the same moment, what the other one's thread runs (a bot that stops
# listening when told so in any chat): each asks and returns, neither waits for the other's thread.
@pytest.mark.parametrize("stops", [
    {"A": lambda w: w.stop_listen(timeout=None), "B": lambda w: w.stop_listen(timeout=None)},
    {"A": lambda w: w.stop_new_message_listen(), "watcher": lambda w: w.stop_listen(timeout=None)},
], ids=["two-listeners", "a-listener-and-the-watcher"])
def test_stops_from_two_callbacks_at_once_ask_and_return(sim, facade, stops):
    together = threading.Barrier(2)
    returned = queue.Queue()

    def stopping(reader):
        def callback(*_):
            together.wait(10)
            stops[reader](facade)
            returned.put(reader)
        return callback

    titles = [reader for reader in stops if reader != "watcher"]
    for title in titles:
        listen_one(sim, facade, title, stopping(title))
    watcher = None
    if "watcher" in stops:
        assert facade.get_new_message(stopping("watcher"), interval_sec=0.05)
        watcher = facade._newmsg_watcher
        facade.chats["C"].deliver_text("张三", "stop")
    for title in titles:
        facade.chats[title].deliver_text("张三", "stop")
    assert {returned.get(timeout=5), returned.get(timeout=5)} == set(stops)
    # and every thread they asked to stop ends on its own
    assert sim.wait_for(lambda: listener_threads() == [], 10)
    if watcher is not None:
        watcher._thread.join(10)
        assert not watcher._thread.is_alive()


def listen_one(sim, facade, title, on_new):
    old = facade.chats[title].deliver_text("李四", "before")
    assert facade.add_listen_chat(title, on_new)
    started(sim, facade._single_listeners[title], old)


def listener_threads(title=None):
    prefix = "qy-listener-" + (title or "")
    return [t for t in threading.enumerate() if t.name.startswith(prefix) and t.is_alive()]


def collect(sim, got, texts, poll=lambda: None, timeout=10):
    """Waits until every text of `texts` was delivered, then for some more passes of the
    listeners, so that a second delivery would have been seen."""
    def seen():
        poll()
        return all(t in [m for *_, m in got] for t in texts)

    assert sim.wait_for(seen, timeout)
    done = sim.journal.mark()
    assert sim.wait_for(lambda: len(sim.journal(iface="clock", op="sleep", since=done)) >= 30, timeout)
    poll()


@pytest.mark.parametrize("way", ["add_listen_chat", "start_listen"])
def test_a_message_right_after_the_start_returned_arrives_once(sim, facade, way):
    got = []
    a = facade.chats["A"]
    a.deliver_text("张三", "before")
    poll = lambda: None
    if way == "add_listen_chat":
        assert facade.add_listen_chat("A", lambda t, m: got.append((t, m.text)), interval_sec=0.05)
    else:
        facade.add_listens(["A"], need_nickname=False, poll_sec=0.05)
        facade.start_listen()
        poll = lambda: got.extend(("A", m.text) for m in facade.get_listen_message().get("A", []))
    a.deliver_text("张三", "right after")
    collect(sim, got, ["right after"], poll)
    assert got == [("A", "right after")]


def test_a_replacing_listener_goes_on_where_the_replaced_one_stopped(sim, facade):
    got = []
    a = facade.chats["A"]
    old = a.deliver_text("张三", "before")
    assert facade.add_listen_chat("A", lambda t, m: got.append(("first", m.text)), interval_sec=1.0)
    first = facade._single_listeners["A"]
    started(sim, first, old)
    mark = sim.journal.mark()
    assert sim.wait_for(lambda: sim.journal(iface="clock", op="sleep", since=mark), 5)   # asleep after a pass
    a.deliver_text("张三", "while it slept")
    assert facade.add_listen_chat("A", lambda t, m: got.append(("second", m.text)), interval_sec=0.05)
    a.deliver_text("张三", "after the replacement")
    collect(sim, got, ["while it slept", "after the replacement"])
    assert sorted(m for _, m in got) == ["after the replacement", "while it slept"]
    first.join(5)
    assert not first.is_alive() and facade._single_listeners["A"].is_alive()


def test_concurrent_add_listen_chat_leaves_one_listener_and_stop_listen_ends_them_all(sim, facade):
    got = []
    barrier = threading.Barrier(2)

    def add_ten(name):
        barrier.wait()
        for _ in range(10):
            assert facade.add_listen_chat("A", lambda t, m: got.append((name, t, m.text)), interval_sec=0.05)

    assert facade.add_listen_chat("B", lambda t, m: got.append(("B", t, m.text)), interval_sec=0.05)
    threads = [threading.Thread(target=add_ten, args=(n,)) for n in ("x", "y")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert list(facade._single_listeners) == ["B", "A"]
    assert sim.wait_for(lambda: len(listener_threads("A")) == 1, 10)   # the replaced ones end
    a, b = facade.chats["A"], facade.chats["B"]
    for i in range(3):
        a.deliver_text("张三", "a%d" % i)
        b.deliver_text("李四", "b%d" % i)
    collect(sim, got, ["a0", "a1", "a2", "b0", "b1", "b2"])
    assert sorted(m for _, t, m in got if t == "A") == ["a0", "a1", "a2"]
    assert [(n, m) for n, t, m in got if t == "B"] == [("B", "b0"), ("B", "b1"), ("B", "b2")]
    facade.stop_listen()
    assert listener_threads() == [] and facade._single_listeners == {}
