"""Where what the messages say cannot tell a reader's place (a run of one text or of pictures from
the chat's first message on, longer than a read walks back, whoever reads it; a backlog of one text
read at once; a window whose keys are new or whose items were deleted), the list itself tells it:
its first item and where the place's newest item stood, the keys of a window that stays open. A
recall of a read message (the list's first item too), or a look at the window that fails or finds
the keys gone, costs no message and delivers none again; and where what the messages say tells the
place, it still does. Where a deletion moves a place and nothing tells it, or a muted chat's dot
cannot say how many came, the badge decides with a warning.
Each message once and in order; the peer sends from a thread of its own. Real clock sped up,
threads."""

import logging
import threading

import pytest

from listener_scene import patient
from pellix.infra.uia.send_gate import SEND_GATE
from test_chat_readers import closed_by_user, facade, ledger, watched  # noqa: F401 (fixtures)
from test_hand_over_places import listen
from test_identical_messages import burst
from test_recalls_and_patterns import PICTURE, Heard, after_the_read, backlog_of_one_text

# ---------------------------------------------------------------- scenes where only the list tells

def peer_sends(heard, text, n, at_once):
    """The peer's `n` messages saying `text` (PICTURE: pictures), `at_once` between two of the
    watcher's visits (under SEND_GATE), else at 12 a second."""
    said = "图片" if text is PICTURE else text
    if at_once is None:
        heard.hear([text] * n, every=1 / 12, timeout=120)
        return
    for at in range(0, n, at_once):
        with SEND_GATE:
            for _ in range(min(at_once, n - at)):
                if text is PICTURE:
                    heard.chat.deliver_image("李四")
                else:
                    heard.chat.deliver_text("李四", text)
            heard.expected += [said] * min(at_once, n - at)
        heard.all_of_it(timeout=60)


def run_from_the_chats_first_message(text, at_once):
    """"m0", then 600 messages alike: the place begins at the list's first item (too few items
    before its anchor to hold one elsewhere), which no read walks back to past 500 items."""
    def scene(sim, facade, ledger, monkeypatch):
        heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
        peer_sends(heard, text, 600, at_once)
        heard.hear(["ok", "q"])
    pace = "steadily_at_12_a_second" if at_once is None else "%d_at_a_time" % at_once
    scene.__name__ = "%s_from_the_start_%s" % ("pictures" if text is PICTURE else "one_text", pace)
    return scene


def stopped_as_it_delivers(sim, facade, ledger, monkeypatch):
    """The single listener's callback, at its first message, returns only once the listener is
    asked to stop: the stop ends a pass that has handed on a message. Set once it waits."""
    delivered, waits = ledger.listener, threading.Event()

    def deliver(title, msg):
        delivered(title, msg)
        if not waits.is_set():
            listener = facade._single_listeners[title]
            waits.set()
            assert sim.wait_for(lambda: listener._reading_ended, patient(sim, 10))
    monkeypatch.setattr(ledger, "listener", deliver)
    return waits


def handed_on_during_the_run(road):
    """The run from the chat's first message goes on while the chat changes reader: to a listener
    (it goes on from the watcher's place), or back from one stopped with its window left open (the
    watcher reads on through it from the listener's place; no badge counts what comes meanwhile),
    also as its pass hands on a message."""
    def scene(sim, facade, ledger, monkeypatch):
        heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
        peer_sends(heard, "ok", 600, 100)
        delivering = road.endswith("as_it_delivers") and stopped_as_it_delivers(sim, facade, ledger, monkeypatch)
        stream = burst(sim, heard.chat, ["ok"] * 60, 1 / 12)
        heard.expected += ["ok"] * 60
        sim.clock.sleep(1.0)
        listener = listen(sim, facade, ledger, "Ann", "single")
        sim.clock.sleep(1.0)
        if road == "to_a_listener":
            closed_by_user(sim, "Ann", listener)
        else:
            assert not delivering or sim.wait_for(delivering.is_set, patient(sim, 10))
            facade.stop_listen("Ann")
            assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))
        stream.join()
        heard.all_of_it()
        heard.hear(["ok"] * 30, every=1 / 12)
    scene.__name__ = "a_run_handed_on_%s" % road
    return scene


