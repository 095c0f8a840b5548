"""Whether an item is the caller's own or news, across the chat's readers: a send is one expected
echo for each listener of its chat, with or without the watcher; only an item on the caller's side
of the list is taken for it, so a peer's identical text before, during or after the send is news
(for the watcher too); an own item whose side cannot be read goes by what it says, and never comes
back; a send made while add_listen_chat makes or starts the listener is that listener's own; and a
sender probe whose pop-out was closed while it waited for the screen decides nothing, leaving the
item news for whoever reads the chat next. Real clock sped up, threads."""

import collections
import threading

import pytest

from listener_scene import patient
from pellix.infra.uia.send_gate import SEND_GATE
from test_chat_readers import Ledger, facade, watched  # noqa: F401

TEXT = "收到"


def plain_chat(sim, title):
    return sim.add_chat(title, kind="group", members=("张三", "李四"))


class Noted(Ledger):
    """The ledger, with the message key and the sender of each record delivered."""

    def __init__(self, sim):
        super().__init__(sim)
        self.records = []   # (text, key, sender)

    def note(self, msgs):
        with self.lock:
            self.records += [(m.text, m.msg_id, m.sender) for m in msgs]

    def listener(self, title, msg):
        self.note([msg])
        super().listener(title, msg)

    def watcher(self, chat, msgs):
        self.note(msgs)
        super().watcher(chat, msgs)

    def drain_batch(self, facade):
        for title, msgs in facade.get_listen_message(clear=True).items():
            self.note(msgs)
            with self.lock:
                self.got[title] += [("batch", m.text) for m in msgs]

    def keys(self, text):
        with self.lock:
            return [k for t, k, _ in self.records if t == text]

    def senders(self, text):
        with self.lock:
            return [s for t, _, s in self.records if t == text]


@pytest.fixture
def ledger(sim):
    return Noted(sim)


def listeners_of(facade, title, readers):
    found = []
    if "listener" in readers:
        found.append(facade._single_listeners[title])
    if "batch" in readers:
        found.append(facade._multi_manager._listeners[title])
    return found


def listen(sim, facade, ledger, title, readers):
    for how in readers:
        if how == "listener":
            assert facade.add_listen_chat(title, ledger.listener) is True
        else:
            facade.add_listens([title], need_nickname=True)
            facade.start_listen()


# A send registers what its item will say with each listener of the chat once (a watcher running
# beside them made it twice, and the spare took a peer's identical text, seconds later, for the
# caller's); the peer's text after the send's own item is news.
@pytest.mark.parametrize("watching", [False, True])
@pytest.mark.parametrize("readers, after", [(("listener",), 1), (("listener",), 6), (("listener",), 10),
                                            (("batch", "listener"), 6)])
def test_a_send_is_one_echo_per_listener_and_a_peers_identical_text_after_it_is_news(sim, facade, ledger, watching,
                                                                                    readers, after):
    chat = watched(sim, facade, ledger, "Ola") if watching else plain_chat(sim, "Ola")
    listen(sim, facade, ledger, "Ola", readers)
    listeners = listeners_of(facade, "Ola", readers)
    assert facade.send_message("Ola", TEXT) is True
    assert sim.wait_for(lambda: [i.own for i in chat.items()][-1:] == [True], patient(sim, 5))
    own = chat.items()[-1]
    assert sim.wait_for(lambda: all(l._last_key == own.key for l in listeners), patient(sim, 5))
    assert [l._recent_sent for l in listeners] == [[]] * len(listeners)   # its one echo met, none left
    sim.clock.sleep(after)
    peer = chat.deliver_text("李四", TEXT)
    expected = [peer.key] * len(readers)
    assert sim.wait_for(lambda: ledger.drain_batch(facade) or sorted(ledger.keys(TEXT)) == expected,
                        patient(sim, 5)), ledger.records
    ledger.settled(facade)
    assert ledger.keys(TEXT) == expected


def send(facade, title, listener_reply):
    assert facade.send_message(title, TEXT) is True


def reply(facade, title, listener_reply):
    assert listener_reply[0](TEXT) is True


