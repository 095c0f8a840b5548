"""The session-list watcher against the stand-in: every unread message reaches the callback once,
under its own chat; nothing is typed into, read from or closed in another chat's window. Real
clock, threads."""

import _thread
import logging
import queue
import sys
import threading

import pytest

from foreground_scene import ARRANGEMENTS, IDS, fronts_at_keys, typed_elsewhere
from keystrokes import chord_text
from listener_scene import wait_passes
from watcher_scene import facade_with_a_sleeping_watcher, quiet, waiting_at, watch  # noqa: F401 (a fixture)
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.send_gate import SEND_GATE

WM_CLOSE = 0x0010
WM_LBUTTONDOWN, WM_LBUTTONUP = 0x0201, 0x0202


@pytest.mark.parametrize("moment", ["as the read begins", "before the close"])
def test_a_message_that_arrives_while_a_visit_has_the_pop_out_open_is_reported_by_the_next_scan(
        sim, watch, monkeypatch, moment):
    from pellix.infra.uia import convo_seek
    ann = sim.add_chat("Ann")
    arrivals = ["while open"]

    def arrive():
        """The client shows no badge for it: the chat's pop-out is open."""
        if arrivals:
            ann.deliver_text("Ann", arrivals.pop())

    class ArrivesBeforeTheClose(WeChatDriver):
        def _close_window_raw(self, win, hwnd):
            arrive()
            return super()._close_window_raw(win, hwnd)

    if moment == "as the read begins":
        listed = convo_seek.read_message_items

        def listed_then_arrival(win):
            found = listed(win)
            arrive()
            return found

        monkeypatch.setattr(convo_seek, "read_message_items", listed_then_arrival)
    ann.deliver_text("Ann", "first")
    _, got = watch(ArrivesBeforeTheClose() if moment == "before the close" else None)
    assert got.get(timeout=10)[1] == ["first"]
    assert got.get(timeout=10)[1] == ["while open"]      # no later message needed
    assert quiet(sim, got) and ann.unread == 0 and sim.popouts() == []


def test_a_send_or_reply_into_a_chat_loses_none_of_its_unread_messages(sim, watch):
    ann = sim.add_chat("Ann")
    facade, w, got = facade_with_a_sleeping_watcher(sim, watch)
    # The facade's send: Ann's question is read before the send clears the badge.
    ann.deliver_text("Ann", "question")
    assert facade.send_message("Ann", "answer") is True
    chat, texts = got.get(timeout=10)
    assert (chat.title, texts) == ("Ann", ["question"])
    w.stop_watch()
    # The watcher's own reply, while a second message has arrived since the first was read.
    replies = []

    def reply_once(chat, msgs):
        if not replies:
            ann.deliver_text("Ann", "second")
            replies.append(chat.reply_text("ok"))

    ann.deliver_text("Ann", "first")
    _, got = watch(then=reply_once)
    assert got.get(timeout=10)[1] == ["first"]
    assert got.get(timeout=10)[1] == ["second"] and replies == [True]
    assert [s["text"] for s in ann.sent()] == ["answer", "ok"]
    assert quiet(sim, got)


@pytest.mark.parametrize("how", ["open_or_focus_child_window", "add_listen_chat", "add_listens"])
def test_opening_a_chats_pop_out_loses_none_of_its_unread_messages(sim, watch, how):
    ann = sim.add_chat("Ann")
    facade, w, got = facade_with_a_sleeping_watcher(sim, watch)
    # Opening the chat clears its badge: the watcher reads the question first.
    ann.deliver_text("Ann", "question")
    heard = []
    try:
        if how == "open_or_focus_child_window":
            assert facade.open_or_focus_child_window("Ann") is True
        elif how == "add_listen_chat":
            assert facade.add_listen_chat("Ann", lambda title, msg: heard.append(msg.text)) is True
        else:
            facade.add_listens(["Ann"])
            assert facade.start_listen() is None
        chat, texts = got.get(timeout=10)
        assert (chat.title, texts) == ("Ann", ["question"])
        assert [p.title for p in sim.popouts()] == ["Ann"] and ann.unread == 0
        ann.deliver_text("Ann", "after")
        if how == "add_listen_chat":
            assert sim.wait_for(lambda: heard == ["after"], 10)
    finally:
        facade.shutdown()
    later = []
    while not quiet(sim, got):
        later.append(got.get()[1])
    # A pop-out that no listener took is read by the watcher through it, should it come by before
    # the shutdown; a listener's chat is the listener's.
    assert later in ([], [["after"]] if how == "open_or_focus_child_window" else []) and heard in ([], ["after"])


def arrives_between_the_halves(sim, chat, *texts):
    """Messages of `chat` (one for each of `texts`) come between the first two halves of the next
    double click; the halves sent are listed, with "moved" where they came."""
    halves = []

    def count_halves(args):
        if args[1] == WM_LBUTTONUP:
            halves.append(args[0])
        return False

    def speaks_after_the_first_half(_args):
        if len(halves) == 1:
            halves.append("moved")
            for text in texts:
                chat.deliver_text(chat.title, text)
        return False

    sim.fault("send_message_timeout", when=count_halves, times=None)
    sim.fault("sleep", when=speaks_after_the_first_half, times=None)
    return halves


