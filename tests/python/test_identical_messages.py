"""Messages that say the same thing ("ok" again and again, a burst of pictures, which all read
alike) reach the caller once each and in order, whoever reads the chat: the session-list watcher,
a listener, and the hand-overs between them. Real clock sped up, threads."""

import threading

import pytest

from listener_scene import patient
from pellix.infra.uia.send_gate import SEND_GATE
from test_chat_readers import closed_by_user, facade, ledger, watched  # noqa: F401 (fixtures)


def burst(sim, chat, texts, every):
    """A peer sends `texts` (None: a picture), one each `every` seconds of the clock, on a thread
    of its own; returns the thread, started."""
    def send():
        for text in texts:
            if text is None:
                chat.deliver_image("李四")
            else:
                chat.deliver_text("李四", text)
            sim.clock.sleep(every)

    t = threading.Thread(target=send, daemon=True)
    t.start()
    return t


def sent_by_peer(chat):
    """What the peer's messages say, in the chat's order (a picture: None)."""
    return [None if i["kind"] == "image" else i["name"] for i in chat.transcript() if i["sender"] == "李四"]


def delivered_in_order(sim, facade, ledger, chat):
    """Every message of the peer reached the caller once, in order."""
    ledger.settled(facade)
    pictures = {"图片"}
    got = [None if t in pictures else t for t in ledger.texts(chat.title)]
    assert got == sent_by_peer(chat), ledger.got[chat.title]


def alone(sim, facade, ledger, chat):
    burst(sim, chat, ["ok"] * 40, 0.12).join()


def pictures(sim, facade, ledger, chat):
    burst(sim, chat, [None] * 30, 0.03).join()


def handed_back_and_forth(sim, facade, ledger, chat, texts, give_back, rounds):
    """`rounds` times: a listener takes the chat and hears `texts`, gives it back to the watcher
    (`give_back`), which hears `texts` again."""
    for _ in range(rounds):
        assert facade.add_listen_chat(chat.title, ledger.listener) is True
        burst(sim, chat, texts, 0.1).join()
        assert sim.wait_for(lambda: len(ledger.texts(chat.title)) == len(sent_by_peer(chat)), patient(sim, 5))
        give_back(facade._single_listeners[chat.title])
        burst(sim, chat, texts, 0.1).join()
        ledger.settled()


def given_back_by_close(sim, facade, ledger, chat):
    handed_back_and_forth(sim, facade, ledger, chat, ["ok"] * 3,
                          lambda listener: closed_by_user(sim, chat.title, listener), 3)


def given_back_by_stop(sim, facade, ledger, chat):
    # the window stays open: the watcher reads through it, and the next listener takes it again
    handed_back_and_forth(sim, facade, ledger, chat, ["ok"] * 3, lambda _: facade.stop_listen(chat.title), 3)


def alternating(sim, facade, ledger, chat):
    handed_back_and_forth(sim, facade, ledger, chat, ["a", "b", "a", "b"],
                          lambda listener: closed_by_user(sim, chat.title, listener), 3)


def open_window_one_at_a_time(sim, facade, ledger, chat):
    assert facade.add_listen_chat(chat.title, ledger.listener) is True
    facade.stop_listen(chat.title)
    for n in range(1, 9):
        chat.deliver_text("李四", "ok")
        assert sim.wait_for(lambda: ledger.texts(chat.title).count("ok") >= n, patient(sim, 5))


def added_during_arrivals(sim, facade, ledger, chat):
    arrivals = burst(sim, chat, ["ok"] * 30, 0.06)
    sim.clock.sleep(0.5)
    assert facade.add_listen_chat(chat.title, ledger.listener) is True
    arrivals.join()


def muted(sim, facade, ledger, chat):
    for every in (0.1, 0.3, 0.02):
        burst(sim, chat, ["ok"] * 3, every).join()
        ledger.settled()


SCENES = [alone, pictures, given_back_by_close, given_back_by_stop, alternating, open_window_one_at_a_time,
          added_during_arrivals, muted]


@pytest.mark.parametrize("scene", SCENES, ids=[s.__name__ for s in SCENES])
def test_each_of_several_identical_messages_reaches_the_caller_once_and_in_order(sim, facade, ledger, scene):
    if scene is muted:
        chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
        chat.muted = True
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05, include_muted=True) is True
        chat.deliver_text("李四", "m0")
        assert ledger.arrived("Ann", "m0")
    else:
        chat = watched(sim, facade, ledger, "Ann")
    scene(sim, facade, ledger, chat)
    delivered_in_order(sim, facade, ledger, chat)


# ---------------------------------------------------------------- what a place holds and where it stands

