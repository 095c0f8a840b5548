"""A recall, a repeating pattern or a co-reader never costs a message. Whoever reads a chat (the
session-list watcher by its visits or through a window left open, the facade's listeners, one
beside another) finds where it stopped through them: a recall line stands where the recalled message
stood, a pattern is told apart by the item that breaks it, and of two readers' places the one read
last stands unless the older holds all of it and more. Each message once and in order; texts
repeat, pictures read alike, the peer sends from a thread of its own. Real clock sped up, threads."""

import pytest

from listener_scene import patient
from pellix.infra.uia.send_gate import SEND_GATE
from test_chat_readers import closed_by_user, facade, ledger, watched  # noqa: F401 (fixtures)
from test_hand_over_places import listen
from test_identical_messages import burst

PICTURE = None


class Heard:
    """What the caller is to be handed in the chat, in order (a message recalled before anyone read
    it is none of it)."""

    def __init__(self, sim, facade, ledger, chat):
        self.sim, self.facade, self.ledger, self.chat = sim, facade, ledger, chat
        self.expected = list(ledger.texts(chat.title))

    def hear(self, texts, every=0.1, timeout=20):
        """The peer sends `texts` (None: a picture); every message reaches the caller once, in order."""
        burst(self.sim, self.chat, texts, every).join()
        self.expected += ["图片" if t is PICTURE else t for t in texts]
        self.all_of_it(timeout)

    def all_of_it(self, timeout=20):
        def arrived():
            self.ledger.drain_batch(self.facade)
            return self.ledger.texts(self.chat.title) == self.expected
        assert self.sim.wait_for(arrived, patient(self.sim, timeout)), self.difference()
        self.ledger.settled(self.facade)
        assert self.ledger.texts(self.chat.title) == self.expected, self.difference()

    def difference(self):
        """Where what the caller got parts from what it is to get, and who delivered it."""
        got = self.ledger.got[self.chat.title]
        at = next((i for i, (g, e) in enumerate(zip(got, self.expected)) if g[1] != e), min(len(got), len(self.expected)))
        return "got %d of %d; from item %d got %r, expected %r" % (len(got), len(self.expected), at, got[at:at + 8],
                                                                   self.expected[at:at + 8])

    def peer_items(self):
        return [i for i in self.chat.items() if i.sender == "李四" and i.kind != "system"]


# ---------------------------------------------------------------- recalls

HISTORY = ["h1", "ok", "h2", "ok", "ok", PICTURE, "ok", "h3", "ok"]   # the last read's place: "h2" onwards
AFTER = ["ok", PICTURE, "h3", "ok", "n1"]                            # says the place's items again

RECALLED = {   # which of the peer's messages read last are recalled (-1: the newest)
    "the_newest_read": (-1,),
    "the_places_oldest": (-7,),
    "one_inside_a_run": (-4,),
    "two_in_a_row": (-2, -1),
}


def read_by(road, heard):
    """The chat's last messages are read: by the watcher's visits, or by a listener stopped with
    its window left open (the watcher reads on through it)."""
    sim, facade, title = heard.sim, heard.facade, heard.chat.title
    if road == "visit":
        heard.hear(HISTORY)
        assert sim.wait_for(lambda: not sim.popouts(), patient(sim, 5))
        return
    listener = listen(sim, facade, heard.ledger, title, "single")
    heard.hear(HISTORY)
    facade.stop_listen(title)
    assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))
    assert sim.popouts()   # its window stays open


@pytest.mark.parametrize("road", ["visit", "open_window"])
@pytest.mark.parametrize("which", list(RECALLED))
def test_a_recall_of_a_message_read_costs_no_message(sim, facade, ledger, which, road):
    chat = watched(sim, facade, ledger, "Ann")
    heard = Heard(sim, facade, ledger, chat)
    read_by(road, heard)
    with SEND_GATE:   # no read between the recall and what follows it
        items = heard.peer_items()
        for n in RECALLED[which]:
            items[n].recall()
    heard.hear(AFTER)
    heard.hear(["ok", "ok"])   # and the read after that one finds its place too


def test_a_recall_of_a_message_not_read_yet_counts_toward_the_badge_and_is_no_message(sim, facade, ledger):
    chat = watched(sim, facade, ledger, "Ann")
    heard = Heard(sim, facade, ledger, chat)
    heard.hear(HISTORY)
    with SEND_GATE:
        for text in ["ok", "gone", "ok"]:
            item = chat.deliver_text("李四", text)
        items = heard.peer_items()
        items[-2].recall()
        heard.expected += ["ok", "ok"]
    heard.all_of_it()
    heard.hear(AFTER)