@pytest.mark.parametrize("how", ["open_or_focus_child_window", "add_listen_chat"])
def test_a_message_that_comes_between_the_halves_of_an_openings_double_click_is_delivered(sim, watch, how):
    """A chat never read, no badge: its message comes after the first half of the opening's double
    click and moves its row; the double click starts over there and clears the badge again: the
    message is delivered all the same, once."""
    ann, bo = sim.add_chat("Ann"), sim.add_chat("Bo")
    for chat in (ann, bo):               # Bo's row above Ann's, both read by the user
        chat.deliver_text(chat.title, "read")
        sim.open_popout(chat.title)
        sim.close_popout(chat.title)
    facade, w, got = facade_with_a_sleeping_watcher(sim, watch)
    heard = []
    halves = arrives_between_the_halves(sim, ann, "news")
    try:
        if how == "open_or_focus_child_window":
            assert facade.open_or_focus_child_window("Ann") is True
        else:
            assert facade.add_listen_chat("Ann", lambda title, msg: heard.append(msg.text)) is True
        assert "moved" in halves
        chat, texts = got.get(timeout=10)
        assert (chat.title, texts) == ("Ann", ["news"])
        assert quiet(sim, got) and heard == []
    finally:
        facade.shutdown()


# A send's message comes while the search lists the chat, before its Enter; an opening's once its
# Enter has entered the chat, before its double click on the row.
@pytest.mark.parametrize("how, at, after", [("send_message", "name", "popover_shown"),
                                            ("open_or_focus_child_window", "sleep", "chat_opened"),
                                            ("add_listen_chat", "sleep", "chat_opened")],
                         ids=["send_message", "open_or_focus_child_window", "add_listen_chat"])
def test_a_message_that_comes_as_an_entry_opens_a_chat_never_read_is_delivered(sim, watch, how, at, after):
    """A chat never read, no badge: its message comes after the read before a send's or an
    opening's entry; the entry (or the opening's double click) clears the badge, and the message is
    delivered all the same, once."""
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "read")      # read by the user
    sim.open_popout("Ann")
    sim.close_popout("Ann")
    facade, w, got = facade_with_a_sleeping_watcher(sim, watch)
    came, mark = [], sim.journal.mark()

    def comes_during_the_entry(_args):
        if not came and sim.events(after, since=mark):
            came.append(True)
            ann.deliver_text("Ann", "news")
        return False

    sim.fault(at, when=comes_during_the_entry, times=None)
    heard = []
    try:
        if how == "send_message":
            assert facade.send_message("Ann", "hello") is True
        elif how == "open_or_focus_child_window":
            assert facade.open_or_focus_child_window("Ann") is True
        else:
            assert facade.add_listen_chat("Ann", lambda title, msg: heard.append(msg.text)) is True
        assert came and ann.unread == 0
        chat, texts = got.get(timeout=10)
        assert (chat.title, texts) == ("Ann", ["news"])
        assert quiet(sim, got) and heard == []
    finally:
        facade.shutdown()


def test_a_chat_handed_between_the_watcher_and_a_listener_and_back_delivers_each_message_once(sim):
    from pellix import wechat
    mia = sim.add_chat("Mia", kind="group", members=("A", "B"))
    mia.deliver_text("A", "unread")
    facade = wechat.Wechat()
    heard, watched = [], []

    def listen():
        assert facade.add_listen_chat("Mia", lambda title, msg: heard.append(msg.text)) is True

    try:
        assert facade.get_new_message(lambda chat, msgs: watched.extend(m.text for m in msgs), interval_sec=0.05)
        listen()   # its unread message is read first; the listener takes the chat from here
        mia.deliver_text("A", "to the listener")
        assert sim.wait_for(lambda: heard == ["to the listener"], 10)
        sim.close_popout("Mia")   # the user: the listener ends, the watcher takes the chat back
        assert sim.wait_for(lambda: not facade._single_listeners["Mia"].is_alive(), 10)
        mia.deliver_text("B", "to the watcher")
        assert sim.wait_for(lambda: "to the watcher" in watched, 10)
        listen()
        mia.deliver_text("A", "to the listener again")
        assert sim.wait_for(lambda: len(heard) == 2, 10)
        assert sim.wait_for(lambda: False, 0.5) is False   # the watcher's passes go on meanwhile
    finally:
        facade.shutdown()
    assert watched == ["unread", "to the watcher"] and heard == ["to the listener", "to the listener again"]