# The caller's text goes into the chat (a send from the main window, or a reply), and a peer's
# identical text shows before the caller's own item: the peer's item is news, the caller's item is
# its echo.
@pytest.mark.parametrize("watching", [False, True])
@pytest.mark.parametrize("readers, road", [(("listener",), send), (("listener",), reply), (("batch",), send)])
def test_a_peers_identical_text_before_the_callers_own_item_is_news(sim, facade, ledger, watching, readers, road):
    chat = watched(sim, facade, ledger, "Pia") if watching else plain_chat(sim, "Pia")
    replies = []

    def on_message(title, msg, reply_fn):
        replies.append(reply_fn)
        ledger.listener(title, msg)

    if readers == ("listener",):
        assert facade.add_listen_chat("Pia", on_message) is True
    else:
        listen(sim, facade, ledger, "Pia", readers)
    ledger.news(chat, "q", facade)
    sim.knobs.echo_delay = 2.0
    road(facade, "Pia", replies)
    peer = chat.deliver_text("李四", TEXT)
    assert sim.wait_for(lambda: [i.own for i in chat.items()][-2:] == [False, True], patient(sim, 5))
    assert sim.wait_for(lambda: ledger.drain_batch(facade) or ledger.keys(TEXT), patient(sim, 5))
    ledger.settled(facade)
    assert ledger.keys(TEXT) == [peer.key]


class MakesOrStartsWhileSending:
    """add_listen_chat's listener, with a send into its chat while it is made or started."""

    def __init__(self, facade, moment):
        from pellix import wechat
        self.sent = []

        class Sending(wechat.ChatWindowListener):
            def __init__(inner, *args, **kwargs):
                super().__init__(*args, **kwargs)
                if moment == "made":
                    self.send(facade, inner.title)

            def start(inner):
                if moment == "started":
                    self.send(facade, inner.title)
                super().start()

        self.cls = Sending

    def send(self, facade, title):
        text = "hello %d" % len(self.sent)
        self.sent.append(text)
        assert facade.send_message(title, text) is True


# No watcher: the send's item shows only after the listener has taken its starting point, so it is
# one of the items the listener reads as new.
@pytest.mark.parametrize("moment", ["made", "started"])
def test_a_send_while_add_listen_chat_makes_or_starts_the_listener_is_its_own(sim, facade, ledger, monkeypatch,
                                                                             moment):
    from pellix import wechat
    chat = plain_chat(sim, "Quy")
    sending = MakesOrStartsWhileSending(facade, moment)
    monkeypatch.setattr(wechat, "ChatWindowListener", sending.cls)
    sim.knobs.echo_delay = 3.0
    assert facade.add_listen_chat("Quy", ledger.listener) is True
    listener = facade._single_listeners["Quy"]
    assert [i.own for i in chat.items()] == []                       # not shown yet
    assert sim.wait_for(lambda: [i.own for i in chat.items()] == [True], patient(sim, 10))
    assert sim.wait_for(lambda: listener._last_key == chat.items()[-1].key, patient(sim, 10))
    ledger.news(chat, "m1")
    ledger.settled()
    ledger.assert_once("Quy", ["m1"], own=sending.sent)


def user_closes_while_the_probe_waits_for_the_screen(sim, chat, text):
    """A peer's `text` arrives while the screen is busy; its listener reads it and waits for the
    screen for its sender probe, and the user closes the chat's pop-out meanwhile."""
    with SEND_GATE:
        chat.deliver_text("李四", text)
        assert sim.wait_for(lambda: [r for r in sim.journal(op="name") if r.result == text], patient(sim, 5))
        sim.close_popout(chat.title)


def next_reader_the_watcher(sim, facade, ledger, chat, listener):
    assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))


def next_reader_a_new_listener(sim, facade, ledger, chat, listener):
    assert facade.add_listen_chat(chat.title, ledger.listener, need_nickname=True) is True


def next_reader_the_same_listener(sim, facade, ledger, chat, listener):
    sim.open_popout(chat.title)                                      # the user opens it again at once


# A probe that meets a closed pop-out: "no menu" means nothing, and the item is neither handled nor
# among what the listener read; whoever reads the chat next delivers it (a listener with the sender
# its own probe finds, the watcher with none), never the probe that decided nothing.
@pytest.mark.parametrize("readers, next_reader, delivered", [
    (("listener",), next_reader_the_watcher, ("watcher", None)),
    (("batch",), next_reader_the_watcher, ("watcher", None)),
    (("listener",), next_reader_a_new_listener, ("listener", "李四")),
    (("listener",), next_reader_the_same_listener, ("listener", "李四")),
])
def test_a_probe_meeting_a_closed_popout_leaves_the_item_news_for_the_next_reader(sim, facade, ledger, readers,
                                                                                  next_reader, delivered):
    watching = next_reader is next_reader_the_watcher
    chat = watched(sim, facade, ledger, "Ria") if watching else plain_chat(sim, "Ria")
    if readers == ("listener",):
        assert facade.add_listen_chat("Ria", ledger.listener, need_nickname=True) is True
        listener = facade._single_listeners["Ria"]
    else:
        facade.add_listens(["Ria"], need_nickname=True)
        facade.start_listen()
        listener = facade._multi_manager._listeners["Ria"]
    ledger.news(chat, "m1", facade)
    user_closes_while_the_probe_waits_for_the_screen(sim, chat, "m2")
    next_reader(sim, facade, ledger, chat, listener)
    ledger.news(chat, "m3", facade, timeout=10)
    ledger.settled(facade)
    ledger.assert_once("Ria", ["m1", "m2", "m3"])
    assert (ledger.readers("Ria", "m2"), ledger.senders("m2")) == ([delivered[0]], [delivered[1]])


