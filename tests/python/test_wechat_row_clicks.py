"""Double clicks on session rows while the rows move, while rows lie below the shown part of the list
and while the main window ignores the mouse until it is woken: the facade's pop-out openings and the
session-list watcher's visits, against the stand-in."""

import collections
import logging
import threading

import pytest

from listener_scene import patient
from pellix.infra.uia.driver import WeChatDriver

FAST = 10
DOWN, UP, WHEEL = 0x0201, 0x0202, 0x020A
MAIN_SIZE = (1000, 800)   # the stand-in's main window: the session list shows rows 64 px high from y = 64


@pytest.fixture
def fast_clock(sim):
    sim.clock.speed = FAST


@pytest.fixture
def facade(sim):
    from pellix import wechat
    w = wechat.Wechat()
    assert w.is_logged_in()
    yield w
    w.stop_new_message_listen()
    w.stop_listen(timeout=5)


class Heard:
    """The watcher's callback: (chat title, text) counted as delivered."""

    def __init__(self):
        self.counts = collections.Counter()
        self.lock = threading.Lock()

    def __call__(self, chat, msgs):
        with self.lock:
            self.counts.update((chat.title, m.text) for m in msgs)

    def got(self, expected):
        with self.lock:
            return set(self.counts) >= expected

    def exactly_once(self, expected):
        with self.lock:
            return set(self.counts) == expected and set(self.counts.values()) == {1}


def clicks_outside_main(sim):
    """The row clicks sent or posted to the main window at a client point outside its area."""
    w, h = MAIN_SIZE
    out = []
    for msg, _, lp in sim.main().messages():
        if msg in (DOWN, UP):
            x, y = lp & 0xFFFF, (lp >> 16) & 0xFFFF
            if not (0 <= x < w and 0 <= y < h):
                out.append((x, y))
    return out


def deliver_in_turn(chats, per_chat, every):
    """Each chat a text every `every` seconds, the chats in turn; the (title, text) pairs."""
    for i, (title, chat) in enumerate(chats.items()):
        chat.deliver_texts(title, ["%s %d" % (title, n) for n in range(per_chat)], every=every,
                           after=every * i / len(chats))
    return {(t, "%s %d" % (t, n)) for t in chats for n in range(per_chat)}


def test_pop_out_openings_while_other_chats_get_messages_all_open_and_lose_nothing(sim, facade):
    sim.clock.speed = 5   # faster, the library's own steps take too little of the clock for rows to move under them
    others = {t: sim.add_chat(t) for t in ("Dev Ops", "Dev", "Bo", "Cy", "Eve", "Fay")}
    sim.add_chat("Ann")
    heard = Heard()
    for title, chat in others.items():   # each chat read once first: a first visit knows only the badge
        chat.deliver_text(title, title + " first")
    assert facade.get_new_message(heard, interval_sec=0.05) is True
    assert sim.wait_for(lambda: heard.got({(t, t + " first") for t in others}), 50)
    expected = deliver_in_turn(others, per_chat=30, every=0.15 * len(others))   # one every 0.15 s
    expected |= {(t, t + " first") for t in others}
    results = []
    for _ in range(30):   # Enter puts Ann's row on top: each message elsewhere moves it down a row
        results.append(facade.add_listen_chat("Ann", lambda chat, msg: None))
        facade.stop_listen("Ann")
        facade.close_chat_window("Ann")
        assert sim.wait_for(lambda: "Ann" not in [p.title for p in sim.popouts()], 5)
    assert results == [True] * 30
    assert sim.wait_for(lambda: heard.got(expected), 150)
    assert not sim.wait_for(lambda: not heard.exactly_once(expected), 5)
    assert sim.wait_for(lambda: sim.popouts() == [], 10)