def test_a_listener_meets_the_recall_line_of_a_message_it_delivered_and_hands_the_chat_on_after_it(sim, facade,
                                                                                                   ledger):
    chat = watched(sim, facade, ledger, "Ann")
    heard = Heard(sim, facade, ledger, chat)
    listener = listen(sim, facade, ledger, chat.title, "single")
    heard.hear(HISTORY)
    heard.peer_items()[-1].recall()
    heard.hear(["ok"])   # the listener reads the recall line where "ok" stood, and a new "ok"
    closed_by_user(sim, chat.title, listener)
    heard.hear(AFTER)


# ---------------------------------------------------------------- patterns

PATTERNS = {"a_b": ["a", "b"], "picture_ok": [PICTURE, "ok"], "x_y_z": ["x", "y", "z"]}


def long_pattern(heard, pattern, items=600):
    """The chat's last `items` messages repeat `pattern`; the watcher read them as they came."""
    chat = heard.chat
    texts = [pattern[n % len(pattern)] for n in range(items)]
    for at in range(0, items, 100):
        with SEND_GATE:   # a hundred at a time, for one visit
            for text in texts[at:at + 100]:
                if text is PICTURE:
                    chat.deliver_image("李四")
                else:
                    chat.deliver_text("李四", text)
            heard.expected += ["图片" if text is PICTURE else text for text in texts[at:at + 100]]
        heard.all_of_it(timeout=60)


def through_a_window_opened_while_no_watcher_ran(heard, pattern):
    sim, facade, ledger, chat = heard.sim, heard.facade, heard.ledger, heard.chat
    facade.stop_new_message_listen()
    sim.open_popout(chat.title)
    burst(sim, chat, pattern, 0.05).join()
    heard.expected += ["图片" if t is PICTURE else t for t in pattern]
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    heard.all_of_it()
    heard.hear(pattern)


def a_second_period_during_the_visits_opening(heard, pattern):
    """One period shows a badge; the visit's pop-out takes a second to show, and another comes."""
    sim = heard.sim
    sim.knobs.popout_delay = 1.0
    mark = sim.journal.mark()
    burst(sim, heard.chat, pattern, 0.01).join()
    heard.expected += ["图片" if t is PICTURE else t for t in pattern]
    assert sim.wait_for(lambda: sim.journal.count(op="post_message", since=mark) >= 2, patient(sim, 10))
    heard.hear(pattern, every=0.05)   # posted clicks of the visit's double click: its pop-out is on its way
    sim.knobs.popout_delay = 0.06
    heard.hear(pattern)


def a_steady_stream(heard, pattern):
    heard.hear(pattern * 40, every=1 / 12, timeout=60)


PATTERN_ROADS = [through_a_window_opened_while_no_watcher_ran, a_second_period_during_the_visits_opening,
                 a_steady_stream]


@pytest.mark.parametrize("road", PATTERN_ROADS, ids=[r.__name__ for r in PATTERN_ROADS])
@pytest.mark.parametrize("pattern", list(PATTERNS))
def test_a_long_pattern_is_told_apart_by_what_breaks_it(sim, facade, ledger, pattern, road):
    chat = watched(sim, facade, ledger, "Ann")
    heard = Heard(sim, facade, ledger, chat)
    heard.hear(["q1", "q2"])
    long_pattern(heard, PATTERNS[pattern])
    road(heard, PATTERNS[pattern])


def test_a_pattern_longer_than_a_walk_is_told_apart_by_its_period_and_the_badge(sim, facade, ledger):
    """A block of a hundred messages said six times: no walk back reaches what breaks it, its
    marks hold every hundred items, and the badge's count (with what came while a visit's pop-out
    was open after its read) tells which."""
    chat = watched(sim, facade, ledger, "Ann")
    heard = Heard(sim, facade, ledger, chat)
    block = [["x", "y", "z"][n % 3] for n in range(100)]
    for _ in range(6):
        long_pattern(heard, block, items=100)
    heard.hear(block[:60], every=1 / 12, timeout=60)


def backlog_of_one_text(sim, facade, ledger):
    """600 "ok" before the watcher's first read, which meets more than a walk reaches: it delivers
    what the badge counts ("99+": 99)."""
    facade.stop_new_message_listen()
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    for _ in range(600):
        chat.deliver_text("李四", "ok")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    heard = Heard(sim, facade, ledger, chat)
    heard.expected = ["ok"] * 99
    heard.all_of_it()
    return heard