def backlog_then_a_steady_stream(sim, facade, ledger, monkeypatch):
    heard = backlog_of_one_text(sim, facade, ledger)
    heard.hear(["ok"] * 240, every=1 / 12, timeout=120)


def backlog_then_one_after_the_badges_last_look(sim, facade, ledger, monkeypatch):
    """The badge does not count a message that comes as the visit lists the items."""
    from pellix.infra.uia import convo_seek
    heard = backlog_of_one_text(sim, facade, ledger)
    listed = convo_seek.read_message_items
    late = []

    def one_comes_then_listed(win):
        if not late:
            late.append(heard.chat.deliver_text("李四", "ok"))
        return listed(win)
    monkeypatch.setattr(convo_seek, "read_message_items", one_comes_then_listed)
    heard.expected.append("ok")
    heard.hear(["ok", "ok"])
    assert late


def a_window_whose_items_got_new_keys(deleted=None, distinct=False):
    """600 "ok" (or 600 distinct texts) read through a window the user keeps open; the user scrolls
    to the top and back, and the list gives the items near its end new keys: the keys of the newest
    items the last read met tell nothing. `deleted`: then the user deletes that item, which moves the
    place up by one: the 301st or the list's first, where a key further back that the scroll left
    tells the place; of distinct texts, one between such a key and the place, where the texts do."""
    said = (lambda n: "t%d" % n) if distinct else (lambda n: "ok")

    def scene(sim, facade, ledger, monkeypatch):
        facade.stop_new_message_listen()
        sim.knobs.recycling = "rekey"
        chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
        for n in range(600):
            chat.deliver_text("李四", said(n))
        window = sim.open_popout("Ann")
        assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True   # reads it from its newest item
        heard = Heard(sim, facade, ledger, chat)
        memory = facade._newmsg_watcher._memory
        assert sim.wait_for(lambda: memory.known.get("Ann") and memory.known["Ann"][0].keys, patient(sim, 10))
        keys = dict(memory.known["Ann"][0].keys)
        with SEND_GATE:
            window.scroll_offset = 10 ** 8
            window.scroll_offset = 0
            if deleted is not None:
                chat.items()[deleted].vanish()
        assert chat.items()[-1].key not in keys
        heard.hear([said(600)])
        heard.hear([said(601), said(602)])
    which = {300: "301st", 0: "lists_first", 590: "591st_text"}.get(deleted)
    scene.__name__ = ("a_window_whose_items_got_new_keys" if deleted is None
                      else "the_%s_deleted_from_a_window_whose_keys_were_renewed" % which)
    return scene


def messages_deleted_from_a_window_a_stopped_listener_left_open(sim, facade, ledger, monkeypatch):
    """The user deletes the newest messages read through the window: the keys of what was read say
    that what stands after the newest one still there is new, whatever it says."""
    heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
    listener = listen(sim, facade, ledger, "Ann", "single")
    heard.hear(["a1", "a2", "a3", "ok"])
    facade.stop_listen("Ann")   # its window stays open
    assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))
    memory = facade._newmsg_watcher._memory

    def read_through_the_window_since():   # the watcher took the chat back and read it through the window
        with SEND_GATE:
            return "Ann" not in memory.readers and "Ann" not in memory.owed and memory.known["Ann"][0].keys
    assert sim.wait_for(read_through_the_window_since, patient(sim, 10))
    with SEND_GATE:
        heard.peer_items()[-1].vanish()
    heard.hear(["n1"])
    with SEND_GATE:   # the two newest read
        for item in heard.peer_items()[-2:]:
            item.vanish()
    heard.hear(["n2"])
    heard.hear(["n3"])


def a_recall_of_what_a_visit_just_read_while_its_pop_out_is_open(sim, facade, ledger, monkeypatch):
    """A chat of 62 messages. The visit's look at its window before the close no longer meets the
    newest item it read (its recall line has a key of its own): no message counts as come, old ones
    least of all."""
    heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
    heard.hear(["t%d" % n for n in range(60)])
    done = after_the_read(monkeypatch, lambda title: heard.peer_items()[-1].recall())
    heard.hear(["n1"])
    assert done
    heard.hear(["n2"])


