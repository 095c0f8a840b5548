"""Where what the messages say cannot tell a reader's place (a run of one text or of pictures from
the chat's first message on, longer than a read walks back; a backlog of one text read at once; a
window whose keys are new or whose items were deleted), the list itself tells it: its first item and
where the place's newest item stood, the keys of a window that stays open. A recall of a read
message, or a look at the window that fails or finds the keys gone, costs no message and delivers
none again. Each message once and in order; the peer sends from a thread of its own. Real clock
sped up, threads."""

import pytest

from listener_scene import patient
from pellix.infra.uia.send_gate import SEND_GATE
from test_chat_readers import closed_by_user, facade, ledger, watched  # noqa: F401 (fixtures)
from test_hand_over_places import listen
from test_identical_messages import burst
from test_recalls_and_patterns import PICTURE, Heard

# ---------------------------------------------------------------- a run from the chat's first message


def arrives(heard, kind, n, at_once):
    """The peer's `n` messages of one kind, `at_once` between two of the watcher's visits (under
    SEND_GATE), else at 12 a second."""
    text = PICTURE if kind == "pictures" else "ok"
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
            heard.expected += ["图片" if text is PICTURE else text] * min(at_once, n - at)
        heard.all_of_it(timeout=60)


@pytest.mark.parametrize("at_once", [100, 120, None], ids=["100_at_a_time", "120_at_a_time", "steadily_at_12_a_second"])
@pytest.mark.parametrize("kind", ["one_text", "pictures"])
def test_a_run_from_the_chats_first_message_on_longer_than_a_walk_loses_nothing(sim, facade, ledger, kind, at_once):
    """"m0", then 600 messages alike: the place begins at the list's first item (too few items before
    its anchor to hold one elsewhere), which no read walks back to once the run is longer than 500."""
    heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
    arrives(heard, kind, 600, at_once)
    heard.hear(["ok", "q"])


def to_a_listener(sim, facade, ledger, heard):
    """A listener takes the chat from the watcher: it goes on from the watcher's place."""
    return listen(sim, facade, ledger, "Ann", "single"), lambda listener: closed_by_user(sim, "Ann", listener)


def back_from_a_listener(sim, facade, ledger, heard):
    """A listener has read the run; stopped, it leaves its window open, and the watcher reads on
    through it from the listener's place (no badge counts what comes meanwhile)."""
    def stopped(listener):
        facade.stop_listen("Ann")
        assert sim.wait_for(lambda: not listener.is_alive(), patient(sim, 10))
    return listen(sim, facade, ledger, "Ann", "single"), stopped


@pytest.mark.parametrize("road", [to_a_listener, back_from_a_listener], ids=lambda road: road.__name__)
def test_a_run_longer_than_a_walk_goes_from_reader_to_reader_losing_nothing(sim, facade, ledger, road):
    """The run goes on while the chat changes reader: the new reader goes on where the other one's
    place stood."""
    heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
    arrives(heard, "one_text", 600, 100)
    stream = burst(sim, heard.chat, ["ok"] * 60, 1 / 12)
    heard.expected += ["ok"] * 60
    sim.clock.sleep(1.0)
    listener, ended = road(sim, facade, ledger, heard)
    sim.clock.sleep(1.0)
    ended(listener)
    stream.join()
    heard.all_of_it()
    heard.hear(["ok"] * 30, every=1 / 12)


def backlog_of_one_text(sim, facade, ledger):
    """600 "ok" before the watcher's first read, which meets more than a walk reaches: it delivers
    what the badge counts (99)."""
    facade.stop_new_message_listen()
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    for _ in range(600):
        chat.deliver_text("李四", "ok")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True
    heard = Heard(sim, facade, ledger, chat)
    heard.expected = ["ok"] * 99
    heard.all_of_it()
    return heard


def test_a_backlog_of_one_text_read_at_once_then_a_steady_stream_loses_nothing(sim, facade, ledger):
    heard = backlog_of_one_text(sim, facade, ledger)
    heard.hear(["ok"] * 240, every=1 / 12, timeout=120)


def test_a_message_that_comes_after_the_badges_last_look_and_before_the_read_is_not_lost(sim, facade, ledger,
                                                                                         monkeypatch):
    """Nothing in a run of one text tells the place, and the badge did not count the message that
    came as the visit listed the items: where the list still starts where it started, the place's
    newest item stands where it stood."""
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


# ---------------------------------------------------------------- windows that stay open

def test_a_window_whose_items_got_new_keys_is_read_by_its_list_losing_nothing(sim, facade, ledger):
    """600 "ok" read through a window the user keeps open; the user scrolls to the top and back, and
    the list gives the items far from view new keys: the keys of the last read tell nothing."""
    facade.stop_new_message_listen()
    sim.knobs.recycling = "rekey"
    chat = sim.add_chat("Ann", kind="group", members=("张三", "李四"))
    for _ in range(600):
        chat.deliver_text("李四", "ok")
    window = sim.open_popout("Ann")
    assert facade.get_new_message(ledger.watcher, interval_sec=0.05) is True   # reads it from its newest item
    heard = Heard(sim, facade, ledger, chat)
    memory = facade._newmsg_watcher._memory
    assert sim.wait_for(lambda: memory.known.get("Ann") and memory.known["Ann"][0].keys, patient(sim, 10))
    keys = dict(memory.known["Ann"][0].keys)
    with SEND_GATE:
        window.scroll_offset = 10 ** 8
        window.scroll_offset = 0
    assert chat.items()[-1].key not in keys
    heard.hear(["ok"])
    heard.hear(["ok", "ok"])


def test_a_message_deleted_from_a_window_a_stopped_listener_left_open_costs_no_later_one(sim, facade, ledger):
    """The user deletes the newest message read through the window: the keys of what was read
    say that what stands after the newest one still there is new, whatever it says."""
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


# ---------------------------------------------------------------- what comes while a visit's pop-out is open

def after_the_read(monkeypatch, then):
    """then(title) runs once, right after a visit's read, while its pop-out is open."""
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


def test_a_recall_of_the_message_a_visit_just_read_while_its_pop_out_is_open_makes_no_old_message_new(
        sim, facade, ledger, monkeypatch):
    """The visit's look at its window before the close no longer meets the newest item it read
    (its recall line has a key of its own): no message is counted as come, old ones least of all."""
    heard = Heard(sim, facade, ledger, watched(sim, facade, ledger, "Ann"))
    heard.hear(["t%d" % n for n in range(60)])
    done = after_the_read(monkeypatch, lambda title: heard.peer_items()[-1].recall())
    heard.hear(["n1"])
    assert done
    heard.hear(["n2"])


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


# ---------------------------------------------------------------- new messages that say the place again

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