def after_the_read(monkeypatch, then):
    """then(title) runs once, right after a visit's read, while its pop-out is open; the list of
    what it gave is returned (empty until it ran)."""
    from pellix.infra.uia.session_watch.reading import ChatReads
    read = ChatReads._read
    done = []

    def read_then(self, unread, *args):
        got = read(self, unread, *args)
        if not done:
            done.append(then(unread.title))
        return got
    monkeypatch.setattr(ChatReads, "_read", read_then)
    return done


def test_what_comes_while_a_visits_pop_out_is_open_counts_where_only_the_badge_tells(sim, facade, ledger,
                                                                                     monkeypatch):
    """600 "ok" read at once: nothing the messages say tells the place; a message that comes after
    a visit's read, while its pop-out is open, gets no badge, and is counted from the window."""
    heard = backlog_of_one_text(sim, facade, ledger)

    def one_comes(title):
        heard.expected.append("ok")
        return heard.chat.deliver_text("李四", "ok")
    done = after_the_read(monkeypatch, one_comes)
    heard.hear(["ok"])
    assert done
    heard.hear(["ok", "ok"])


# ---------------------------------------------------------------- readers beside each other

@pytest.mark.parametrize("overlap", [["h3", "h4"], ["h3", "h4", "h5"]], ids=["two_items", "three_items"])
def test_a_batch_listener_beside_a_stopped_single_one_goes_on_past_what_they_both_read(sim, facade, ledger, overlap):
    """The single one read "q" after h1..h8 and is stopped (the caller keeps it); the batch one
    reads on, and its newest items say again what the single one's place begins with."""
    chat = watched(sim, facade, ledger, "Ann")
    heard = Heard(sim, facade, ledger, chat)
    single = listen(sim, facade, ledger, chat.title, "single")
    heard.hear(["h%d" % n for n in range(1, 9)] + ["q"])
    batch = listen(sim, facade, ledger, chat.title, "batch")
    facade.stop_listen(chat.title)
    assert sim.wait_for(lambda: not single.is_alive(), patient(sim, 10))
    heard.hear(["x1"] + overlap)
    closed_by_user(sim, chat.title, batch)
    heard.hear(["ok", "c"])
    assert single._last_read()   # kept until here


# ---------------------------------------------------------------- a window that stays open

@pytest.mark.parametrize("run", [["ok"], ["a", "b"]], ids=["one_text", "a_pattern"])
def test_a_window_left_open_is_read_by_the_keys_of_what_was_read_where_nothing_else_tells(sim, facade, ledger, run):
    """600 items of one run before the watcher's first read, through a window the user keeps open:
    no item ends the run within what a read goes back, and no badge counts what comes next."""
    facade.stop_new_message_listen()
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    for n in range(600):
        chat.deliver_text("李四", run[n % len(run)])
    sim.open_popout("Ann")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True   # reads it from its newest item
    heard = Heard(sim, facade, ledger, chat)
    heard.all_of_it()
    assert heard.expected == []
    heard.hear((run * 3)[:3])
    heard.hear(run)


def test_a_message_that_comes_as_the_visit_looks_at_its_window_before_the_close_is_read_later(sim, facade, ledger,
                                                                                                monkeypatch):
    """While the visit's pop-out is open a message gets no badge. Another chat's message rebuilds
    the rows during the read, so the visit looks at its window for what came since; one that comes
    right after that look is seen by the look at the row."""
    from pellix.infra.uia.session_watch.reading import ChatReads
    from pellix.infra.uia.session_watch.visit import ChatVisit
    chat = watched(sim, facade, ledger, "Ann")
    other = sim.add_chat("Bob", kind="group", members=("张三", "李四"))
    heard = Heard(sim, facade, ledger, chat)
    read, looked = ChatReads._read, ChatVisit._came_after
    once = []

    def read_then_bob_writes(self, unread, *args):
        got = read(self, unread, *args)
        if unread.title == "Ann" and not once:
            once.append("read")
            other.deliver_text("李四", "to Bob")
        return got

    def looked_then_one_comes(self, win, key, *args):
        came = looked(self, win, key, *args)
        if once == ["read"]:
            once.append("late")
            chat.deliver_text("李四", "late")
        return came
    monkeypatch.setattr(ChatReads, "_read", read_then_bob_writes)
    monkeypatch.setattr(ChatVisit, "_came_after", looked_then_one_comes)
    chat.deliver_text("李四", "a1")
    heard.expected += ["a1", "late"]
    heard.all_of_it()
    assert once == ["read", "late"]