@pytest.mark.parametrize("fault", ["an item's text", "the list's items"])
def test_a_visit_whose_read_fails_reads_the_chat_again_and_delivers_each_message_once(sim, watch, fault):
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "first")
    _, got = watch()
    assert got.get(timeout=10)[1] == ["first"]
    if fault == "an item's text":   # the kind's read passes over a name it cannot read; the text's fails
        failing_reads = 2
        failing = sim.fault("name", times=2, error="gone", when=lambda a: a[0]["name"] == "second")
    else:   # a guarded read would find no list item and take the input box for the newest message
        failing_reads = 2
        failing = sim.fault("children", times=2, when=lambda a: a[0]["class_name"] == "mmui::RecyclerListView")
    ann.deliver_text("Ann", "second")
    assert got.get(timeout=10)[1] == ["second"]   # read again by the next scan, not with a later message
    assert failing.hits == failing_reads
    ann.deliver_text("Ann", "third")
    assert got.get(timeout=10)[1] == ["third"]
    assert quiet(sim, got) and sim.popouts() == []


def test_a_first_visit_whose_read_fails_keeps_the_count_its_chat_is_owed(sim, watch):
    ann, bo = sim.add_chat("Ann"), sim.add_chat("Bo")
    arrivals = ["news"]

    def fails_as_the_rows_change(args):
        """Ann's list cannot be listed, and meanwhile Bo's message rebuilds every session row: the
        close owes Ann a read again, which must not forget how many its badge said."""
        if args[0]["class_name"] != "mmui::RecyclerListView":
            return False
        if arrivals:
            bo.deliver_text("Bo", arrivals.pop())
        return True

    with SEND_GATE:                      # no visit before the scene stands
        ann.deliver_text("Ann", "question")
        failing = sim.fault("children", times=2, when=fails_as_the_rows_change)
    _, got = watch()
    batches = dict((chat.title, texts) for chat, texts in (got.get(timeout=10), got.get(timeout=10)))
    assert batches == {"Ann": ["question"], "Bo": ["news"]} and failing.hits == 2
    assert quiet(sim, got) and sim.popouts() == []


@pytest.mark.parametrize("title, neighbours", [("Li", ["Lily"]), ("Ann", ["Joanna", "Ann (2)"])])
def test_a_reply_goes_only_into_the_chat_it_answers(sim, watch, title, neighbours):
    others = [sim.add_chat(n) for n in neighbours]   # listed first by the search
    chat = sim.add_chat(title)
    chat.deliver_text(title, "question")
    _, got = watch()
    handle, texts = got.get(timeout=10)
    assert (handle.title, texts) == (title, ["question"])
    assert handle.reply_text("answer") is True
    assert [s["text"] for s in chat.sent()] == ["answer"]
    assert [o.sent() for o in others] == [[]] * len(others)
    # The reply is the caller's own: the chat's next message alone is news.
    chat.deliver_text(title, "thanks")
    assert got.get(timeout=10) == (handle, ["thanks"])
    assert quiet(sim, got) and sim.popouts() == []
    # A client that fails to answer makes a reply fail, not raise.
    failing = sim.fault("children", times=None)
    try:
        assert handle.reply_text("lost") is False
    finally:
        failing.clear()
    assert failing.hits and [s["text"] for s in chat.sent()] == ["answer"]


def in_a_popout_box(sim):
    focus = sim.focus()
    return focus is not None and focus.class_name == "mmui::ChatInputField" and sim.main() is not None \
        and focus.window != sim.main().handle


# The user at the pop-out's box while a reply from a chat handle is written: a draft there is
# cleared (one warning with its length) and never sent; words typed beside the reply before Enter
# stop it (nothing sent, the words stay); words typed after Enter are not sent with a second one.
@pytest.mark.parametrize("user, result, sent, left", [
    ("draft", True, ["answer"], ""),
    ("types before Enter", False, [], "answer又写"),
    ("types after Enter", True, ["answer"], "又写"),
])
def test_the_users_words_in_the_box_never_leave_with_a_reply(sim, watch, caplog, user, result, sent, left):
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "question")
    _, got = watch()
    handle, _ = got.get(timeout=10)
    popout = sim.open_popout("Ann")
    box = sim.find(class_name="mmui::ChatInputField", window=popout)
    state = {"armed": user == "types after Enter" and "{Enter}" or "value_set", "go": False, "done": False}
    if user == "draft":
        box.value = "草稿"
    else:
        def arm(args):
            if state["armed"] == "{Enter}" and args and "{Enter}" in chord_text(args[0]) and in_a_popout_box(sim):
                state["go"] = True
            return False
        sim.fault("send_input", times=None, when=arm)
        sim.fault("value_set", times=None, when=lambda args: state["armed"] == "value_set" and state.update(go=True))

        def at_read(args):
            if state["go"] and not state["done"]:
                state["done"] = True
                sim.user.type("又写")
            return False
        sim.fault("value_get", times=None, when=at_read)
    caplog.set_level(logging.WARNING)
    assert handle.reply_text("answer") is result
    assert sim.wait_for(lambda: [s["text"] for s in ann.sent()] == sent and box.value == left, 2)
    drafts = [r.getMessage() for r in caplog.records if "原有" in r.getMessage()]
    assert drafts == (["[reply] 输入框里原有 2 个字（不是这次要回的，多半是草稿），已清掉再写，会话='Ann'"]
                      if user == "draft" else [])


