"""Readers of one chat meet: the session-list watcher, the one started after it, the facade's
listeners (single and batch, one beside the other) and the memory the facade keeps while no watcher
runs. Whoever reads the chat, and however the reader changes, each message of the peer reaches the
caller once and in order; a recalled message makes no old one new again. Texts repeat ("ok"); the
peer sends from a thread of its own. Real clock sped up, threads."""

import pytest

from listener_scene import patient
from test_chat_readers import closed_by_user, facade, ledger, watched  # noqa: F401 (fixtures)
from test_identical_messages import burst

BLOCK = ["ok", "a", "ok", "ok", "b", "c", "ok", "d", "ok"]   # what the last read ends with, said twice


def said(chat):
    """What the peer's messages say, in the chat's order (a recalled one is none of them)."""
    return [i["name"] for i in chat.transcript() if i["sender"] == "李四" and i["kind"] != "system"]


def heard(sim, facade, ledger, chat, texts, timeout=10):
    """The peer sends `texts`; everything it said so far reaches the caller, in order."""
    burst(sim, chat, texts, 0.1).join()

    def all_of_it():
        ledger.drain_batch(facade)
        return ledger.texts(chat.title) == said(chat)
    assert sim.wait_for(all_of_it, patient(sim, timeout)), ledger.got[chat.title]


def listen(sim, facade, ledger, title, how):
    """A listener of the facade on the chat: "single" (add_listen_chat) or "batch"."""
    if how == "single":
        assert facade.add_listen_chat(title, ledger.listener) is True
        return facade._single_listeners[title]
    facade.add_listens([title], need_nickname=False)
    facade.start_listen()
    listener = facade._multi_manager._listeners[title]
    assert sim.wait_for(lambda: listener._last_key is not None, patient(sim, 10))
    return listener


def end(sim, facade, title, listener, how):
    """The listener ends: the user closes its window, or stop_listen (the window stays open)."""
    if how == "closed":
        closed_by_user(sim, title, listener)
        return
    facade.stop_listen(title if listener is facade._single_listeners.get(title) else None)
    assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))


def listened_while_no_watcher_ran(reader, ending):
    """The watcher stops; a listener reads the chat and ends; a watcher starts again."""
    def scene(sim, facade, ledger, chat):
        heard(sim, facade, ledger, chat, ["ok", "a"])
        facade.stop_new_message_listen()
        listener = listen(sim, facade, ledger, chat.title, reader)
        heard(sim, facade, ledger, chat, ["ok", "ok", "b", "ok"])
        end(sim, facade, chat.title, listener, ending)
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
        heard(sim, facade, ledger, chat, ["ok", "c"])
    scene.__name__ = "%s_%s_while_no_watcher_ran" % (reader, ending)
    return scene


def a_second_listener_on_the_window_the_first_left_open(reader):
    """The watcher stops; a listener reads the chat and is stopped, its window left open; messages
    come; a second listener added then goes on after what the first read; a watcher starts again."""
    def scene(sim, facade, ledger, chat):
        heard(sim, facade, ledger, chat, ["ok", "a"])
        facade.stop_new_message_listen()
        first = listen(sim, facade, ledger, chat.title, "single")
        heard(sim, facade, ledger, chat, ["ok", "b", "ok"])
        end(sim, facade, chat.title, first, "stopped")
        assert [w.title for w in sim.popouts()] == [chat.title]
        burst(sim, chat, ["c", "ok"], 0.1).join()
        second = listen(sim, facade, ledger, chat.title, reader)
        heard(sim, facade, ledger, chat, ["ok", "d"])
        end(sim, facade, chat.title, second, "closed")
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
        heard(sim, facade, ledger, chat, ["ok", "e"])
    scene.__name__ = "a_%s_listener_on_the_window_a_stopped_one_left_open" % reader
    return scene


def arriving_between_the_stop_and_the_start(sim, facade, ledger, chat):
    """What comes as the watcher stops, before the listener added next reads, is that listener's."""
    heard(sim, facade, ledger, chat, ["ok", "a"])
    facade.stop_new_message_listen()
    burst(sim, chat, ["ok", "m1", "ok"], 0.05).join()
    listener = listen(sim, facade, ledger, chat.title, "single")
    heard(sim, facade, ledger, chat, ["b", "ok"])
    closed_by_user(sim, chat.title, listener)
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    heard(sim, facade, ledger, chat, ["ok", "c"])


def sent_into_while_no_watcher_ran(next_reader):
    """A message comes while no watcher runs, and the caller sends into the chat (its entry clears
    the badge): the next reader delivers the message, and not the caller's text."""
    def scene(sim, facade, ledger, chat):
        heard(sim, facade, ledger, chat, ["ok", "a"])
        facade.stop_new_message_listen()
        chat.deliver_text("李四", "m1")
        assert facade.send_message(chat.title, "mine") is True
        if next_reader == "watcher":
            assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
        else:
            listen(sim, facade, ledger, chat.title, next_reader)
        heard(sim, facade, ledger, chat, [])
    scene.__name__ = "sent_into_while_no_watcher_ran_then_a_%s" % next_reader
    return scene