KINDS = {
    "distinct": lambda n: [f"t{i}" for i in range(n)],
    "one text": lambda n: ["ok"] * n,
    "pictures": lambda n: [None] * n,
    "a pattern": lambda n: ["a", "b"] * (n // 2),
}


def peer_sends(chat, texts):
    """The peer's messages (None: a picture), at once."""
    for text in texts:
        if text is None:
            chat.deliver_image("李四")
        else:
            chat.deliver_text("李四", text)


def until_delivered(sim, ledger, chat):
    """Waits until the watcher has delivered as many messages as the peer sent."""
    assert sim.wait_for(lambda: len(ledger.texts(chat.title)) >= len(sent_by_peer(chat)), patient(sim, 10))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("read_before", [False, True], ids=["never read", "read before"])
def test_a_read_of_more_unread_messages_than_a_place_holds_delivers_them_all(sim, facade, ledger, kind, read_before):
    """A place holds its anchor and a few items: the read goes on until it holds every message the
    badge counts, not only as far as its place."""
    if read_before:
        chat = watched(sim, facade, ledger, "Ann")
        with SEND_GATE:   # between two of the watcher's visits
            peer_sends(chat, KINDS[kind](30))
    else:
        chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
        peer_sends(chat, KINDS[kind](30))
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    delivered_in_order(sim, facade, ledger, chat)


@pytest.mark.parametrize("kind", ["one text", "pictures"])
@pytest.mark.parametrize("left_open_by", ["the user", "a listener"])
def test_a_chat_of_one_text_read_through_a_window_left_open_delivers_each_message_once(
        sim, facade, ledger, kind, left_open_by):
    """Every item of the chat says the same: its place begins at the list's start, and is found
    there in the window that stays open."""
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    peer_sends(chat, KINDS[kind](3))
    if left_open_by == "the user":
        sim.open_popout("Ann")   # open when the watcher starts: it goes on from the newest item
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
        before = 3
    else:
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
        until_delivered(sim, ledger, chat)
        assert facade.add_listen_chat("Ann", ledger.listener) is True
        burst(sim, chat, KINDS[kind](2), 0.1).join()
        until_delivered(sim, ledger, chat)
        facade.stop_listen("Ann")   # its window stays open
        before = 0
    for n in range(4):
        peer_sends(chat, KINDS[kind](1))
        assert sim.wait_for(lambda: len(ledger.texts("Ann")) >= len(sent_by_peer(chat)) - before, patient(sim, 10))
    ledger.settled()
    pictures = {"图片"}
    assert [None if t in pictures else t for t in ledger.texts("Ann")] == sent_by_peer(chat)[before:]
    assert [w.title for w in sim.popouts()] == ["Ann"]


@pytest.mark.parametrize("history", [["hi", "ok"], ["a", "b", "c"], ["a", "b", "a", "b"]])
def test_new_messages_that_say_again_a_whole_short_chat_read_through_a_window_left_open_are_all_delivered(
        sim, facade, ledger, history):
    """The chat's place begins at the list's first item (too few items to hold one elsewhere), and
    stands only there: the same messages again, read with no badge to count them, are new."""
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    peer_sends(chat, history)
    sim.open_popout("Ann")   # open when the watcher starts: it goes on from the newest item
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    memory = facade._newmsg_watcher._memory
    assert sim.wait_for(lambda: memory.known.get("Ann") and memory.known["Ann"][0].place, patient(sim, 10))
    with SEND_GATE:   # one read meets them all
        peer_sends(chat, history)
    assert sim.wait_for(lambda: ledger.texts("Ann") == history, patient(sim, 10)), ledger.got["Ann"]
    ledger.settled()
    assert ledger.texts("Ann") == history


@pytest.mark.parametrize("kind", ["one text", "pictures", "distinct"])
def test_new_messages_that_repeat_the_place_while_its_anchor_lies_beyond_the_walk_are_all_delivered(
        sim, facade, ledger, monkeypatch, kind):
    """The watcher has read a run longer than a read walks back as it grew; then come messages that
    say again what stood before the run and its newest, and one more as the visit opens the window
    (no badge counts it): the place is where it stood, behind the new ones, and none is lost."""
    from pellix.infra.uia import convo_seek
    chat = watched(sim, facade, ledger, "Ann")
    head = ["h1", "h2", "h3", "h4", "h5", "anchor"]
    run = KINDS[kind](600)
    with SEND_GATE:
        peer_sends(chat, head)
    for i in range(0, len(run), 50):   # read as it grows
        with SEND_GATE:
            peer_sends(chat, run[i:i + 50])
        until_delivered(sim, ledger, chat)
    listed = convo_seek.read_message_items
    arrivals = [run[-1]]

    def arrival_then_listed(win):
        if arrivals:
            peer_sends(chat, [arrivals.pop()])
        return listed(win)

    with SEND_GATE:
        peer_sends(chat, head + run[-1:])
        monkeypatch.setattr(convo_seek, "read_message_items", arrival_then_listed)
    delivered_in_order(sim, facade, ledger, chat)
    assert not arrivals


def test_a_muted_chats_new_messages_that_say_again_its_whole_place_in_one_read_are_all_delivered(sim, facade, ledger):
    """A muted chat's dot says only that something is new: seven messages that say again, in order,
    the whole place the watcher read last (its anchor and the five runs before it), met by one
    read, are all new: the dot counts one at least, so the place is not at the newest item."""
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    chat.muted = True
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05, include_muted=True) is True
    chat.deliver_text("李四", "m0")
    assert ledger.arrived("Ann", "m0")
    history = ["h1", "ok", "h3", "ok", "ok", "h6", "h7"]
    for text in history:
        chat.deliver_text("李四", text)
        assert sim.wait_for(lambda: len(ledger.texts("Ann")) == len(sent_by_peer(chat)), patient(sim, 10))
    with SEND_GATE:   # one read meets them all
        peer_sends(chat, history)
    delivered_in_order(sim, facade, ledger, chat)