@pytest.mark.parametrize("arrange", ARRANGEMENTS, ids=IDS)
@pytest.mark.parametrize("typed", [False, True], ids=["text", "typed"])
def test_a_reply_types_only_into_its_chats_pop_out(sim, watch, arrange, typed):
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "question")
    _, got = watch()
    handle, _ = got.get(timeout=10)
    popout = sim.open_popout("Ann")          # the user's: the reply types there
    if typed:                                # the Value pattern's write fails: the reply types the text
        sim.fault("value_set", times=None)
    reaches = arrange(sim, popout)
    fronts = fronts_at_keys(sim)
    assert handle.reply_text("answer") is reaches
    assert typed_elsewhere(sim) == "" and set(fronts) <= {popout.handle}
    assert [s["text"] for s in ann.sent()] == (["answer"] if reaches else [])
    assert [p.title for p in sim.popouts()] == ["Ann"]


def test_a_chat_is_read_only_through_its_own_window(sim, watch):
    ann2, ann = sim.add_chat("Ann (2)"), sim.add_chat("Ann")
    ann2.deliver_text("Bo", "not Ann's")
    sim.open_popout("Ann (2)")                     # open by the user: the watcher leaves it be
    ann.deliver_text("Ann", "Ann's")
    _, got = watch()
    handle, texts = got.get(timeout=10)
    assert (handle.title, texts) == ("Ann", ["Ann's"])
    assert quiet(sim, got)
    assert [p.title for p in sim.popouts()] == ["Ann (2)"]


def test_two_chats_of_one_title_are_two_chats(sim, watch):
    first, second = sim.add_chat("Ann"), sim.add_chat("Ann")
    first.deliver_text("Ann", "from the first")
    second.deliver_text("Ann", "from the second")
    _, got = watch()
    batches = [got.get(timeout=10), got.get(timeout=10)]
    assert sorted(texts for _, texts in batches) == [["from the first"], ["from the second"]]
    handles = {texts[0]: handle for handle, texts in batches}
    assert handles["from the first"] is not handles["from the second"]
    assert {h.title for h in handles.values()} == {"Ann"}
    assert quiet(sim, got)                         # nothing old comes again
    second.deliver_text("Ann", "again")
    assert got.get(timeout=10) == (handles["from the second"], ["again"])
    assert quiet(sim, got)
    # Which of the two windows a reply would reach cannot be told: it is not sent.
    assert handles["from the first"].reply_text("to whom?") is False
    assert first.sent() == second.sent() == [] and sim.popouts() == []


def test_the_callers_own_messages_are_never_news(sim, watch):
    ann, quiet_chat = sim.add_chat("Ann"), sim.add_chat("Quiet")
    quiet_chat.muted = True
    ann.deliver_text("Ann", "question")
    ann.user_sends(text="my note")                 # typed in the client itself, not announced
    assert sim.wait_for(lambda: len(ann.transcript()) == 2, 5)
    quiet_chat.deliver_text("Q", "hello")
    _, got = watch(include_muted=True)
    batches = dict((c.title, texts) for c, texts in (got.get(timeout=10), got.get(timeout=10)))
    assert batches == {"Ann": ["question"], "Quiet": ["hello"]}
    # A muted chat's dot says nothing of how many: all that came after what was read is new.
    with SEND_GATE:                                # no visit between the three
        for text in ("one", "two", "three"):
            quiet_chat.deliver_text("Q", text)
    assert got.get(timeout=10)[1] == ["one", "two", "three"]
    assert quiet(sim, got)


def test_a_pop_out_a_listener_took_during_the_visit_stays_open(sim, watch):
    from pellix import wechat
    ann = sim.add_chat("Ann")
    facade = wechat.Wechat()
    assert facade.is_logged_in()                   # its driver, which the watcher shares
    heard = queue.Queue()
    ann.deliver_text("Ann", "question")
    with SEND_GATE:
        w, got = watch(facade._driver)
        # the watcher has seen the badge and waits for the gate to visit the chat
        assert sim.wait_for(lambda: waiting_at(w, "SEND_GATE"), 10)
        assert facade.add_listen_chat("Ann", lambda chat, msg: heard.put(msg.text)) is True
    assert got.get(timeout=10)[1] == ["question"]
    w.stop_watch()
    assert wait_passes(sim, facade._single_listeners["Ann"])
    ann.deliver_text("Ann", "for the listener")
    assert heard.get(timeout=10) == "for the listener"
    assert len(sim.popouts()) == 1 and facade._single_listeners["Ann"].is_alive()
    facade.stop_listen()


def test_a_pop_out_that_does_not_close_is_logged_and_closed_on_the_next_scan(sim, watch, caplog):
    caplog.set_level(logging.WARNING, logger="pellix.infra.uia.newmessage")
    ann = sim.add_chat("Ann")
    refused = sim.fault("post_message", when=lambda args: args[1] == WM_CLOSE, result=False)
    ann.deliver_text("Ann", "first")
    _, got = watch()
    assert got.get(timeout=10)[1] == ["first"]
    assert sim.wait_for(lambda: sim.popouts() == [], 10) and refused.hits == 1
    assert any("没有关闭" in r.getMessage() for r in caplog.records)
    ann.deliver_text("Ann", "second")            # the chat shows its badge again
    assert got.get(timeout=10)[1] == ["second"]


