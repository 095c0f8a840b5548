"""The session-list watcher around the facade's entries (a send, a file send, a pop-out's opening):
the unread messages of every chat the entry could open are read before it, what reaches the chat it
entered meanwhile is read after it, and a pop-out an opening asked for and did not take is closed
again. Judged by one rule: across the watcher and the listeners each message is delivered once, and
nothing the library opened is left open. Real clock, threads."""

import contextlib
import logging
import threading

import pytest

from watcher_scene import facade_with_a_sleeping_watcher, quiet, watch  # noqa: F401 (a fixture)
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.send_gate import SEND_GATE

NEWMESSAGE = "pellix.infra.uia.newmessage"


def reported(sim, got):
    """Every batch the callback receives until it stays quiet, as (title, texts)."""
    out = []
    while not quiet(sim, got):
        chat, texts = got.get()
        out.append((chat.title, texts))
    return out


@contextlib.contextmanager
def scan_after_the_entry(w):
    """The watcher's thread, woken by the facade's notice before the entry, lists the session rows
    only once the entry is over (as under load it may): what the entry cleared is then known only
    to what the facade's notices made the watcher read."""
    entered = threading.Event()
    listing = w._unread_rows

    def after_the_entry(*args, **kwargs):
        if not args and not kwargs:       # the scan's own listing
            entered.wait(10)
        return listing(*args, **kwargs)

    w._unread_rows = after_the_entry
    try:
        yield
    finally:
        entered.set()


def enter(facade, how, name, tmp_path, heard):
    """The facade's entry into `name`; an opening's listener appends what it hears to `heard`.
    Returns whether a listener took the chat."""
    if how == "send_message":
        assert facade.send_message(name, "hi") is True
    elif how == "send_file":
        path = tmp_path / "notes.txt"
        path.write_text("notes")
        assert facade.send_file(name, str(path)) is True
    else:
        return facade.add_listen_chat(name, lambda title, msg: heard.append(msg.text))
    return False


# The search lists every chat whose name holds the text, ignoring case, in the directory's order,
# and its Enter opens a result by the client's rule; an opening then double-clicks a row found by
# the driver's own rule. Each chat holds an unread message: none may be entered unread.
@pytest.mark.parametrize("how", ["send_message", "send_file", "add_listen_chat"])
@pytest.mark.parametrize("order", ["as named", "reversed"])
@pytest.mark.parametrize("name, titles", [("an", ("Ann", "Joanna")), ("Bo", ("Bob", "Bo")), ("bo", ("Bob", "Bo")),
                                          ("Bo", ("Bo", "bo")), ("bo", ("Bo", "bo"))])
def test_an_entry_reads_first_every_chat_it_could_open(sim, watch, tmp_path, how, order, name, titles):
    chats = [sim.add_chat(t) for t in (titles if order == "as named" else titles[::-1])]
    facade, w, got = facade_with_a_sleeping_watcher(sim, watch)
    for chat in chats:   # the session list shows the last first; the search, the first first
        chat.deliver_text(chat.title, "for " + chat.title)
    heard = []
    try:
        with scan_after_the_entry(w):
            listening = enter(facade, how, name, tmp_path, heard)
        batches = reported(sim, got)
        # an opening that took no window leaves none open
        open_now = [name] if listening else []
        assert sim.wait_for(lambda: [p.title for p in sim.popouts()] == open_now, 10)
    finally:
        facade.shutdown()
    assert sorted(batches) == sorted((c.title, ["for " + c.title]) for c in chats)
    assert heard == [] and [c.unread for c in chats] == [0, 0]


@pytest.mark.parametrize("how", ["send_message", "send_file", "add_listen_chat"])
def test_a_message_that_arrives_between_the_read_before_an_entry_and_the_entry_is_reported(
        sim, watch, monkeypatch, tmp_path, how):
    from pellix import wechat
    ann = sim.add_chat("Ann")
    step = {"send_message": "send_text_to_chat", "send_file": "send_file_to_chat",
            "add_listen_chat": "ensure_chat_window_open_fast"}[how]

    def arrive_first(self, *args, **kwargs):
        """The entry's own step, after the watcher's read: a message gets there first."""
        ann.deliver_text("Ann", "meanwhile")
        return getattr(WeChatDriver, step)(self, *args, **kwargs)

    monkeypatch.setattr(wechat, "WeChatDriver", type("ArrivesAtTheEntry", (WeChatDriver,), {step: arrive_first}))
    facade, w, got = facade_with_a_sleeping_watcher(sim, watch)
    ann.deliver_text("Ann", "question")
    heard = []
    try:
        with scan_after_the_entry(w):
            listening = enter(facade, how, "Ann", tmp_path, heard)
        assert listening is (how == "add_listen_chat")
        assert got.get(timeout=10)[1] == ["question"]
        assert got.get(timeout=10)[1] == ["meanwhile"]     # with no later message
        assert quiet(sim, got)
    finally:
        facade.shutdown()
    assert heard == [] and ann.unread == 0


