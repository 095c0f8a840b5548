"""The roads that click the main window at a computed point, against a main window brought to the
front and left deaf to the mouse (the stand-in's needs_wake): each wakes it with the activation
click once its click brought nothing, and tries once more; it never wakes a window that is not in
front."""

import logging

import pytest

from pellix.infra.uia import driver

LOGGER = "pellix.infra.uia.driver"


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return lambda: [r.getMessage() for r in caplog.records if r.name == LOGGER]


CHATS = {}


@pytest.fixture
def d(sim):
    sim.clock.use_virtual()
    for title in ("Ann (2)", "Ann", "Bo"):   # the search lists "Ann (2)" first: "Ann" is entered by a click
        CHATS[title] = sim.add_chat(title)
    return driver.WeChatDriver()


def visit(sim, d):
    """The watcher's double click on a row."""
    clicked = d._double_click_session_row("Ann")
    sim.clock.advance(0.2)
    return clicked == 3 and [w.title for w in sim.popouts()] == ["Ann"]


def opening(sim, d):
    return d.ensure_chat_window_open_fast("Ann") is True and [w.title for w in sim.popouts()] == ["Ann"]


def opening_by_enter(sim, d):
    """An opening whose Enter enters the chat (the search's first result)."""
    return d.ensure_chat_window_open_fast("Bo") is True and [w.title for w in sim.popouts()] == ["Bo"]


def lower_result(sim, d):
    sent = d.send_text_to_chat(chat_name="Ann", text="hi", wait_child_sec=1.6)
    return sent is True and [s["text"] for s in CHATS["Ann"].sent()] == ["hi"] and CHATS["Ann (2)"].sent() == []


@pytest.mark.parametrize("road", [visit, opening, lower_result], ids=["visit", "opening", "lower result"])
def test_a_road_wakes_the_main_window_its_click_did_not_reach_and_clicks_once_more(sim, d, lines, road):
    sim.foreign.activate()
    sim.knobs.needs_wake = True        # the main window comes to the front deaf to the mouse
    mark = sim.journal.mark()
    assert road(sim, d)
    ignored = sim.events("mouse_ignored", since=mark)
    woken = sim.events("activation_click", since=mark)
    assert ignored and len(woken) == 1 and ignored[-1]["seq"] < woken[0]["seq"]
    assert len([m for m in lines() if "点击没有反应，主窗可能置前台后没有激活" in m]) == 1
    assert sim.keys(sim.foreign.window) == ""


def test_a_main_window_that_stays_behind_another_is_not_woken(sim, d, lines):
    sim.foreign.activate()
    sim.knobs.needs_wake = True
    d._focus_main()                     # deaf to the mouse from here on
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"
    mark = sim.journal.mark()
    d._double_click_session_row("Ann")  # raised over the editor, the window still ignores the clicks
    sim.clock.advance(0.2)
    assert sim.popouts() == [] and sim.events("mouse_ignored", since=mark)
    assert sim.events("activation_click", since=mark) == []
    assert "[double_click_session_row] 点击没有反应，微信主窗不在前台（fg=0x%X），没有唤醒它" % sim.foreign.window.handle in lines()


def test_an_entry_made_again_after_the_wake_uses_the_main_window_as_it_came_back(sim, d, lines):
    """The main window goes to the tray and comes back with a new handle as the entry is made again
    after the wake: the send finds the window again and writes into it, not into the one gone."""
    sim.foreign.activate()
    sim.knobs.needs_wake = True
    handles = []

    def back_from_the_tray(_args):
        if sim.events("activation_click") and not handles:
            handles.append(sim.main().handle)
            sim.client.hide_main()
            sim.client.show_main()
            sim.knobs.needs_wake = False
            handles.append(sim.main().handle)
        return False

    sim.fault("window_thread_process_id", times=None, when=back_from_the_tray)
    assert lower_result(sim, d)
    assert handles[0] != handles[1] and d._hwnd == handles[1]
    assert any(m.startswith("[主窗句柄] 已重新找到主窗口") for m in lines())


def test_a_badge_the_deaf_window_left_is_not_counted_as_come_between_the_halves(sim, d):
    """The halves before the wake did not land: the badge they left is the one the caller listed,
    not messages that came between them."""
    CHATS["Ann"].deliver_text("Ann", "unread")
    sim.foreign.activate()
    sim.knobs.needs_wake = True
    assert visit(sim, d)
    assert d._take_badge_gained("Ann") == 0


def arrivals_at(sim, chat, moments):
    """A message of `chat` once each of the events `moments` (in turn) has been journaled."""
    mark, came = sim.journal.mark(), []

    def speaks(_args):
        if len(came) < len(moments) and sim.events(moments[len(came)], since=mark):
            came.append(moments[len(came)])
            chat.deliver_text(chat.title, "came at %s" % came[-1])
        return False

    sim.fault("sleep", when=speaks, times=None)
    return came


