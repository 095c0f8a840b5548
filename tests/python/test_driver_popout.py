"""Opening a chat in a pop-out window (paste the name, Enter, double-click its row, one confirming
lookup) and closing it again (WM_CLOSE to the cached or found handle, the Window pattern as the
fallback)."""

import itertools
import logging
import threading

import pytest

from pellix.infra.uia import copytray, driver

LOGGER = "pellix.infra.uia.driver"
DOWN, UP, WM_CLOSE = 0x0201, 0x0202, 0x0010
VK_BACK, VK_RETURN, VK_CONTROL, VK_A, VK_V = 0x08, 0x0D, 0x11, 0x41, 0x56
OPEN = "[ensure_chat_window_open_fast] "
ACTIONS = ("send_input", "send_message_timeout", "post_message", "keybd_event", "mouse_event")


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    seen = [len(caplog.records)]

    def new_lines():
        """(level, text) of the driver's lines since the last call."""
        records, seen[0] = caplog.records[seen[0]:], len(caplog.records)
        return [(r.levelname, r.getMessage()) for r in records if r.name == LOGGER]
    return new_lines


@pytest.fixture
def d(sim):
    sim.clock.use_virtual()
    for title in ("Joanna", "Ann (2)", "Lily", "Ann", "Li", "Bob"):
        sim.add_chat(title)
    return driver.WeChatDriver()


@pytest.mark.parametrize("call", [
    lambda d: d.activate_session_item("row", 0),
    lambda d: setattr(d, "_t_marks", [("开始", "soon")]),
    lambda d: d.send_text_to_chat("Ann", "hi", wait_child_sec="soon"),
], ids=["element", "mark time", "option"])
def test_an_argument_of_the_wrong_type_is_the_hosts_type_error(sim, d, call):
    with pytest.raises(TypeError, match="Unable to cast Python instance of type <class 'str'>"):
        call(d)


def keys(sim, since):
    """(vk, up) of the keyboard records sent since the mark."""
    out = []
    for rec in sim.journal(op="send_input", since=since):
        for raw in rec.args[0]:
            if int.from_bytes(raw[0:4], "little") == 1:
                out.append((int.from_bytes(raw[8:10], "little"), bool(int.from_bytes(raw[12:16], "little") & 2)))
    return out


def chords(*vks):
    """The records of a chord: each key down in order, then up in reverse."""
    return [(vk, False) for vk in vks] + [(vk, True) for vk in reversed(vks)]


TYPED = chords(VK_CONTROL, VK_A)[:2] + [(VK_A, True), (VK_CONTROL, True)] + chords(VK_BACK) \
    + chords(VK_CONTROL, VK_V) + chords(VK_RETURN)


def actions(sim, since):
    return [r for r in sim.journal(since=since) if r.op in ACTIONS]


def popout_titles(sim):
    return sorted(w.title for w in sim.popouts())


# ---------------------------------------------------------------- opening