def test_an_entry_leaves_a_chat_a_listener_holds_to_it(sim, watch):
    """A send into a chat whose pop-out a listener holds clears no badge: the watcher owes it
    nothing and never reads through the listener's window."""
    from listener_scene import make_listener
    ann = sim.add_chat("Ann")
    facade, w, got = facade_with_a_sleeping_watcher(sim, watch)
    ann.deliver_text("Ann", "hello")
    sim.open_popout("Ann")
    heard = []
    listener = make_listener("Ann", lambda title, msg: heard.append(msg.text), driver=facade._driver)
    listener.start()
    try:
        assert facade.send_message("Ann", "hi") is True
        ann.deliver_text("Ann", "for the listener")
        assert sim.wait_for(lambda: heard == ["for the listener"], 10)
        assert quiet(sim, got) and "Ann" not in w._memory.owed
    finally:
        listener.stop()
        facade.shutdown()


def late_popout_scene(sim, watching, watch):
    """A facade whose watcher (when `watching`) runs and has read Ann's first message, so that it
    knows where the chat stands."""
    from pellix import wechat
    ann = sim.add_chat("Ann")
    facade = wechat.Wechat()
    assert facade.is_logged_in()
    got = None
    if watching:
        ann.deliver_text("Ann", "hello")
        w, got = watch(facade._driver)
        facade._newmsg_watcher = w
        assert got.get(timeout=10)[1] == ["hello"]
    return facade, ann, got


# The client opens the pop-out only after the opening has given up on it (False). Until it is
# closed again the chat shows no badge: the message that arrives meanwhile is the watcher's to
# report, once the window is closed and the chat read.
@pytest.mark.parametrize("watching", [True, False], ids=["watcher", "no watcher"])
@pytest.mark.parametrize("how", ["add_listen_chat", "open_or_focus_child_window", "add_listens"])
def test_a_pop_out_that_opens_after_the_opening_gave_up_is_closed_again(sim, watch, how, watching):
    facade, ann, got = late_popout_scene(sim, watching, watch)
    sim.knobs.popout_delay = 1.0                   # beyond the opening's look, within the facade's
    try:
        with SEND_GATE:                            # no scan of the watcher's before the scene stands
            if how == "add_listen_chat":
                assert facade.add_listen_chat("Ann", lambda title, msg: None) is False
            elif how == "open_or_focus_child_window":
                assert facade.open_or_focus_child_window("Ann") is False
            else:
                facade.add_listens(["Ann"])
                assert facade._multi_manager is None
            if watching:
                assert sim.wait_for(lambda: sim.popouts(), 10)
                ann.deliver_text("Ann", "while open")   # no badge: the pop-out is open
            else:                                       # the opening saw it come and closed it
                assert len(sim.events("popout_opened")) == 1 and sim.popouts() == []
        sim.knobs.popout_delay = 0.06
        if watching:
            assert got.get(timeout=10)[1] == ["while open"]
            assert quiet(sim, got)
        assert sim.wait_for(lambda: sim.popouts() == [], 10)
        ann.deliver_text("Ann", "later")
        if watching:
            assert got.get(timeout=10)[1] == ["later"]
        else:
            assert ann.unread == 1                     # the badge shows again
    finally:
        facade.shutdown()


def test_a_pop_out_that_opens_after_the_watchers_own_wait_is_closed_again(sim, watch, caplog):
    caplog.set_level(logging.WARNING, logger=NEWMESSAGE)
    facade, ann, got = late_popout_scene(sim, True, watch)
    with SEND_GATE:
        sim.knobs.popout_delay = 3.0               # beyond the visit's wait for the window
        ann.deliver_text("Ann", "question")
    assert sim.wait_for(lambda: any("没有出现它自己的子窗口" in r.getMessage() for r in caplog.records), 10)
    with SEND_GATE:
        assert sim.wait_for(lambda: sim.popouts(), 10)
        sim.knobs.popout_delay = 0.06
        ann.deliver_text("Ann", "while open")
    assert got.get(timeout=10)[1] == ["question", "while open"]
    assert quiet(sim, got) and sim.wait_for(lambda: sim.popouts() == [], 10)
    facade.shutdown()