def sent_into_long_before_the_listener(sim, facade, ledger, chat):
    """The caller sends into the chat while the watcher runs; nothing comes after it, so the
    watcher never meets the send's item. Long after, the watcher stops and a listener takes the
    chat from the memory's place: the send is the caller's own, however old."""
    heard(sim, facade, ledger, chat, ["ok", "a"])
    assert facade.send_message(chat.title, "ok") is True
    memory = facade._newmsg_watcher._memory
    with memory.own_lock:   # the send was made long ago
        memory.own_sends[chat.title] = [(token, at - 45.0, *rest) for token, at, *rest in memory.own_sends[chat.title]]
    facade.stop_new_message_listen()
    listen(sim, facade, ledger, chat.title, "single")
    heard(sim, facade, ledger, chat, ["ok", "b"])


def places_that_do_not_overlap(sim, facade, ledger, chat):
    """A single listener starts beside a batch one and is stopped; the batch one reads on, past
    anything the stopped one read, and the user closes the window."""
    heard(sim, facade, ledger, chat, ["ok", "a"])
    batch = listen(sim, facade, ledger, chat.title, "batch")
    heard(sim, facade, ledger, chat, ["ok", "b", "ok"])
    single = listen(sim, facade, ledger, chat.title, "single")
    assert sim.wait_for(lambda: single._last_key is not None, patient(sim, 10))
    facade.stop_listen(chat.title)
    heard(sim, facade, ledger, chat, ["x%d" % n if n % 3 else "ok" for n in range(10)])
    closed_by_user(sim, chat.title, batch)
    heard(sim, facade, ledger, chat, ["ok", "c"])


def a_one_item_overlap(sim, facade, ledger, chat):
    """A batch listener starts beside a single one, which is stopped and kept (the caller holds
    it); the batch one reads "x1" and then the text the stopped one's place begins with."""
    single = listen(sim, facade, ledger, chat.title, "single")
    heard(sim, facade, ledger, chat, ["p%d" % n for n in range(1, 8)])   # its place: "p1" to "p7"
    batch = listen(sim, facade, ledger, chat.title, "batch")
    facade.stop_listen(chat.title)
    assert sim.wait_for(lambda: not single.is_alive(), patient(sim, 10))
    heard(sim, facade, ledger, chat, ["x1", "p1"])
    closed_by_user(sim, chat.title, batch)
    heard(sim, facade, ledger, chat, ["ok", "c"])
    assert single._last_read()   # kept until here


def recalled_before_the_visit(which):
    """Messages come, and one of them is recalled before the watcher reads them: its badge
    still counts it."""
    def scene(sim, facade, ledger, chat):
        from pellix.infra.uia.send_gate import SEND_GATE
        heard(sim, facade, ledger, chat, ["ok", "a", "ok"])
        with SEND_GATE:   # no visit before the recall
            items = [chat.deliver_text("李四", text) for text in ("ok", "b", "ok")]
            items[which].recall()
        heard(sim, facade, ledger, chat, ["c"])
    scene.__name__ = "the_%s_new_one_recalled_before_the_visit" % ("newest" if which == -1 else "first")
    return scene


def recalled_where_the_last_block_stands_twice(sim, facade, ledger, chat):
    """The block the last read ended with stands once more earlier in the history."""
    from pellix.infra.uia.send_gate import SEND_GATE
    heard(sim, facade, ledger, chat, BLOCK + ["x%d" % n for n in range(12)] + BLOCK, timeout=20)
    with SEND_GATE:
        chat.deliver_text("李四", "n1")
        chat.deliver_text("李四", "n2").recall()
    heard(sim, facade, ledger, chat, ["c"])


def place_standing_twice(watching):
    """The place stands twice in the list, an older copy further back: the listener handed the
    chat, and the watcher taking it back, go on after the newer."""
    def scene(sim, facade, ledger, chat):
        heard(sim, facade, ledger, chat, BLOCK + ["x%d" % n for n in range(8)] + BLOCK, timeout=20)
        if not watching:
            facade.stop_new_message_listen()
        listener = listen(sim, facade, ledger, chat.title, "single")
        heard(sim, facade, ledger, chat, ["n1", "ok"])
        heard(sim, facade, ledger, chat, BLOCK)
        closed_by_user(sim, chat.title, listener)
        if not watching:
            assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
        heard(sim, facade, ledger, chat, ["n2", "ok"])
    scene.__name__ = "place_standing_twice_%s" % ("with_a_watcher" if watching else "while_no_watcher_ran")
    return scene