SCENES = ([run_from_the_chats_first_message(t, at_once) for t in ("ok", PICTURE) for at_once in (100, 120, None)]
          + [handed_on_during_the_run(road) for road in ("to_a_listener", "back_from_a_listener",
                                                             "back_from_a_listener_stopped_as_it_delivers")]
          + [backlog_then_a_steady_stream, backlog_then_one_after_the_badges_last_look,
             a_window_whose_items_got_new_keys(), messages_deleted_from_a_window_a_stopped_listener_left_open,
             a_recall_of_what_a_visit_just_read_while_its_pop_out_is_open])


@pytest.mark.parametrize("scene", SCENES, ids=[s.__name__ for s in SCENES])
def test_where_what_the_messages_say_cannot_tell_the_place_each_message_arrives_once(sim, facade, ledger, monkeypatch,
                                                                                    caplog, scene):
    caplog.set_level(logging.WARNING, logger="pellix")
    scene(sim, facade, ledger, monkeypatch)
    # the place was there to be told: no reader says it was not found, or could not be told
    assert not [r.getMessage() for r in caplog.records if "上次读到" in r.getMessage() or "找不到" in r.getMessage()]


# ---------------------------------------------------------------- scenes that pass by what the messages say

def test_a_message_that_comes_while_a_visits_pop_out_is_open_is_owed_where_the_look_at_the_window_fails(
        sim, facade, ledger, monkeypatch):
    from pellix.infra.uia.session_watch.visit import ChatVisit
    chat = watched(sim, facade, ledger, "Ann")
    other = sim.add_chat("Bob", kind="group", members=("张三", "李四"))
    heard = Heard(sim, facade, ledger, chat)

    def another_chat_and_this_one(title):
        other.deliver_text("李四", "to Bob")   # rebuilds the rows: the close looks at the window
        chat.deliver_text("李四", "while open")
        return title
    done = after_the_read(monkeypatch, another_chat_and_this_one)
    monkeypatch.setattr(ChatVisit, "_came_after", lambda self, win, keys, *args: None)   # the look failed
    chat.deliver_text("李四", "a1")
    heard.expected += ["a1", "while open"]
    heard.all_of_it()
    assert done
    heard.hear(["a2"])


def muted_chat_read_up_to(sim, facade, ledger, texts, every):
    """A muted chat (its dot counts one at least) whose messages the watcher has read as they came."""
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    chat.muted = True
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05, include_muted=True) is True
    heard = Heard(sim, facade, ledger, chat)
    heard.hear(["m0"])
    for at in range(0, len(texts), every):
        with SEND_GATE:
            for text in texts[at:at + every]:
                chat.deliver_text("李四", text)
            heard.expected += texts[at:at + every]
        heard.all_of_it(timeout=60)
    return heard


def test_a_muted_chats_new_messages_that_say_its_last_block_again_with_the_newest_recalled_all_arrive(
        sim, facade, ledger):
    block = ["h1", "ok", "h2", "ok", "ok", "h3", "h4"]
    heard = muted_chat_read_up_to(sim, facade, ledger, block, 1)
    with SEND_GATE:   # one read meets them all
        for text in block:
            heard.chat.deliver_text("李四", text)
        heard.peer_items()[-1].recall()
        heard.expected += block[:-1]
    heard.all_of_it()
    heard.hear(["one more"])


def test_a_muted_chats_new_messages_after_a_long_pattern_all_arrive(sim, facade, ledger):
    heard = muted_chat_read_up_to(sim, facade, ledger, [["x", "y", "z"][n % 3] for n in range(600)], 100)
    with SEND_GATE:
        for text in ["q", "z", "w"]:
            heard.chat.deliver_text("李四", text)
        heard.expected += ["q", "z", "w"]
    heard.all_of_it()