def test_a_second_pop_out_that_a_visits_second_double_click_opens_after_the_visit_is_closed_again(sim, watch):
    """A pop-out slower than the visit's look after its double click: the visit wakes the main window
    and double-clicks once more, reads through the first pop-out and closes it; the client then
    answers the second double click with a pop-out of its own, which the scans close again."""
    facade, ann, got = late_popout_scene(sim, True, watch)
    with SEND_GATE:
        sim.knobs.popout_delay = 1.0               # beyond the look, within the visit's wait
        ann.deliver_text("Ann", "question")
    assert got.get(timeout=10)[1] == ["question"]
    assert sim.wait_for(lambda: len(sim.events("popout_opened")) == 2, 10)   # the second, after the visit
    with SEND_GATE:
        sim.knobs.popout_delay = 0.06
    assert sim.wait_for(lambda: sim.popouts() == [], 15)
    ann.deliver_text("Ann", "later")                # shows a badge again
    assert got.get(timeout=10)[1] == ["later"]
    assert quiet(sim, got) and sim.popouts() == []
    facade.shutdown()


def test_a_late_pop_out_that_a_listener_takes_stays_open(sim, watch):
    """The caller tries again once the first opening's pop-out has come: the second listener binds
    it, and the watcher, looking for the late window on its own thread, leaves it open."""
    facade, ann, got = late_popout_scene(sim, True, watch)
    heard = []
    sim.knobs.popout_delay = 1.0
    try:
        with SEND_GATE:                            # the watcher looks only once the listener has it
            assert facade.add_listen_chat("Ann", lambda title, msg: heard.append(msg.text)) is False
            assert sim.wait_for(lambda: sim.popouts(), 10)
            assert facade.add_listen_chat("Ann", lambda title, msg: heard.append(msg.text)) is True
        listener = facade._single_listeners["Ann"]
        ann.deliver_text("Ann", "for the listener")
        assert sim.wait_for(lambda: heard == ["for the listener"], 10)
        assert quiet(sim, got)
        assert [p.title for p in sim.popouts()] == ["Ann"] and listener.is_alive()
    finally:
        facade.shutdown()


@pytest.mark.parametrize("deaf", [False, True], ids=["awake", "main window deaf to the mouse"])
def test_sends_into_chats_read_with_nothing_new_since_open_no_pop_out(sim, deaf):
    """A chat whose badge showed nothing right before a send's entry holds nothing unread: no
    visit takes the front from the user's program to find nothing."""
    from pellix import wechat
    chats = {t: sim.add_chat(t) for t in ("Ann", "Bo")}
    facade = wechat.Wechat()
    got = []
    try:
        assert facade.get_new_message(lambda chat, msgs: got.extend(m.text for m in msgs), interval_sec=0.05)
        for title, chat in chats.items():
            chat.deliver_text(title, title + " 0")
        assert sim.wait_for(lambda: sorted(got) == ["Ann 0", "Bo 0"], 10)
        assert sim.wait_for(lambda: not sim.popouts(), 5)
        if deaf:
            sim.foreign.activate()
            sim.knobs.needs_wake = True
        mark = sim.journal.mark()
        for n in range(3):
            for title in chats:
                assert facade.send_message(title, "reply %d" % n) is True
        assert sim.wait_for(lambda: sim.events("popout_opened", since=mark), 1) is False
        chats["Bo"].deliver_text("Bo", "Bo 1")      # and news is read as ever
        assert sim.wait_for(lambda: got[-1:] == ["Bo 1"], 10) and len(got) == 3
    finally:
        facade.shutdown()


def test_a_late_pop_out_closed_while_no_watcher_runs_leaves_its_chat_owed_to_the_next(sim):
    """No watcher runs: the opening gives up, the client opens the pop-out late, and the facade's
    own look closes it again. A message that came meanwhile shows no badge once the window has
    gone: the memory kept for the next watcher owes the chat a read (the opening that gave up may
    have cleared its badge), and that watcher delivers it."""
    import queue
    from pellix import wechat
    ann = sim.add_chat("Ann")
    facade = wechat.Wechat()
    got = queue.Queue()
    try:
        ann.deliver_text("Ann", "hello")
        assert facade.get_new_message(lambda chat, msgs: got.put([m.text for m in msgs]), interval_sec=0.05)
        assert got.get(timeout=10) == ["hello"]
        facade.stop_new_message_listen()
        opened = len(sim.events("popout_opened"))
        sim.knobs.popout_delay = 1.0               # beyond the opening's look, within the facade's
        ann.deliver_texts("Ann", ["meanwhile"], every=0.1, after=0.5)   # after the clicks, before the window
        assert facade.open_or_focus_child_window("Ann") is False
        assert len(sim.events("popout_opened")) == opened + 1 and sim.popouts() == []
        assert ann.unread == 0                     # the late window took the badge with it
        sim.knobs.popout_delay = 0.06
        assert facade.get_new_message(lambda chat, msgs: got.put([m.text for m in msgs]), interval_sec=0.05)
        assert got.get(timeout=10) == ["meanwhile"]
        assert quiet(sim, got)
    finally:
        facade.shutdown()