def test_a_pop_out_a_listener_binds_while_the_watcher_reads_it_stays_open(sim, watch):
    from listener_scene import make_listener
    ann = sim.add_chat("Ann")
    heard = queue.Queue()
    listeners = []

    class ListenerBindsMeanwhile(WeChatDriver):
        """A listener started without SEND_GATE binds the pop-out the watcher's double click opens."""

        def _double_click_session_row(self, title, ordinal=0):
            done = super()._double_click_session_row(title, ordinal)
            if not listeners and sim.wait_for(lambda: sim.popouts(), 5):
                listeners.append(make_listener("Ann", lambda title, msg: heard.put(msg.text), driver=self))
                listeners[0].start()
                assert sim.wait_for(lambda: "Ann" in self._child_window_cache, 5)
            return done

    ann.deliver_text("Ann", "question")
    w, got = watch(ListenerBindsMeanwhile())
    assert got.get(timeout=10)[1] == ["question"]
    w.stop_watch()
    listener, = listeners
    assert wait_passes(sim, listener)
    ann.deliver_text("Ann", "for the listener")
    assert heard.get(timeout=10) == "for the listener"
    assert len(sim.popouts()) == 1 and listener.is_alive()
    listener.stop()


@pytest.mark.parametrize("then_open", ["the user", "a listener"])
def test_a_message_read_for_a_send_is_never_reported_again(sim, watch, then_open):
    from pellix import wechat
    ann = sim.add_chat("Ann")
    facade = wechat.Wechat()
    assert facade.is_logged_in()
    ann.deliver_text("Ann", "hello")
    w, got = watch(facade._driver)
    assert got.get(timeout=10)[1] == ["hello"]
    facade._newmsg_watcher = w
    with SEND_GATE:
        ann.deliver_text("Ann", "q1")
        ann.deliver_text("Ann", "q2")
        # the watcher has listed Ann's badge and waits for the gate to visit it
        assert sim.wait_for(lambda: waiting_at(w, "SEND_GATE"), 10)
        assert facade.send_message("Ann", "answer") is True     # reads q1 and q2 first
        if then_open == "the user":
            sim.open_popout("Ann")
        else:
            assert facade.add_listen_chat("Ann", lambda chat, msg: None) is True
    chat, texts = got.get(timeout=10)
    assert (chat.title, texts) == ("Ann", ["q1", "q2"])
    assert quiet(sim, got)
    assert [p.title for p in sim.popouts()] == ["Ann"]       # not the visit's to close
    facade.stop_listen()


@pytest.mark.parametrize("spelling", ["ann", "ANN"])
@pytest.mark.parametrize("read_before", [False, True], ids=["first visit", "known chat"])
def test_a_send_by_another_spelling_of_the_title_reads_the_chats_unread_messages_first(sim, watch, spelling,
                                                                                        read_before):
    from pellix import wechat
    ann = sim.add_chat("Ann")
    facade = wechat.Wechat()
    assert facade.is_logged_in()
    w, got = watch(facade._driver, interval_sec=30)    # after its first pass it sleeps
    facade._newmsg_watcher = w
    if read_before:
        ann.deliver_text("Ann", "hello")
        assert facade.send_message("Ann", "hi") is True
        assert got.get(timeout=10)[1] == ["hello"]
    assert sim.wait_for(lambda: waiting_at(w, ".wait("), 10)
    ann.deliver_text("Ann", "question")
    assert facade.send_message(spelling, "answer") is True
    assert [s["text"] for s in ann.sent()][-1] == "answer"
    chat, texts = got.get(timeout=10)
    assert (chat.title, texts) == ("Ann", ["question"])
    assert quiet(sim, got) and sim.popouts() == []


# moves: how many of the double click's tries a message moves the rows between its halves (the
# watcher tries three places per visit; after three, the next scan reads the chat whose badge the
# first halves cleared).
@pytest.mark.parametrize("moves", [1, 3], ids=["found again", "read on the next scan"])
def test_a_row_that_moves_during_the_double_click_is_found_again(sim, watch, moves):
    ann, others = sim.add_chat("Ann"), [sim.add_chat(t) for t in ("Bo", "Cy", "Dee")]
    for chat in [ann] + others:
        chat.deliver_text(chat.title, "hello")
    _, got = watch()
    assert sorted(got.get(timeout=10)[0].title for _ in range(4)) == ["Ann", "Bo", "Cy", "Dee"]
    halves, movers = [], others[:moves]

    def count_halves(args):
        if args[1] == WM_LBUTTONUP:
            halves.append(args[0])
        return False

    def move_rows(_args):
        """Between the two halves of a double click on Ann's row, a message takes another chat's
        row to the top: Ann's row is one place further down, another row at the clicked point."""
        if len(halves) % 2 == 1 and movers:
            halves.append("moved")
            chat = movers.pop(0)
            chat.deliver_text(chat.title, "news")
        return False

    with SEND_GATE:                      # no visit before the scene stands
        ann.deliver_text("Ann", "question")
        sim.fault("send_message_timeout", when=count_halves, times=None)
        sim.fault("sleep", when=move_rows, times=None)
    reported = [got.get(timeout=10) for _ in range(1 + moves)]
    assert sorted((chat.title, texts) for chat, texts in reported) == sorted(
        [("Ann", ["question"])] + [(c.title, ["news"]) for c in others[:moves]])
    assert halves.count("moved") == moves
    assert quiet(sim, got) and sim.popouts() == []
    assert [c.unread for c in [ann] + others] == [0, 0, 0, 0]