def test_a_visits_first_half_taken_by_another_row_counts_nothing_twice(sim, facade):
    """The first half goes to the row that took the visited chat's place; the chat's badge, which no
    half cleared, is then no count of what came since a half: the list tells what is new."""
    bo, cy = sim.add_chat("Bo"), sim.add_chat("Cy")
    heard = Heard()
    assert facade.get_new_message(heard, interval_sec=0.05) is True
    expected = {("Bo", "first"), ("Cy", "c1")}
    bo.deliver_text("Bo", "first")
    assert sim.wait_for(lambda: heard.got({("Bo", "first")}), 10)
    cy.deliver_text("Cy", "c1")
    assert sim.wait_for(lambda: heard.got(expected), 10)
    fired = []

    def cy_moves_up_at_the_first_half(args):
        if args[1] == DOWN and not fired:
            fired.append(True)
            cy.deliver_text("Cy", "c2")   # Cy's row takes Bo's place under the point
        return False

    sim.fault("send_message_timeout", times=None, when=cy_moves_up_at_the_first_half)
    bo.deliver_text("Bo", "second")
    expected |= {("Bo", "second"), ("Cy", "c2")}
    assert sim.wait_for(lambda: heard.got(expected), 10)
    assert fired
    assert not sim.wait_for(lambda: not heard.exactly_once(expected), 2), heard.counts


def test_a_half_of_the_openings_double_click_taken_by_another_row_has_that_chat_read(sim, facade):
    dev, bo = sim.add_chat("Dev"), sim.add_chat("Bo")
    heard = Heard()
    assert facade.get_new_message(heard, interval_sec=0.05) is True
    bo.deliver_text("Bo", "first")
    assert sim.wait_for(lambda: heard.got({("Bo", "first")}), 10)
    fired = []

    def arrives_at_the_first_half(args):
        # Bo's message comes as the first half reaches the client: Bo's row takes Dev's place
        if args[1] == DOWN and not fired:
            fired.append(True)
            bo.deliver_text("Bo", "at the click")
        return False

    sim.fault("send_message_timeout", times=None, when=arrives_at_the_first_half)
    assert facade.add_listen_chat("Dev", lambda chat, msg: None) is True
    assert fired and sim.wait_for(lambda: heard.got({("Bo", "at the click")}), 10)
    assert heard.exactly_once({("Bo", "first"), ("Bo", "at the click")})
    assert sim.wait_for(lambda: [p.title for p in sim.popouts()] == ["Dev"], 5)


def test_another_chats_pop_out_that_came_at_the_double_click_is_closed_and_its_chat_read(sim, facade):
    sim.add_chat("Dev")
    bo = sim.add_chat("Bo")
    heard = Heard()
    bo.deliver_text("Bo", "first")
    assert facade.get_new_message(heard, interval_sec=30)   # after its first pass it sleeps
    assert sim.wait_for(lambda: heard.got({("Bo", "first")}), 10)
    bo.deliver_text("Bo", "unread")
    fired = []

    def bo_opens_at_the_second_half(args):
        # as when both halves went to Bo's row: its pop-out opens, its badge is cleared
        if args[1] == UP and len(fired) == 1:
            sim.open_popout("Bo")
        if args[1] == UP:
            fired.append(True)
        return False

    sim.fault("send_message_timeout", times=None, when=bo_opens_at_the_second_half)
    assert facade.add_listen_chat("Dev", lambda chat, msg: None) is True
    assert sim.wait_for(lambda: [p.title for p in sim.popouts()] == ["Dev"], 5)
    assert sim.wait_for(lambda: heard.got({("Bo", "unread")}), 10)
    assert heard.exactly_once({("Bo", "first"), ("Bo", "unread")})


class RowMoves:
    """From now on, right after each half of a double click that `thread` sends to the main window,
    Ann's row moves: a message to Bo puts Bo's row above it, or one to Ann puts Ann's back on top
    (`moves` times, or for good): each double click's second half finds the row gone from its point."""

    def __init__(self, sim, chats, moves, thread=None):
        self.sim, self.chats, self.left, self.texts = sim, chats, moves, set()
        self.thread = thread
        sim.fault("send_message_timeout", times=None, when=self)

    def __call__(self, args):
        if args[1] != UP or self.left == 0 or (self.thread and threading.current_thread() is not self.thread):
            return False
        top = "Bo" if self.row("Ann")[1] < self.row("Bo")[1] else "Ann"
        text = "%s moves %d" % (top, len(self.texts))
        self.texts.add((top, text))
        self.chats[top].deliver_text(top, text)
        self.left = None if self.left is None else self.left - 1
        return False

    def row(self, title):
        return self.sim.find(class_name="mmui::ChatSessionCell", name=title).rect