def test_open_pastes_enters_double_clicks_and_caches_then_a_second_call_does_nothing(sim, d, lines):
    sim.clipboard.set_text("earlier")
    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast("Ann") is True
    assert keys(sim, mark) == TYPED
    assert sim.clipboard.text() == "Ann"
    assert [e["title"] for e in sim.events("popout_opened")] == ["Ann"]
    # Enter opened the first result, Joanna; the double click went to the centre of Ann's row
    assert sim.find(automation_id="session_list").children[0].name == "Joanna"
    left, top, right, bottom = sim.find(automation_id="session_item_Ann").rect
    main_left, main_top = sim.main().rect[:2]
    lp = ((top + bottom) // 2 - main_top << 16) | ((left + right) // 2 - main_left)
    assert [m for m in sim.main().messages() if m[0] in (DOWN, UP)] == [(DOWN, 1, lp), (UP, 0, lp)] * 2
    entry = d._child_window_cache["Ann"]
    assert entry["hwnd"] == sim.popouts()[0].handle and entry["window"].Name == "Ann"
    lines()

    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast("  Ann ") is True
    assert actions(sim, mark) == []
    assert lines() == [("DEBUG", "从缓存中找到子窗口：Ann")]


@pytest.mark.parametrize("direct_search", [True, False])
@pytest.mark.parametrize("name", ["Li", "Lily", "Ann", "Ann (2)", "Joanna"])
def test_neighbours_open_the_right_chat(sim, d, name, direct_search):
    if not direct_search:   # the scan of the rows decides
        sim.fault("find_first", times=None,
                  when=lambda args: (args[1]["automation_id"] or "").startswith("session_item_"))
    assert d.ensure_chat_window_open_fast(name) is True
    assert popout_titles(sim) == [name]
    assert d._child_window_cache[name]["window"].Name == name


@pytest.mark.parametrize("order", list(itertools.permutations(("Joanna", "Ann", "Ann (2)"))))
def test_a_popout_that_only_contains_the_name_never_counts_as_the_chat_open(sim, d, order):
    for i, title in enumerate(order):
        assert d.ensure_chat_window_open_fast(title) is True
        assert popout_titles(sim) == sorted(order[:i + 1])
    for title in order:
        assert d.find_chat_subwindow(title).Name == title
    assert sorted(d._child_window_cache) == sorted(order)


def test_a_decorated_popout_name_is_confirmed_but_never_cached(sim, d):
    sim.add_chat("Team", window_name="Team (5)")
    for _ in range(2):
        assert d.ensure_chat_window_open_fast("Team") is True
    assert popout_titles(sim) == ["Team"] and len(sim.events("popout_opened")) == 1
    assert d._child_window_cache == {}


def test_slow_popout_is_found_by_the_next_call(sim, d, lines):
    sim.knobs.popout_delay = 1.0   # beyond the look after the double click, and the one after its retry
    assert d.ensure_chat_window_open_fast("Ann") is False
    assert lines()[-1] == ("WARNING", OPEN + "❌ 双击后仍未找到聊天子窗：'Ann'")
    assert d._child_window_cache == {}
    sim.clock.advance(1.0)
    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast("Ann") is True
    assert actions(sim, mark) == [] and popout_titles(sim) == ["Ann"]


def test_popout_closed_by_hand_is_opened_again(sim, d):
    assert d.ensure_chat_window_open_fast("Ann") is True
    first = d._child_window_cache["Ann"]["hwnd"]
    sim.close_popout("Ann")
    assert d.ensure_chat_window_open_fast("Ann") is True
    assert popout_titles(sim) == ["Ann"] and d._child_window_cache["Ann"]["hwnd"] != first


def test_clipboard_is_held_from_the_write_to_the_paste(sim, d):
    lock = copytray.MEDIA_CLIPBOARD_LOCK
    held = []
    sim.fault("send_input", times=None, when=lambda args: held.append(lock._is_owned()))
    sim.fault("set_data", times=None, when=lambda args: held.append(lock._is_owned()))
    assert d.ensure_chat_window_open_fast("Ann") is True
    # clear, clipboard write, paste under the lock; Enter after it
    assert held == [True, True, True, False]
    assert not lock.locked()


def test_ctrl_c_ends_the_wait_for_the_clipboard_lock(sim, d, ctrl_c):
    lock = copytray.MEDIA_CLIPBOARD_LOCK
    held, release = threading.Event(), threading.Event()

    def saving():   # a listener's save holds the clipboard
        with lock:
            held.set()
            release.wait(20)

    t = threading.Thread(target=saving)
    t.start()
    held.wait()
    mark = sim.journal.mark()
    try:
        with pytest.raises(KeyboardInterrupt):
            with ctrl_c(lambda: lock._waiting() > 0):   # pressed once the opening waits for it
                d.ensure_chat_window_open_fast("Ann")
        assert t.is_alive()   # ended by Ctrl+C, not by the save's end
    finally:
        release.set()
        t.join()
    assert keys(sim, mark) == [] and not lock.locked()


def test_failed_clipboard_write_never_pastes_what_it_held(sim, d, lines):
    sim.clipboard.set_text("password")
    sim.fault("set_data", times=None, result=0)
    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast("Ann") is False
    assert keys(sim, mark) == TYPED[:6]                  # the clear only: no paste, no Enter
    assert lines()[-1] == ("ERROR", OPEN + "写入剪贴板失败，未粘贴会话名：'Ann'")
    box = sim.find(class_name="mmui::XValidatorTextEdit")
    assert "password" not in box.value and sim.popouts() == []
    assert not copytray.MEDIA_CLIPBOARD_LOCK.locked()


@pytest.mark.parametrize("in_front", ["foreign editor", "other pop-out"])
def test_no_key_while_the_main_window_cannot_come_to_the_front(sim, d, lines, in_front):
    front = sim.foreign.window if in_front == "foreign editor" else sim.open_popout("Bob")
    sim.set_foreground(front)
    sim.knobs.foreground_policy = "locked"
    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast("Ann") is False
    assert keys(sim, mark) == []
    assert sim.keys(front) == ""
    level, text = lines()[-1]
    assert (level, text) == ("ERROR", OPEN + f"微信主窗不在前台（fg=0x{front.handle:X}），未输入会话名：'Ann'")


@pytest.mark.parametrize("case, level, line", [
    ("unknown", "WARNING", OPEN + "没有找到名为 'Nobody' 的会话（搜索结果里没有这个名字的联系人或群聊），未打开子窗口"),
    ("blanks", "DEBUG", OPEN + "find_session_item 未找到会话项：'' (fuzzy=False)"),
    ("refused", "WARNING", OPEN + "❌ 双击后仍未找到聊天子窗：'Ann'"),
    ("hung", "WARNING", OPEN + "activate_session_item 失败，会话：'Ann'"),
])
def test_failures_after_the_keys(sim, d, lines, case, level, line):
    name = {"unknown": "Nobody", "blanks": "   "}.get(case, "Ann")
    if case == "refused":
        sim.knobs.popout_refuse = True
    if case == "hung":   # the double click gives up within its bound
        sim.main().knobs.hung = True
    assert d.ensure_chat_window_open_fast(name) is False
    assert lines()[-1] == (level, line)
    assert sim.popouts() == [] and d._child_window_cache == {}


def test_no_name_does_nothing(sim, d):
    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast("") is False
    assert d.ensure_chat_window_open_fast(None) is False
    assert sim.journal(since=mark) == []


def test_search_box_gone_stops_before_any_key(sim, d, lines):
    d._ensure_search_edit()   # the resolver's cached box is tested first, then the driver's
    sim.fault("exists", nth=2, result=False,
              when=lambda args: args[0]["class_name"] == "mmui::XValidatorTextEdit")
    mark = sim.journal.mark()
    assert d.ensure_chat_window_open_fast("Ann") is False
    assert keys(sim, mark) == []
    assert lines()[-1] == ("WARNING", OPEN + "搜索输入框 edit 已失效（Exists=False）")


# ---------------------------------------------------------------- closing

def test_close_through_the_cached_handle(sim, d, lines):
    assert d.ensure_chat_window_open_fast("Ann") is True
    hwnd = d._child_window_cache["Ann"]["hwnd"]
    lines()
    mark = sim.journal.mark()
    assert d.close_chat_window(" Ann ") is True
    assert [(r.iface, r.op, r.args[:2]) for r in sim.journal(since=mark)] == [
        ("windows", "window_thread_process_id", (hwnd,)), ("windows", "post_message", (hwnd, WM_CLOSE))]
    assert lines() == [("DEBUG", f"[_close_window_raw] PostMessageW(WM_CLOSE) 已投递, hwnd={hwnd}")]
    assert d._child_window_cache == {}
    sim.clock.advance(0.01)
    assert sim.popouts() == []
    assert [e["cause"] for e in sim.events("popout_closed")] == ["wm_close"]


def test_close_of_an_uncached_popout_finds_the_exact_title(sim, d):
    for title in ("Joanna", "Ann", "Ann (2)"):
        sim.open_popout(title)
    assert d.close_chat_window("Ann") is True
    sim.clock.advance(0.01)
    assert popout_titles(sim) == ["Ann (2)", "Joanna"]


# Only the chat's own window is closed: one whose name merely holds the title is another chat's,
# and the listener of that chat goes on hearing it.
def test_close_never_takes_a_window_whose_name_only_holds_the_title(sim, lines):
    from listener_scene import attached_facade, listen, patient
    facade = attached_facade(sim, ("Dev Ops",), listed=("Dev",))
    got = []
    listener = listen(sim, facade, "Dev Ops", lambda title, msg: got.append((title, msg.text)), need_nickname=False)
    try:
        lines()
        mark = sim.journal.mark()
        assert facade.close_chat_window("Dev") is False
        assert sim.journal(op="post_message", since=mark) == []
        assert lines() == [("DEBUG", "[close_chat_window] 未找到聊天子窗口: 'Dev'")]
        sim.clock.advance(0.1)
        assert popout_titles(sim) == ["Dev Ops"] and sim.events("popout_closed") == []
        facade.chats["Dev Ops"].deliver_text("张三", "still here")
        assert sim.wait_for(lambda: got == [("Dev Ops", "still here")], patient(sim, 10))
        assert listener.is_alive()
    finally:
        facade.stop_listen(timeout=5)


@pytest.mark.parametrize("reopened", [False, True])
def test_close_tests_the_cached_handle_of_a_popout_closed_by_hand(sim, d, lines, reopened):
    assert d.ensure_chat_window_open_fast("Ann") is True
    sim.close_popout("Ann")
    again = sim.open_popout("Ann") if reopened else None
    lines()
    mark = sim.journal.mark()
    assert d.close_chat_window("Ann") is reopened
    assert [r.args[:2] for r in sim.journal(op="post_message", since=mark)] == (
        [(again.handle, WM_CLOSE)] if reopened else [])            # never the dead handle
    assert d._child_window_cache == {}
    sim.clock.advance(0.01)
    assert sim.popouts() == []
    if not reopened:
        assert lines() == [("DEBUG", "[close_chat_window] 未找到聊天子窗口: 'Ann'")]
        assert d.ensure_chat_window_open_fast("Ann") is True


def test_close_falls_back_to_the_window_pattern_when_posting_raises(sim, d, lines):
    assert d.ensure_chat_window_open_fast("Ann") is True
    sim.fault("post_message", error="platform")
    lines()
    assert d.close_chat_window("Ann") is True
    got = lines()
    assert [lvl for lvl, _ in got] == ["ERROR", "DEBUG"]
    assert got[0][1].startswith("[_close_window_raw] PostMessageW 调用异常: ")
    assert got[1][1] == "[_close_window_raw] 使用 WindowPattern.Close() 成功"
    assert sim.popouts() == [] and d._child_window_cache == {}


# A listing of the windows that fails answers by the close's value and one line, never by an error:
# in the driver's walk for a window it has not cached (nothing found: False), and in the facade's
# wait for the closed window to go (the close went: True, and the window goes).
@pytest.mark.parametrize("cached, result, line", [
    (True, True, "[close_chat_window] 等子窗口 'Ann' 关掉时读不出窗口列表"),
    (False, False, "[close_chat_window] 查找子窗口异常"),
], ids=["while-waiting", "in-the-walk"])
def test_a_failed_window_listing_is_answered_by_the_closes_value(sim, d, caplog, cached, result, line):
    from pellix import wechat
    facade = wechat.Wechat()
    assert facade.is_logged_in()
    if cached:
        assert facade.open_or_focus_child_window("Ann") is True
    else:
        sim.open_popout("Ann")
    caplog.clear()
    sim.fault("enum_windows")
    assert facade.close_chat_window("Ann") is result
    said = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
    assert len(said) == 1 and said[0].startswith(line)
    sim.clock.advance(0.1)
    assert (sim.popouts() == []) is result


# The facade's close counts once the window was seen gone: a window whose thread hangs takes the
# close request and stays, and a window listing that fails at every look sees nothing go.
@pytest.mark.parametrize("scene, result, line", [
    ("goes", True, None),
    ("hangs", False, "[close_chat_window] 子窗口 'Ann' 收到关闭请求后等了 1.0s 仍未关闭"),
    ("never listed", False, "[close_chat_window] 子窗口 'Ann' 收到关闭请求后 1.0s 内一直读不出窗口列表"),
])
def test_the_facades_close_is_true_only_once_the_window_was_seen_gone(sim, d, caplog, scene, result, line):
    from pellix import wechat
    facade = wechat.Wechat()
    assert facade.open_or_focus_child_window("Ann") is True
    if scene == "hangs":
        sim.popouts()[0].knobs.hung = True
    elif scene == "never listed":
        sim.fault("enum_windows", times=10**6)
    caplog.clear()
    assert facade.close_chat_window("Ann") is result
    said = [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING]
    if scene == "never listed":
        said = said[1:]   # the first failed look says so
    assert said == [] if line is None else len(said) == 1 and said[0].startswith(line)
    assert (sim.popouts() == []) is (scene != "hangs")   # unseen, it went all the same
    if scene == "hangs":   # the request stands: the window goes once its thread answers
        sim.popouts()[0].knobs.hung = False
        sim.clock.advance(0.1)
        assert sim.popouts() == []


def test_close_with_nothing_to_close(sim, d, lines):
    lines()
    mark = sim.journal.mark()
    assert d.close_chat_window("   ") is False and d.close_chat_window(None) is False
    assert sim.journal(since=mark) == [] and lines() == []
    assert d.close_chat_window("Ann") is False
    assert lines() == [("DEBUG", "[close_chat_window] 未找到聊天子窗口: 'Ann'")]
    assert [r for r in actions(sim, mark)] == []


@pytest.mark.parametrize("case, closed, line", [
    ("pattern", True, ("DEBUG", "[_close_window_raw] 使用 WindowPattern.Close() 成功")),
    ("no pattern", False, None),
    ("close raises", False, ("WARNING", "[_close_window_raw] WindowPattern.Close 失败: ")),
    ("nothing", False, None),
])
def test_close_window_raw_without_a_handle(sim, d, lines, case, closed, line):
    sim.open_popout("Ann")
    win = d.find_chat_subwindow("Ann") if case != "nothing" else None
    if case == "no pattern":
        sim.find(class_name="mmui::ChatSingleWindow", name="Ann").pattern_fault("Window")
    if case == "close raises":
        sim.fault("window_close")
    lines()
    mark = sim.journal.mark()
    assert d._close_window_raw(win, 0) is closed
    got = lines()
    assert [(lvl, text[:len(line[1])]) for lvl, text in got] == ([line] if line else [])
    assert (sim.popouts() == []) == closed
    assert sim.journal(op="post_message", since=mark) == []