def test_a_half_of_the_double_click_taken_by_a_chat_never_read_has_its_message_delivered(sim, watch):
    dev, bo, cy = sim.add_chat("Dev"), sim.add_chat("Bo"), sim.add_chat("Cy")
    fired = []

    class BoArrivesAsTheVisitBegins(WeChatDriver):
        def _chat_windows_named(self, title, **kwargs):
            # Bo's message comes once the scan has listed the badges (Dev's only): Bo's row goes to
            # the top, above Dev's, as the visit of Dev looks for Dev's window
            if title == "Dev" and not fired:
                fired.append("Bo")
                bo.deliver_text("Bo", "Bo news")
            return super()._chat_windows_named(title, **kwargs)

    def cy_arrives_at_the_first_half(args):
        # Cy's row goes to the top: Bo's takes the place where Dev's stood as the first half lands
        if args[1] == WM_LBUTTONDOWN and fired == ["Bo"]:
            fired.append("Cy")
            cy.deliver_text("Cy", "Cy news")
        return False

    with SEND_GATE:                      # no visit before the scene stands
        dev.deliver_text("Dev", "Dev news")
        sim.fault("send_message_timeout", when=cy_arrives_at_the_first_half, times=None)
        _, got = watch(BoArrivesAsTheVisitBegins())
    reported = sorted((chat.title, texts) for chat, texts in (got.get(timeout=10) for _ in range(3)))
    assert fired == ["Bo", "Cy"] and bo.unread == 0
    assert reported == [("Bo", ["Bo news"]), ("Cy", ["Cy news"]), ("Dev", ["Dev news"])]
    assert quiet(sim, got) and sim.popouts() == []


def test_a_message_that_comes_while_a_first_visit_prepares_its_double_click_is_counted(sim, watch):
    """A chat never read is read by its badge's count: a message that comes after the scan listed the
    badge, before the double click clears it, counts too (the badges are listed again right before)."""
    dev = sim.add_chat("Dev")
    fired = []

    class ArrivesAsTheVisitBegins(WeChatDriver):
        def _chat_windows_named(self, title, **kwargs):
            if title == "Dev" and not fired:
                fired.append(True)
                dev.deliver_text("Dev", "second")
            return super()._chat_windows_named(title, **kwargs)

    with SEND_GATE:                      # no visit before the scene stands
        dev.deliver_text("Dev", "first")
        _, got = watch(ArrivesAsTheVisitBegins())
    assert got.get(timeout=10)[1] == ["first", "second"]
    assert fired and quiet(sim, got) and sim.popouts() == []


def test_a_message_that_comes_between_the_halves_of_a_first_visits_double_click_is_counted(sim, watch):
    """A chat never read: its own next message comes after the first half cleared its badge and
    moves its row to the top; the double click starts over there, and what the row showed counts
    too (the next half clears it unread)."""
    dev, bo = sim.add_chat("Dev"), sim.add_chat("Bo")
    with SEND_GATE:                      # no visit before the scene stands
        dev.deliver_text("Dev", "first")
        bo.deliver_text("Bo", "read")    # Bo's row above Dev's, read by the user
        sim.open_popout("Bo")
        sim.close_popout("Bo")
        halves = arrives_between_the_halves(sim, dev, "second")
        _, got = watch()
    assert got.get(timeout=10)[1] == ["first", "second"]
    assert "moved" in halves and quiet(sim, got) and sim.popouts() == []


def test_a_message_that_comes_while_a_first_visit_wakes_the_main_window_is_delivered(sim, watch):
    """A chat never read: the visit's double click goes to a main window deaf to the mouse, which it
    wakes; a message comes meanwhile (once the window has ignored both halves), and the double
    click after the wake clears its badge too."""
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "before")
    sim.foreign.activate()
    sim.knobs.needs_wake = True
    mark, came = sim.journal.mark(), []

    def during_the_wake(_args):
        if not came and len(sim.events("mouse_ignored", since=mark)) >= 2:
            came.append(True)
            ann.deliver_text("Ann", "during")
        return False

    sim.fault("sleep", when=during_the_wake, times=None)
    _, got = watch()
    texts = got.get(timeout=10)[1]
    while not quiet(sim, got):
        texts += got.get()[1]
    assert came and texts == ["before", "during"]