# (road, its chat, when messages come, what the road's clicks cleared that came since the caller
# read the chat)
WAKE_ROADS = [
    # the caller listed the badge of one; one more comes during the wake
    (visit, "Ann", ["activation_click"], 1),
    # one came before the Enter, one after it, one during the wake
    (opening_by_enter, "Bo", ["chat_opened", "activation_click"], 3),
    # one came before the click on the result, one during the wake
    (lower_result, "Ann", ["activation_click"], 2),
]


@pytest.mark.parametrize("road, title, moments, cleared", WAKE_ROADS, ids=["visit", "opening", "lower result"])
def test_what_comes_during_a_wake_is_counted_once(sim, d, road, title, moments, cleared):
    """The halves before the wake did not land: the badge they saw is still there when the clicks
    after the wake clear it, with what came during the wake; each message is counted once."""
    chat = CHATS[title]
    chat.deliver_text(title, "unread")
    sim.foreign.activate()
    sim.knobs.needs_wake = True
    came = arrivals_at(sim, chat, moments)
    assert road(sim, d) and came == moments and chat.unread == 0
    assert d._take_badge_gained(title) == cleared


def speaks_after_the_half(sim, chat, nth, delay=0.03):
    """A message of `chat` `delay` seconds after the `nth` half sent to the main window (sent
    halves only: a deaf window's count too), on the client's timer: after a double click's last
    half, it comes before the client shows the pop-out (popout_delay 0.06), whose showing clears
    the badge."""
    ups = []

    def counts(args):
        if args[1] == WM_LBUTTONUP and args[0] == sim.main().handle:
            ups.append(True)
            if len(ups) == nth:
                chat.deliver_texts(chat.title, ["came after the half"], every=1.0, after=delay)
        return False

    sim.fault("send_message_timeout", when=counts, times=None)


WM_LBUTTONUP = 0x0202

# (road, its chat, knobs, the sent half after which a message comes (None: none), when messages
# come, whether a watcher runs with the driver, what the road's clicks and its pop-out's showing
# cleared that came since the caller read the chat)
CLEARING_ROADS = [
    # the pop-out shows after a message came: its showing cleared it
    (visit, "Ann", {}, 2, [], True, 1),
    (opening_by_enter, "Bo", {}, 2, [], True, 2),   # with the one the Enter cleared
    # without a watcher the opening's wait reads no badge: only the Enter's count is had
    (opening_by_enter, "Bo", {}, 2, [], False, 1),
    # the same after a wake: the double click after it is the fourth and fifth sent halves
    (visit, "Ann", {"needs_wake": True}, 4, [], True, 1),
    # heard halves, a pop-out that shows only after the double click after the wake, which
    # clears what came since the first half (and, on the opening's road, since the Enter)
    (visit, "Ann", {"popout_delay": 1.0}, None, ["activation_click"], True, 1),
    (opening_by_enter, "Bo", {"popout_delay": 0.7}, None, ["chat_opened", "activation_click"], True, 3),
]


@pytest.mark.parametrize("road, title, knobs, half, moments, watcher, cleared", CLEARING_ROADS,
                         ids=["visit", "opening", "opening without a watcher", "visit woken", "visit slow",
                              "opening slow"])
def test_what_a_roads_clicks_and_its_pop_out_clear_is_counted(sim, d, road, title, knobs, half, moments, watcher,
                                                             cleared):
    """Each message that came since the caller read the chat and that the road's clicks, or the
    showing of the pop-out they asked for, cleared unread is counted once; the badge is watched
    during the wait for the pop-out only where a watcher runs with the driver."""
    chat = CHATS[title]
    chat.deliver_text(title, "unread")
    if watcher:
        d._watcher_runs()
    sim.foreign.activate()
    for knob, value in knobs.items():
        setattr(sim.knobs, knob, value)
    if half is not None:
        speaks_after_the_half(sim, chat, half)
    came = arrivals_at(sim, chat, moments)
    if road is visit:
        d._double_click_session_row(title)
        popout = d._popout_come(title, [], 2.0)
    else:
        assert road(sim, d)
        popout = True
    assert popout and came == moments and chat.unread == 0
    assert len(chat.transcript()) == 1 + len(moments) + (half is not None)
    assert d._take_badge_gained(title) == cleared


@pytest.mark.parametrize("watched_by", ["this object", "another object"])
def test_an_opening_counts_for_the_processs_watcher_what_its_pop_outs_showing_cleared(sim, watched_by):
    """A watcher that either Wechat object of the process ran has every object's openings watch the
    row's badge until their pop-out shows: what came after the double click's last half, which the
    showing cleared, is owed a read in the one memory of what was read."""
    from pellix import wechat
    bo = sim.add_chat("Bo")
    opener = wechat.Wechat()
    watching = opener if watched_by == "this object" else wechat.Wechat()
    assert watching.get_new_message(lambda chat, msgs: None, interval_sec=0.05) is True
    memory = watching._newmsg_watcher.memory
    watching.stop_new_message_listen()            # it ran: its memory stays the process's
    sim.clock.use_virtual()
    speaks_after_the_half(sim, bo, 2)
    assert opener.open_or_focus_child_window("Bo") is True
    assert bo.unread == 0 and len(bo.transcript()) == 1
    assert memory.owed == {"Bo": 1}
