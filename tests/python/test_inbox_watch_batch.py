"""The chat handle ChatWnd and the batch listening manager: handles, queues, the message handler
and its callback convention, starting and stopping listeners against the stand-in."""

import gc
import inspect
import logging
import threading
import weakref

import pytest

from pellix.infra.uia import inbox_watch as iw
from listener_scene import LOGGER, log_lines, open_chat


@pytest.fixture
def driver(sim):
    from pellix.infra.uia.driver import WeChatDriver
    return WeChatDriver()


def recorder(result=True):
    calls = []

    def reply(content, mode="text"):
        calls.append((content, mode))
        return result

    return reply, calls


@pytest.mark.parametrize("op, arg, sent", [
    ("reply", "  收到 \n", ("  收到", "text")),
    ("reply_text", "  收到 \n", ("  收到", "text")),
    ("reply_file", "  C:\\d\\a.pdf ", ("C:\\d\\a.pdf", "file")),
    ("reply_image", "\tp.png\n", ("p.png", "image")),
])
def test_handle_replies_clean_their_argument_and_pass_the_mode(caplog, op, arg, sent):
    h = iw.ChatWnd("工作群")
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert getattr(h, op)(arg) is False               # no reply function yet
    name = "reply" if op == "reply_text" else op
    assert log_lines(caplog) == [("WARNING", f"[%s] {name} 失败：没有可用的回复函数。", ("工作群",))]
    fn, calls = recorder(result="whatever it says")
    h._update_reply_fn(fn)
    assert getattr(h, op)(arg) == "whatever it says" and calls == [sent]
    for blank in ("", None, " \t\n"):
        assert getattr(h, op)(blank) is False
    assert calls == [sent] and [level for level, *_ in log_lines(caplog)] == ["WARNING"] * 4


def test_reply_text_goes_through_the_handles_own_reply():
    class Quiet(iw.ChatWnd):
        def reply(self, text):
            return ("own reply", text)

    assert Quiet("工作群").reply_text(" x ") == ("own reply", " x ")


def test_handles_are_identity_keys_and_print_their_title_only():
    a, b = iw.ChatWnd("工作群"), iw.ChatWnd("工作群")
    a._update_reply_fn(lambda c, m: True)
    assert a == a and a != b and len({a: 1, b: 2}) == 2 and hash(a) == hash(a)
    assert repr(a) == "ChatWnd(title='工作群')"


def test_the_reply_function_runs_outside_the_handles_lock_and_its_error_reaches_the_caller():
    h = iw.ChatWnd("A")
    held = []

    def broken(content, mode):
        held.append(h._lock.locked())
        raise LookupError("element gone")

    h._update_reply_fn(broken)
    with pytest.raises(LookupError, match="element gone"):
        h.reply("x")
    assert held == [False] and not h._lock.locked()


def test_titles_give_one_unstarted_listener_and_handle_each(sim, driver):
    m = iw.MultiChatManager(["A", " A ", "", None, "B"], driver=driver, poll_sec=0)
    assert list(m._listeners) == ["A", "B"] and list(m._chat_wnd_by_title) == ["A", "B"]
    assert m.alive() == {"A": False, "B": False}
    assert m._poll_sec_default == 0.15 and m._listeners["A"].poll == 0.15
    first = m._listeners["A"]
    m.add_listens(["A", "C"], poll_sec=0.4, need_nickname=None, auto_save_image=True)
    assert m._listeners["A"] is first and m._listeners["C"].poll == 0.4
    c = m._listeners["C"]
    assert (c.need_nickname, c._auto_save_image, c._auto_save_file) == (True, True, False)
    m.add_listens([])
    assert list(m._listeners) == ["A", "B", "C"]
    assert m.get_chat_wnd(" B ") is m._chat_wnd_by_title["B"] and m.get_chat_wnd("Z") is None


@pytest.mark.parametrize("cb, count", [(lambda g, m: None, 2), (lambda g, m, r=None: None, 3), (print, 5),
                                       (iw._hash_text, 2), (None, 0)])
def test_the_callback_parameters_are_counted_once(sim, driver, cb, count):
    assert iw.MultiChatManager([], cb, driver=driver)._user_cb_param_count == count


@pytest.mark.parametrize("declared, passed", [
    (lambda g, m, **kw: None, 2), (lambda g, m, *, quiet=False: None, 2), (lambda g, m, r: None, 3),
    (lambda g, m, *rest: None, 3), (lambda *args: None, 2),
])
def test_the_reply_function_goes_to_a_callback_that_can_take_it_by_position(sim, driver, declared, passed):
    got = []

    def spy(*args):
        got.append(len(args))

    spy.__signature__ = inspect.signature(declared)
    m = iw.MultiChatManager(["A"], spy, driver=driver)
    m._on_message_from_listener("A", "m1", recorder()[0])
    assert got == [passed]