# A row that moves between the halves of a double click is found again by its title and double-clicked
# where it stands then, a bounded number of times: the watcher's reply lands, its visit reads the chat,
# an opening opens it, on a client whose rows move many times in a row; a row that keeps moving leaves
# the reply unsent, and its line says so.
@pytest.mark.parametrize("road, moves", [("reply", 5), ("visit", 5), ("opening", 5), ("reply", None)],
                         ids=["reply", "visit", "opening", "reply-the-row-keeps-moving"])
def test_a_row_that_moves_between_the_halves_is_found_again_and_double_clicked(sim, facade, caplog, road, moves):
    from pellix.infra.uia.send_gate import SEND_GATE
    caplog.set_level(logging.WARNING)
    chats = {t: sim.add_chat(t) for t in ("Bo", "Ann")}
    heard = Heard()
    handles = {}

    def on_new(chat, msgs):
        handles[chat.title] = chat
        heard(chat, msgs)
    assert facade.get_new_message(on_new, interval_sec=0.05) is True
    expected = {(t, t + " first") for t in chats}
    for title, chat in chats.items():   # each chat read once: a first visit knows only the badge
        chat.deliver_text(title, title + " first")
        assert sim.wait_for(lambda: heard.got({(title, title + " first")}), 10)
    with SEND_GATE:   # no visit before the scene stands
        if road == "visit":
            moved = RowMoves(sim, chats, moves)
            chats["Ann"].deliver_text("Ann", "question")
            expected.add(("Ann", "question"))
        else:
            moved = RowMoves(sim, chats, moves, threading.current_thread())
    if road == "reply":
        assert handles["Ann"].reply_text("answer") is (moves is not None)
        assert [s["text"] for s in chats["Ann"].sent()] == (["answer"] if moves else [])
    elif road == "opening":
        assert facade.open_or_focus_child_window("Ann") is True
        assert sim.wait_for(lambda: "Ann" in [p.title for p in sim.popouts()], 5)
    else:
        assert sim.wait_for(lambda: moved.left == 0, 20)
    expected |= moved.texts
    assert sim.wait_for(lambda: heard.got(expected), 20)
    assert heard.exactly_once(expected) and len(moved.texts) >= (moves or 1)
    said = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
    assert [m for m in said if "未发送" in m or "没能确认" in m or "失败" in m] == (
        [] if moves else ["[newmessage] 没能确认会话 'Ann' 的会话项在哪里，没有双击它",
                          "[newmessage] 回复会话 'Ann' 未发送：没能打开它自己的子窗口"])


@pytest.mark.parametrize("scrolling", ["ScrollItem", "wheel"])
def test_the_watcher_reads_chats_whose_rows_lie_below_the_shown_part_of_the_list(sim, fast_clock, facade, caplog,
                                                                                 scrolling):
    caplog.set_level(logging.WARNING, logger="pellix.infra.uia.newmessage")
    sim.knobs.session_scroll_into_view = scrolling == "ScrollItem"
    chats = {"C%02d" % i: sim.add_chat("C%02d" % i) for i in range(16)}   # 11.5 rows show
    for title, chat in chats.items():   # news in every chat: the oldest rows lie below the shown part
        chat.deliver_text(title, title + " first")
    heard = Heard()
    assert facade.get_new_message(heard, interval_sec=0.05) is True
    # a first visit knows only the badge: read them all once before the traffic
    assert sim.wait_for(lambda: heard.got({(t, t + " first") for t in chats}), 20 * FAST)
    expected = deliver_in_turn(chats, per_chat=3, every=1 / 3 * len(chats))   # 3 a second
    expected |= {(t, t + " first") for t in chats}
    assert sim.wait_for(lambda: heard.got(expected), 60 * FAST)
    assert not sim.wait_for(lambda: not heard.exactly_once(expected), 1 * FAST)
    # no click where nothing can open (each such visit waited 2 s for its pop-out), no chat given up
    assert clicks_outside_main(sim) == []
    assert not [r for r in caplog.records if "都没读到" in r.getMessage()]
    assert sim.wait_for(lambda: sim.popouts() == [], 2 * FAST)