SCENES = [listened_while_no_watcher_ran(r, e) for r in ("single", "batch") for e in ("closed", "stop_listen")] + [
    arriving_between_the_stop_and_the_start, a_second_listener_on_the_window_the_first_left_open("single"),
    a_second_listener_on_the_window_the_first_left_open("batch"), sent_into_while_no_watcher_ran("watcher"),
    sent_into_while_no_watcher_ran("single"), sent_into_long_before_the_listener, places_that_do_not_overlap,
    a_one_item_overlap, recalled_before_the_visit(-1), recalled_before_the_visit(0),
    recalled_where_the_last_block_stands_twice, place_standing_twice(True), place_standing_twice(False)]


@pytest.mark.parametrize("scene", SCENES, ids=[s.__name__ for s in SCENES])
def test_each_message_reaches_the_caller_once_and_in_order_whoever_reads_the_chat(sim, facade, ledger, scene):
    chat = watched(sim, facade, ledger, "Ann")
    scene(sim, facade, ledger, chat)
    ledger.settled(facade)
    assert ledger.texts("Ann") == said(chat), ledger.got["Ann"]



def test_a_send_told_to_a_listener_while_its_window_cannot_be_looked_up_is_still_its_own(sim, facade, ledger,
                                                                                       monkeypatch):
    """A listener taking the chat is told of the caller's sends before it starts; where the chat's
    window cannot be looked up then (a name read that fails), each is expected in the window it
    binds (before: the send was forgotten, and its item came back as news)."""
    from pellix.infra.uia.driver import WeChatDriver
    from pellix.infra.uia.session_watch import readers
    chat = watched(sim, facade, ledger, "Ann")
    heard(sim, facade, ledger, chat, ["ok", "a"])
    facade.stop_new_message_listen()
    assert facade.send_message(chat.title, "mine") is True
    told = readers._pass_own_sends

    def told_while_lookups_fail(*args):
        with monkeypatch.context() as m:
            m.setattr(WeChatDriver, "find_chat_subwindow", lambda self, *a, **k: None)
            return told(*args)

    monkeypatch.setattr(readers, "_pass_own_sends", told_while_lookups_fail)
    listen(sim, facade, ledger, chat.title, "single")
    heard(sim, facade, ledger, chat, ["m1"])
    ledger.settled(facade)
    assert ledger.texts("Ann") == said(chat), ledger.got["Ann"]


@pytest.mark.parametrize("reader", ["single", "batch"])
def test_a_listener_stopped_before_any_watcher_ran_gives_its_place_to_the_first(sim, facade, ledger, reader):
    """Its window stays open (stop_listen): what came after its stop, before the first watcher
    started, is news for that watcher, and what it read is not."""
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    chat.deliver_text("李四", "before")
    listener = listen(sim, facade, ledger, "Ann", reader)

    def heard_since_the_start(texts):
        burst(sim, chat, texts, 0.1).join()
        assert sim.wait_for(lambda: (ledger.drain_batch(facade), ledger.texts("Ann"))[1] == said(chat)[1:],
                            patient(sim, 10)), ledger.got["Ann"]

    heard_since_the_start(["ok", "a", "ok"])
    facade.stop_listen("Ann" if reader == "single" else None)
    assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))
    chat.deliver_text("李四", "m1")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    heard_since_the_start(["ok", "c"])
    ledger.settled(facade)
    assert ledger.texts("Ann") == said(chat)[1:], ledger.got["Ann"]


def test_a_send_entering_a_chat_never_read_while_no_watcher_ran_leaves_what_its_badge_showed(sim, facade, ledger):
    """The last listing showed the chat's badge and no visit read it (a send into another chat
    reads only the chats its entry could open); the watcher stops; the caller's send enters the
    chat where the search's list cannot be read, so nobody read the badge it cleared: the next
    watcher delivers what the listing showed."""
    from pellix.infra.uia.send_gate import SEND_GATE
    ann, _ = sim.add_chat("Ann"), sim.add_chat("Bob")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    with SEND_GATE:   # no scan of the watcher's visits Ann: it gives way to the stop
        ann.deliver_text("Ann", "m1")
        assert facade.send_message("Bob", "hi") is True   # its reads before the entry list Ann's badge
        facade.stop_new_message_listen()
    assert ann.unread == 1 and ledger.texts("Ann") == []
    sim.knobs.popover_depth = 6   # the search's candidate list out of UI Automation's reach
    assert facade.send_message("Ann", "mine") is True
    assert ann.unread == 0
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    assert ledger.arrived("Ann", "m1", timeout=10), ledger.got["Ann"]
    ledger.settled()
    assert ledger.texts("Ann") == ["m1"]