def test_the_handler_queues_first_then_calls_back_by_declared_parameters(sim, driver, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    got = []
    reply, calls = recorder()

    def two(group, msg):
        got.append(("two", group, msg))

    def three(group, msg, reply):
        assert m.get_listen_messages(clear=False)[m.get_chat_wnd("A")][-1] == msg   # queued already
        assert m.get_chat_wnd("A").reply("hi") is True                              # and repliable
        got.append(("three", group, msg, reply))

    for cb in (two, three):
        m = iw.MultiChatManager(["A"], cb, driver=driver)
        # Every listener of the manager counts three parameters: it hands the reply function on.
        assert m._listeners["A"]._cb_param_count == 3
        assert str(inspect.signature(m._on_message_from_listener)) == "(group, msg, reply_callable=None)"
        m._on_message_from_listener(" A ", "m1", reply)
        m._on_message_from_listener("A", "m2")          # no reply function: three() cannot take it
        m._on_message_from_listener("Z", "m3", reply)   # no handle: dropped silently
        assert list(m.get_listen_messages(clear=False).values()) == [["m1", "m2"]]
    assert got == [("two", " A ", "m1"), ("two", "A", "m2"), ("three", " A ", "m1", reply)]
    assert calls == [("hi", "text")]
    lines = log_lines(caplog)
    assert len(lines) == 1 and lines[0][:2] == ("WARNING", "[%s] 用户 on_message 回调异常：%s")
    assert lines[0][2][0] == "A" and "missing 1 required positional argument" in str(lines[0][2][1])


def test_fetching_the_queue_hands_out_copies_and_clears_once(sim, driver):
    m = iw.MultiChatManager(["A", "B"], driver=driver)
    assert m.get_listen_messages() == {}
    for group, msg in (("B", "b1"), ("A", "a1"), ("B", "b2")):
        m._on_message_from_listener(group, msg)
    first, second = m.get_listen_messages(clear=False), m.get_listen_messages(clear=False)
    assert first == second and first[m.get_chat_wnd("B")] is not second[m.get_chat_wnd("B")]
    assert [(h.title, msgs) for h, msgs in first.items()] == [("B", ["b1", "b2"]), ("A", ["a1"])]
    assert m.get_listen_messages() == first and m.get_listen_messages() == {}
    first[m.get_chat_wnd("A")].append("mine")
    m._on_message_from_listener("A", "a2")
    assert m.get_listen_messages() == {m.get_chat_wnd("A"): ["a2"]}


def test_no_message_is_lost_or_doubled_while_listeners_deliver_and_the_caller_fetches(sim, driver):
    m = iw.MultiChatManager(["A", "B"], driver=driver)
    per_thread = 2000

    def deliver(group):
        for i in range(per_thread):
            m._on_message_from_listener(group, (group, i))

    threads = [threading.Thread(target=deliver, args=(g,)) for g in ("A", "B")]
    for t in threads:
        t.start()
    fetched = []
    while any(t.is_alive() for t in threads):
        for msgs in m.get_listen_messages().values():
            fetched.extend(msgs)
    for t in threads:
        t.join()
    for msgs in m.get_listen_messages().values():
        fetched.extend(msgs)
    assert sorted(fetched) == sorted((g, i) for g in ("A", "B") for i in range(per_thread))
    for g in ("A", "B"):
        assert [i for h, i in fetched if h == g] == list(range(per_thread))


def test_listeners_start_together_once_and_stop_together(sim, driver):
    for title in ("A", "B"):
        sim.add_chat(title)
        sim.open_popout(title)
    m = iw.MultiChatManager(["A", "B"], driver=driver)
    m.start_all()
    listeners = dict(m._listeners)
    assert sim.wait_for(lambda: all(l._win is not None for l in listeners.values()), 5)
    m.start_all()                                     # running ones are left alone
    assert m.alive() == {"A": True, "B": True}
    m.stop_all(join=True, timeout=5)
    assert m.alive() == {"A": False, "B": False} and m._listeners == listeners
    m.add_listens(["C"])                              # comes after the ended ones
    sim.add_chat("C")
    sim.open_popout("C")
    m.start_all()                                     # the ended ones are passed over, with a line
    assert m.alive() == {"A": False, "B": False, "C": True}
    m.stop_all(join=True, timeout=5)
    manager = weakref.ref(m)                          # ended listeners keep nothing alive
    del m
    gc.collect()
    assert manager() is None


class Bot:
    """A caller's object that keeps its manager and hands it a method as the callback."""

    def __init__(self, got):
        self.got = got

    def on_message(self, group, msg):
        self.got.append(msg.text)


@pytest.mark.parametrize("holds_manager", [False, True], ids=["plain-callback", "callback-owner-holds-manager"])
def test_a_dropped_running_manager_delivers_and_is_freed_once_its_listeners_end(sim, driver, holds_manager):
    chat, _ = open_chat(sim, "A")
    first = chat.deliver_text("李四", "之前的消息")
    got = []
    if holds_manager:
        owner = Bot(got)
        owner.manager = iw.MultiChatManager(["A"], owner.on_message, driver=driver, need_nickname=False)
        owner.manager.start_all()
        manager, listener = weakref.ref(owner.manager), owner.manager._listeners["A"]
    else:
        owner = lambda group, msg: got.append(msg.text)
        m = iw.MultiChatManager(["A"], owner, driver=driver, need_nickname=False)
        m.start_all()
        manager, listener = weakref.ref(m), m._listeners["A"]
        del m
    callback_owner = weakref.ref(owner)
    del owner
    gc.collect()
    assert sim.wait_for(lambda: listener._last_key == first.key, 5)   # past its starting boundary
    chat.deliver_text("李四", "新消息")
    assert sim.wait_for(lambda: got, 5), "the running listener's message was lost"
    assert got == ["新消息"]
    manager().stop_all(join=True, timeout=5)
    assert not listener.is_alive()
    gc.collect()
    assert manager() is None and callback_owner() is None