def test_a_row_that_cannot_be_scrolled_into_view_is_not_clicked_and_costs_no_wait(sim, caplog):
    sim.clock.use_virtual()
    sim.knobs.session_scroll_into_view = False
    for i in range(16):
        sim.add_chat("C%02d" % i)
    sim.fault("post_message", times=None, when=lambda args: args[1] == WHEEL, result=False)
    d = WeChatDriver()
    start = sim.clock.now()
    assert d._double_click_session_row("C00") == 0          # the oldest row, at the list's end
    assert sim.clock.now() - start < 0.5
    assert clicks_outside_main(sim) == [] and not [m for m in sim.main().messages() if m[0] == DOWN]
    assert d._double_click_session_row("C15") == 2          # the newest, at the top
    sim.clock.advance(0.2)
    assert [p.title for p in sim.popouts()] == ["C15"]


@pytest.mark.parametrize("deaf", [True, False], ids=["woken", "awake"])
def test_texts_alternating_into_two_chats_never_read_all_arrive_after_a_send(sim, facade, deaf):
    """A send leaves the main window in front (deaf to the mouse until woken, or not); then texts
    come into two chats the watcher never read, in turn, half a second apart: a visit's clicks, or
    its pop-out's showing, clear the badge of a text that came meanwhile, and it is counted all
    the same."""
    sim.clock.speed = FAST
    chats = {t: sim.add_chat(t) for t in ("Ann", "Ann (2)", "Wen")}
    heard = Heard()
    assert facade.get_new_message(heard, interval_sec=0.2) is True
    sim.foreign.activate()
    sim.knobs.needs_wake = deaf
    assert facade.send_message("Ann", "brought forward") is True
    sim.knobs.needs_wake = False
    expected = deliver_in_turn({t: chats[t] for t in ("Ann (2)", "Wen")}, per_chat=3, every=1.0)
    assert sim.wait_for(lambda: heard.got(expected), 60), sorted(expected - set(heard.counts))
    assert not sim.wait_for(lambda: not heard.exactly_once(expected), 5)


# Brought to the front, the main window can stay drawn but deaf to the mouse until a click at its
# corner wakes it (the stand-in's needs_wake): every road that clicks it wakes it once its click
# brought nothing.
def test_a_send_that_leaves_the_main_window_inactive_stops_neither_the_watcher_nor_openings_nor_sends(sim, facade):
    chats = {t: sim.add_chat(t) for t in ("Ann", "Ann (2)", "Wen", "L")}
    heard = Heard()
    assert facade.get_new_message(heard, interval_sec=0.2) is True
    sim.foreign.activate()
    sim.knobs.needs_wake = True
    assert facade.send_message("Ann", "brought forward") is True     # it enters by keys
    sim.knobs.needs_wake = False
    mark = sim.journal.mark()
    # every message arriving in the watched chats is delivered, each soon after its arrival
    expected = set()
    for n in range(3):
        for title in ("Ann (2)", "Wen"):
            chats[title].deliver_text(title, "%s %d" % (title, n))
            expected.add((title, "%s %d" % (title, n)))
            assert sim.wait_for(lambda: heard.got(expected), 10), sorted(expected - set(heard.counts))
    assert heard.exactly_once(expected)
    # a chat opened for a listener, and the listener hears it
    said = []
    assert facade.add_listen_chat("L", lambda chat, msg: said.append(msg.text)) is True
    chats["L"].deliver_text("L", "to the listener")
    assert sim.wait_for(lambda: said == ["to the listener"], 10)
    # a send that reads a badged row holding its name first: the row's double click is heard
    chats["Ann (2)"].deliver_text("Ann (2)", "before the send")
    assert facade.send_message("Ann", "afterwards") is True
    assert sim.wait_for(lambda: heard.got({("Ann (2)", "before the send")}), 10)
    assert [s["text"] for s in chats["Ann"].sent()] == ["brought forward", "afterwards"]
    # woken once its clicks brought nothing, the window ignored nothing more
    woken = sim.events("activation_click", since=mark)
    assert sim.events("mouse_ignored", since=mark) and woken
    assert sim.events("mouse_ignored", since=woken[0]["seq"]) == []