def own_items(chat):
    return sum(1 for i in chat.items() if i.own)


def rounds_of_sends(sim, facade, chats, rounds, peer_text):
    """A thread for each chat: `rounds` times the caller's send of TEXT into it, the peer's
    peer_text(round) arriving at that moment (before the send's own item shows), and the wait for
    that item."""
    errors = []

    def rounds_into(chat):
        try:
            for r in range(rounds):
                shown = own_items(chat)
                assert facade.send_message(chat.title, TEXT) is True
                if peer_text is not None:
                    chat.deliver_text("李四", peer_text(r))
                assert sim.wait_for(lambda: own_items(chat) == shown + 1, patient(sim, 5))
        except BaseException as e:   # noqa: B036 (raised again on the test's thread)
            errors.append(e)

    threads = [threading.Thread(target=rounds_into, args=(chat,)) for chat in chats]
    for t in threads:
        t.start()
    for t in threads:
        t.join(patient(sim, 60))
    assert not errors and not any(t.is_alive() for t in threads), errors


# The watcher reads chats whose peer writes what the caller is sending at that moment (while the
# send is announced to it, or just after, before the send's own item shows): the peer's item, on
# the peer's side, is news; only the caller's own item is the send's echo. Two chats sent into
# from two threads, the same text every round.
@pytest.mark.parametrize("moment", ["as the send is announced", "once it is announced"])
def test_a_peers_text_saying_what_the_caller_sends_at_that_moment_is_news_for_the_watcher(sim, facade, ledger,
                                                                                         monkeypatch, moment):
    from pellix.infra.uia import newmessage
    chats = {t: watched(sim, facade, ledger, t) for t in ("Sol", "Tam")}
    announce = newmessage.WeixinNewMessage.notify_external_send
    peers = collections.Counter()

    def announced(watcher, chat_name, *args, **kwargs):
        if moment == "once it is announced":
            announce(watcher, chat_name, *args, **kwargs)
        chats[chat_name].deliver_text("李四", TEXT)
        peers[chat_name] += 1
        if moment == "as the send is announced":
            announce(watcher, chat_name, *args, **kwargs)

    monkeypatch.setattr(newmessage.WeixinNewMessage, "notify_external_send", announced)
    sim.knobs.echo_delay = 1.0
    rounds_of_sends(sim, facade, chats.values(), 3, None)
    for title, chat in chats.items():
        ledger.news(chat, "after", facade)
    ledger.settled(facade)
    assert peers == {"Sol": 3, "Tam": 3}
    for title in chats:
        assert ledger.readers(title, TEXT) == ["watcher"] * 3, ledger.got[title]
        ledger.assert_once(title, ["m0", "after"])


# The caller's own item whose side cannot be read (nothing in it has a place: its bubble's
# rectangle cannot be read, and it has no avatar) goes by what it says: a send's echo, never news,
# for every reader, whether it tells senders apart or not. Two chats sent into from two threads, the
# same text every round, a peer's message after each send.
@pytest.mark.parametrize("reader, need_nickname", [("watcher", False), ("listener", False), ("listener", True),
                                                   ("batch", False), ("batch", True)])
def test_the_echo_of_a_send_whose_item_has_no_side_never_comes_back(sim, facade, ledger, reader, need_nickname):
    titles = ("Uma", "Vic")
    if reader == "watcher":
        chats = [watched(sim, facade, ledger, t) for t in titles]
    else:
        chats = [plain_chat(sim, t) for t in titles]
        for chat in chats:
            if reader == "listener":
                assert facade.add_listen_chat(chat.title, ledger.listener, need_nickname=need_nickname) is True
            else:
                facade.add_listens([chat.title], need_nickname=need_nickname)
                facade.start_listen()
    sideless = sim.fault("bounding_rectangle", times=None,
                         when=lambda args: args[0]["class_name"] == "mmui::XTextView" and args[0]["name"] == TEXT)
    sim.knobs.echo_delay = 1.0
    rounds_of_sends(sim, facade, chats, 3, lambda r: "m%d" % (r + 1))
    for chat in chats:
        ledger.news(chat, "after", facade)
    ledger.settled(facade)
    assert sideless.hits > 0
    for chat in chats:
        assert [i.name for i in chat.items() if i.own] == [TEXT] * 3
        ledger.assert_once(chat.title, ["m1", "m2", "m3", "after"], own=[TEXT])