@pytest.mark.parametrize("reader", ["watcher", "listener"])
def test_of_two_places_each_met_only_thanks_to_a_recall_line_the_older_is_taken(sim, facade, ledger, reader):
    """The newest message read is recalled; then the place's messages are said again and the newest
    of those is recalled too: both read alike, and taking the newer would lose them."""
    block = ["h1", "ok", "h2", "ok", "ok", "h3", "h4"]
    chat = watched(sim, facade, ledger, "Ann")
    heard = Heard(sim, facade, ledger, chat)
    if reader == "listener":   # the second of two listeners goes on after the first one's place
        facade.stop_new_message_listen()
        first = listen(sim, facade, ledger, "Ann", "single")
        heard.hear(block)
        facade.stop_listen("Ann")   # its window stays open
        assert sim.wait_for(lambda: not first.is_alive(), patient(sim, 10))
    else:
        heard.hear(block)
    with SEND_GATE:
        heard.peer_items()[-1].recall()
        for text in block:
            chat.deliver_text("李四", text)
        heard.peer_items()[-1].recall()
        heard.expected += block[:-1]
    if reader == "listener":
        listen(sim, facade, ledger, "Ann", "single")
    heard.all_of_it()
    heard.hear(["one more"])


# ---------------------------------------------------------------- a place moved, a first item recalled, a dot

def deleted_inside_a_run(sim, facade, ledger, monkeypatch):
    """"m0" and 30 "ok" read; the user deletes the 16th and 17th "ok". An "ok" shows a badge, and
    two more come between the halves of the visit's double click: the list says one is new (the
    place moved up by the deletions), the badge three, and it decides."""
    from test_newmessage_chats import arrives_between_the_halves
    heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
    heard.hear(["ok"] * 30)
    with SEND_GATE:
        for item in heard.peer_items()[16:18]:
            item.vanish()
        heard.chat.deliver_text("李四", "ok")
        halves = arrives_between_the_halves(sim, heard.chat, "ok", "ok")
        heard.expected += ["ok"] * 3
    heard.all_of_it()
    assert "moved" in halves
    heard.hear(["ok"])


def the_lists_first_item_recalled(sim, facade, ledger, monkeypatch):
    """"m0" and 600 "ok" read; the peer recalls "m0": its recall line stands for it, and the list
    starts where it started."""
    heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
    peer_sends(heard, "ok", 600, 100)
    with SEND_GATE:
        heard.peer_items()[0].recall()
    heard.hear(["ok"])
    heard.hear(["ok", "ok"])


def a_muted_chats_first_read(sim, facade, ledger, monkeypatch):
    """A muted chat the user had read, then three unread: its dot counts one at least, and the
    first read cannot tell how many came; the reads after it go by its place."""
    facade.stop_new_message_listen()
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    chat.muted = True
    for text in ("r1", "r2", "u1", "u2", "u3"):
        chat.deliver_text("李四", text)
        if text == "r2":
            sim.open_popout("Ann")
            sim.close_popout("Ann")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05, include_muted=True) is True
    heard = Heard(sim, facade, ledger, chat)
    assert sim.wait_for(lambda: ledger.texts("Ann"), patient(sim, 10))
    ledger.settled(facade)
    got = ledger.texts("Ann")
    assert got == ["u1", "u2", "u3"][-len(got):]   # the newest, as many as it could tell
    heard.expected = got
    heard.hear(["n1", "n2"])


UNTOLD = "按未读数读取"   # the badge decided
PLACE_MOVED = [(deleted_inside_a_run, UNTOLD),
               (a_window_whose_items_got_new_keys(deleted=300), None),
               (a_window_whose_items_got_new_keys(deleted=0), None),
               (a_window_whose_items_got_new_keys(deleted=590, distinct=True), None),
               (the_lists_first_item_recalled, None),
               (a_muted_chats_first_read, "更早的未读消息可能漏掉")]


@pytest.mark.parametrize("scene, warned", PLACE_MOVED, ids=[s.__name__ for s, _ in PLACE_MOVED])
def test_a_moved_place_a_recalled_first_item_or_a_muted_chats_first_read_loses_no_message_silently(
        sim, facade, ledger, monkeypatch, caplog, scene, warned):
    """Each message once and in order where the list, its keys or the badge tell it; where only the
    badge does, or nothing tells how many came, one warning says so."""
    caplog.set_level(logging.WARNING, logger="pellix.infra.uia.newmessage")
    scene(sim, facade, ledger, monkeypatch)
    lines = [r.getMessage() for r in caplog.records if r.name == "pellix.infra.uia.newmessage"]
    assert len(lines) == (warned is not None) and all(warned in line for line in lines), lines