@pytest.mark.parametrize("read", ["element_from_handle", "class_name", "name"])
@pytest.mark.parametrize("look", [1, 2], ids=["the double click's look", "the visit's look"])
def test_a_pop_out_that_cannot_be_read_as_it_shows_is_read_again_at_the_next_look(sim, watch, caplog, read, look):
    """The waits for a visit's pop-out read each window that came since the double click once; one
    whose read failed is read again at the next look: no wake and second double click, no visit
    given up."""
    caplog.set_level(logging.WARNING, logger="pellix.infra.uia.newmessage")
    ann = sim.add_chat("Ann")

    def the_pop_out(args):
        if read == "element_from_handle":
            return any(w.handle == args[0] for w in sim.popouts())
        return args[0]["class_name"] == "mmui::ChatSingleWindow"

    mark = sim.journal.mark()
    with SEND_GATE:                      # no visit before the scene stands
        ann.deliver_text("Ann", "news")
        failed = sim.fault(read, when=the_pop_out, nth=look, times=1)
    _, got = watch()
    assert got.get(timeout=10)[1] == ["news"]
    presses = [r for r in sim.journal(op="send_message_timeout", since=mark) if r.args[1] == WM_LBUTTONDOWN]
    assert failed.hits == 1 and len(presses) == 2
    assert not any("没有出现它自己的子窗口" in r.getMessage() for r in caplog.records)
    assert quiet(sim, got) and sim.popouts() == []


def test_a_client_that_opens_no_pop_out_costs_a_send_one_wait_and_loses_no_chat(sim, watch, caplog, monkeypatch):
    """While the client opens no pop-out for a double click (whose first half clears the badge), a send
    waits for one window in all before its entry, the chats it could enter stay owed, whatever the
    number of failed visits, and each is read once the client answers again."""
    from pellix.infra.uia.session_watch import visit
    monkeypatch.setattr(visit, "OPEN_WAIT_SEC", 0.3)
    caplog.set_level(logging.WARNING, logger="pellix.infra.uia.newmessage")
    chats = {t: sim.add_chat(t) for t in ("Ann (2)", "Ann")}
    facade, _, got = facade_with_a_sleeping_watcher(sim, watch)

    def gave_up(thread=None):
        return [r.args[0] for r in caplog.records if "没有出现它自己的子窗口" in r.getMessage()
                and thread in (None, r.threadName)]

    sim.knobs.popout_refuse = True
    for title, chat in chats.items():
        chat.deliver_text(title, title + " news")
    sends = 0
    while min(gave_up().count(t) for t in chats) < 3:   # more failed visits than a chat was once given
        before = len(gave_up(threading.current_thread().name))
        assert facade.send_message("Ann", "hello") is True   # its reads: both rows holding "Ann"
        assert len(gave_up(threading.current_thread().name)) - before == 1
        sends += 1
        assert sends <= 8
    assert got.empty()
    sim.knobs.popout_refuse = False
    assert facade.send_message("Ann", "answered") is True
    reported = sorted((chat.title, texts) for chat, texts in (got.get(timeout=10) for _ in chats))
    assert reported == sorted((t, [t + " news"]) for t in chats)
    assert quiet(sim, got) and sim.popouts() == []


def test_visits_that_click_nothing_never_give_up_a_chat_whose_badge_a_click_cleared(sim, watch, caplog):
    caplog.set_level(logging.WARNING, logger="pellix.infra.uia.newmessage")
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "first")
    _, got = watch()
    assert got.get(timeout=10)[1] == ["first"]
    halves = []

    def first_half_then_unreadable(args):
        """After the first half of a double click on Ann's row the row cannot be placed: that visit
        cleared the badge with one half, the next ones click nothing while it lasts."""
        if args[1] == WM_LBUTTONUP:
            halves.append(args[0])
        return False

    def ann_row(args):
        return bool(halves) and args[0]["class_name"] == "mmui::ChatSessionCell" and args[0]["name"] == "Ann"

    with SEND_GATE:                      # no visit before the scene stands
        ann.deliver_text("Ann", "question")
        sim.fault("send_message_timeout", when=first_half_then_unreadable, times=None)
        unplaced = sim.fault("bounding_rectangle", when=ann_row, times=None)

    def tried(n):
        return sum("没能确认会话 'Ann'" in r.getMessage() for r in caplog.records) >= n

    assert sim.wait_for(lambda: tried(5), 10)    # more visits than a chat owed a read is given
    unplaced.clear()
    assert got.get(timeout=10)[1] == ["question"]
    assert len(halves) >= 1 and ann.unread == 0
    assert quiet(sim, got) and sim.popouts() == []


def test_a_first_visits_half_that_cleared_the_badge_owes_its_messages_when_a_new_one_shows_a_badge(sim, watch):
    """A chat never read: the visit's first half lands on its row (clearing its badge), a message
    comes and moves the row, which the visit then cannot place again for the second half. The badge
    the new message shows came after that half: what the half cleared is still owed."""
    ann = sim.add_chat("Ann")
    halves, came = [], []

    def first_half(args):
        if args[1] == WM_LBUTTONUP:
            halves.append(args[0])
        return False

    def ann_row_after_the_half(args):
        if not halves or args[0]["class_name"] != "mmui::ChatSessionCell" or args[0]["name"] != "Ann":
            return False
        if not came:                     # the first look at the row after the half
            came.append(True)
            ann.deliver_text("Ann", "after the half")
        return True

    with SEND_GATE:                      # no visit before the scene stands
        ann.deliver_text("Ann", "q1")
        ann.deliver_text("Ann", "q2")
        sim.fault("send_message_timeout", when=first_half, times=None)
        unplaced = sim.fault("bounding_rectangle", when=ann_row_after_the_half, times=None)
    _, got = watch()
    assert sim.wait_for(lambda: unplaced.hits >= 3, 10) and ann.unread == 1
    unplaced.clear()
    texts = got.get(timeout=10)[1]
    while not quiet(sim, got):
        texts += got.get()[1]
    assert texts == ["q1", "q2", "after the half"]
    assert came and ann.unread == 0 and sim.popouts() == []


def test_a_pop_out_the_user_opened_before_the_visit_is_still_open_after_it(sim, watch):
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "question")
    _, got = watch()
    handle, texts = got.get(timeout=10)
    assert texts == ["question"] and sim.popouts() == []
    sim.open_popout("Ann")              # the user opens the chat
    ann.deliver_text("Ann", "still there?")
    assert handle.reply_text("answer") is True     # read and typed through the user's pop-out
    assert got.get(timeout=10) == (handle, ["still there?"])
    assert [(s["text"], s["via"]) for s in ann.sent()] == [("answer", "popout")]
    assert [p.title for p in sim.popouts()] == ["Ann"]
    assert quiet(sim, got) and [p.title for p in sim.popouts()] == ["Ann"]


def test_a_watcher_stopped_by_a_caller_holding_the_gate_ends_without_its_visit(sim, watch):
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "later")
    with SEND_GATE:
        w, got = watch()
        assert sim.wait_for(lambda: waiting_at(w, "SEND_GATE"), 10)
        w.stop_watch()
        assert not w._thread.is_alive()
    assert got.empty() and ann.unread == 1 and sim.popouts() == []


def test_a_chat_never_read_whose_newest_item_is_the_callers_own_recall_line_delivers_the_peers_messages(sim, watch):
    """The caller recalled a message of its own after the peer's unread ones: the client's line for
    it ("你撤回了一条消息") is no message of the peer's and counts on no badge."""
    ann = sim.add_chat("Ann")
    with SEND_GATE:                      # no visit before the scene stands
        for text in ("p1", "p2", "p3"):
            ann.deliver_text("Ann", text)
        ann.deliver_text("Ann", "mine", own=True).recall()
        assert ann.unread == 3
        _, got = watch()
    assert got.get(timeout=10)[1] == ["p1", "p2", "p3"]
    assert quiet(sim, got) and sim.popouts() == []


def test_a_pop_out_the_user_opens_while_a_visit_waits_for_its_own_is_none_of_its_chats(sim, watch):
    """The visit's double click is in and its pop-out not shown yet when the user opens another
    chat's: each chat's messages are delivered under it, once."""
    bo, ann = sim.add_chat("Bo"), sim.add_chat("Ann")
    _, got = watch()
    bo.deliver_text("Bo", "b0")
    assert got.get(timeout=10)[1] == ["b0"]
    assert sim.wait_for(lambda: sim.popouts() == [], 5)
    sim.knobs.popout_delay = 0.4
    ups, opened = [], []

    def count_halves(args):
        if args[1] == WM_LBUTTONUP:
            ups.append(args[0])
        return False

    def the_user_opens_bo(_args):
        if len(ups) == 2 and not opened:
            opened.append(True)
            sim.open_popout("Bo")
        return False

    with SEND_GATE:                      # one scan lists both: Ann's row on top, visited first
        bo.deliver_text("Bo", "b1")
        ann.deliver_text("Ann", "a1")
        sim.fault("send_message_timeout", when=count_halves, times=None)
        sim.fault("sleep", when=the_user_opens_bo, times=None)
    delivered = {}
    for _ in range(2):
        chat, texts = got.get(timeout=10)
        delivered.setdefault(chat.title, []).extend(texts)
    assert opened and delivered == {"Ann": ["a1"], "Bo": ["b1"]} and quiet(sim, got)
    assert [w.title for w in sim.popouts()] == ["Bo"]   # the user's, left open


def test_a_ctrl_c_as_a_reply_takes_the_gate_leaves_the_gate_free(sim, watch):
    """Ctrl+C lands as soon as a call that took SEND_GATE returns on the caller's thread (before
    the next line can give it back): the reply ends, raising it or not, with the gate free."""
    chat = sim.add_chat("Ann")
    chat.deliver_text("Ann", "question")
    _, got = watch()
    handle, _ = got.get(timeout=10)

    def press_as_the_gate_is_taken(frame, event, fn):
        if event == "c_return" and getattr(fn, "__name__", "") in ("acquire", "acquire_unless", "__enter__") \
                and SEND_GATE._is_owned():
            _thread.interrupt_main()

    sys.setprofile(press_as_the_gate_is_taken)
    try:
        handle.reply_text("answer")
    except KeyboardInterrupt:
        pass
    finally:
        sys.setprofile(None)
    assert not SEND_GATE._is_owned()
