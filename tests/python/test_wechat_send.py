"""The facade's sends: attempts by send_retries and failure stage, pacing, SEND_GATE,
mark_send_done after every attempt, and the notice to the session-list watcher."""

import logging
import threading

import pytest

from pellix.config import settings

LOGGER = "pellix.wechat"
DRIVER = "pellix.infra.uia.driver"


@pytest.fixture
def facade(sim, monkeypatch):
    """A facade attached to the stand-in (virtual clock), with a watcher that is not started."""
    from pellix import wechat
    from pellix.infra.uia.newmessage import WeixinNewMessage
    for name in ("send_retries", "send_interval"):
        monkeypatch.delattr(settings, name, raising=False)
    sim.clock.use_virtual()
    w = wechat.Wechat()
    w.chat = sim.add_chat("文件传输助手")
    assert w.is_logged_in()
    w._newmsg_watcher = WeixinNewMessage(w._driver)
    return w


def attempts(caplog):
    """Driver text sends made, from the driver's one timing line per send."""
    return sum(1 for r in caplog.records if r.name == DRIVER and r.msg.startswith("[发送耗时]"))


def facade_lines(caplog):
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER]


def notices(w):
    return {chat: [token for token, *_ in sends] for chat, sends in w._newmsg_watcher._memory.own_sends.items()}


@pytest.mark.parametrize("retries, expected", [
    ("absent", 1), (None, 1), (0, 1), (False, 1), (2, 3), (-5, 1), (2.9, 3), (" 1 ", 2), ("abc", 0),
])
def test_a_chat_that_cannot_be_entered_is_tried_one_plus_send_retries_times(facade, sim, caplog, monkeypatch,
                                                                           retries, expected):
    if retries != "absent":
        monkeypatch.setattr(settings, "send_retries", retries, raising=False)
    sim.knobs.ignore_search_enters = "all"
    caplog.set_level(logging.DEBUG)
    assert facade.send_message("文件传输助手", "hi") is False
    assert attempts(caplog) == expected
    warnings = [args[0] for level, _, args in facade_lines(caplog) if level == "WARNING"]
    assert warnings == list(range(1, expected))
    if expected == 0:
        (level, template, args), = facade_lines(caplog)
        assert level == "ERROR" and template % args == (
            "[send_message] 设置 settings.send_retries 应为整数（int() 能转换的值），现在是 'abc'，未发送")
    assert notices(facade) == {}


def test_a_search_that_fails_once_is_sent_on_the_second_attempt(facade, sim, caplog, monkeypatch):
    monkeypatch.setattr(settings, "send_retries", 2, raising=False)
    sim.knobs.ignore_search_enters = 2          # both Enters of the first attempt
    caplog.set_level(logging.DEBUG)
    assert facade.send_message("文件传输助手", "hi") is True
    assert attempts(caplog) == 2
    warning, = [(t, a) for level, t, a in facade_lines(caplog) if level == "WARNING"]
    assert warning == ("[send_message] 第 %d 次没发出去（卡在 %s），重新走一遍发送流程，会话=%r", (1, "enter_chat", "文件传输助手"))
    assert facade.chat.sent() == [{"kind": "text", "text": "hi", "files": [], "via": "main"}]
    assert notices(facade) == {"文件传输助手": ["hi"]}


def test_text_that_may_have_left_is_never_sent_again(facade, sim, caplog, monkeypatch):
    monkeypatch.setattr(settings, "send_retries", 3, raising=False)
    sim.knobs.keep_text_enters = "all"          # Enter pressed, the box keeps the text: "after_enter"
    caplog.set_level(logging.DEBUG)
    assert facade.send_message("文件传输助手", "hi") is False
    assert attempts(caplog) == 1 and facade._driver.last_send_fail_stage == "after_enter"
    assert [level for level, _, _ in facade_lines(caplog)] == []


def test_files_are_sent_once_and_announced_by_their_base_name(facade, sim, caplog, monkeypatch, tmp_path):
    monkeypatch.setattr(settings, "send_retries", 3, raising=False)
    report = tmp_path / "报告.pdf"
    report.write_bytes(b"%PDF")
    assert facade.send_file("文件传输助手", str(report), wait_seconds=3.0) is True
    assert facade.chat.sent()[0]["files"] == [str(report)]
    assert notices(facade) == {"文件传输助手": ["文件|报告.pdf"]}
    sim.knobs.ignore_search_enters = "all"
    caplog.set_level(logging.DEBUG)
    assert facade.send_file("文件传输助手", str(report)) is False
    assert [level for level, _, _ in facade_lines(caplog)] == []      # one attempt, no retry line


ABSENT = object()


class ScriptedDriver:
    """Answers each text send from a script of (result, failure stage), the stage ABSENT leaving
    the attribute unset; records the keywords of every call."""

    def __init__(self, script):
        self.script = list(script)
        self.calls = []

    def send_text_to_chat(self, **kwargs):
        self.calls.append(kwargs)
        result, stage = self.script.pop(0)
        if stage is not ABSENT:
            self.last_send_fail_stage = stage
        return result

    def send_file_to_chat(self, **kwargs):
        self.calls.append(kwargs)
        return self.script.pop(0)[0]


@pytest.mark.parametrize("retries, script, calls, sent", [
    (2, [(False, "write_input"), (True, None)], 2, True),
    (2, [(False, "enter_chat"), (False, "write_input"), (False, "enter_chat")], 3, False),
    (3, [(False, "after_enter")], 1, False),
    (3, [(False, None)], 1, False),                     # refused arguments, or a blind send that failed
    (3, [(False, "something else")], 1, False),
    (3, [(False, ABSENT)], 1, False),                   # a driver that never made a text send
    (2 ** 63 - 1, [(False, "enter_chat"), (True, None)], 2, True),
    (10 ** 30, [(False, "enter_chat"), (True, None)], 2, True),   # beyond a machine integer: still a count
    (-10 ** 30, [(False, "enter_chat")], 1, False),
])
def test_only_stages_where_nothing_left_are_tried_again(facade, caplog, monkeypatch, retries, script, calls, sent):
    monkeypatch.setattr(settings, "send_retries", retries, raising=False)
    facade._driver = driver = ScriptedDriver(script)
    caplog.set_level(logging.DEBUG)
    assert facade.send_message("文件传输助手", "hi") is sent
    assert len(driver.calls) == calls
    warnings = [(t, a) for level, t, a in facade_lines(caplog) if level == "WARNING"]
    template = "[send_message] 第 %d 次没发出去（卡在 %s），重新走一遍发送流程，会话=%r"
    assert warnings == [(template, (n, script[n - 1][1], "文件传输助手")) for n in range(1, calls)]
    assert notices(facade) == ({"文件传输助手": ["hi"]} if sent else {})


def test_the_driver_gets_every_option_by_name(facade, tmp_path):
    facade._driver = driver = ScriptedDriver([(True, None)] * 4)
    pdf = tmp_path / "x.pdf"
    pdf.write_bytes(b"%PDF")
    assert facade.send_message("A", "hi") and facade.send_message("A", "hi", wait_seconds=3.0)
    assert facade.send_file("A", str(pdf)) and facade.send_file("A", str(pdf), wait_seconds=3.0)
    text = {"chat_name": "A", "text": "hi", "strict": False, "wait_btn_sec": 1.2}
    assert driver.calls == [dict(text, wait_child_sec=1.6), dict(text, wait_child_sec=3.0),
                            {"chat_name": "A", "file_path": str(pdf), "wait_child_sec": 1.6},
                            {"chat_name": "A", "file_path": str(pdf), "wait_child_sec": 3.0}]


class RaisingDriver:
    def __init__(self):
        self.calls = 0

    def send_text_to_chat(self, **kwargs):
        from pellix.infra.uia.send_gate import SEND_GATE
        assert SEND_GATE._is_owned()
        self.calls += 1
        raise OSError("window went away")

    send_file_to_chat = send_text_to_chat


def test_a_driver_error_ends_the_send_after_mark_send_done_with_the_gate_free(facade, sim, caplog, monkeypatch,
                                                                               tmp_path):
    from pellix.infra.uia import send_gate
    monkeypatch.setattr(settings, "send_retries", 3, raising=False)
    monkeypatch.setattr(settings, "send_interval", 5.0, raising=False)
    facade._driver = RaisingDriver()
    caplog.set_level(logging.DEBUG)
    before = sim.clock.now()
    assert facade.send_message("A", "hi") is False and facade._driver.calls == 1
    (level, template, args), = facade_lines(caplog)
    assert (level, template, str(args[0])) == ("ERROR", "[send_message] 发送消息异常：%s", "window went away")
    assert caplog.records[-1].exc_info is not None and not send_gate.SEND_GATE.locked()
    (tmp_path / "f").write_bytes(b"f")
    assert facade.send_file("A", str(tmp_path / "f")) is False   # paced: mark_send_done ran after the failed attempt
    assert sim.clock.now() - before >= 5.0
    assert facade_lines(caplog)[-1][1] == "[send_file] 发送文件异常：%s"


def test_a_failing_notice_does_not_change_the_result(facade, caplog, monkeypatch):
    from pellix.infra.uia.send_gate import SEND_GATE
    gate_held = []

    def refuse(*args, **kwargs):
        gate_held.append(SEND_GATE._is_owned())
        raise ValueError("watcher gone")

    monkeypatch.setattr(facade._newmsg_watcher, "notify_external_send", refuse)
    caplog.set_level(logging.DEBUG)
    assert facade.send_message("文件传输助手", "hi") is True
    assert facade_lines(caplog) == [("DEBUG", "[send] 通知监听器失败：%s", (facade_lines(caplog)[0][2][0],))]
    assert str(facade_lines(caplog)[0][2][0]) == "watcher gone" and caplog.records[-1].exc_info is None
    assert gate_held == [True]   # told within the attempt: a listener taking the chat next gets the send as its own
    facade._newmsg_watcher = None
    assert facade.send_message("文件传输助手", "again") is True


def test_sends_are_paced_by_send_interval(facade, sim, monkeypatch):
    monkeypatch.setattr(settings, "send_interval", 0.5, raising=False)
    assert facade.send_message("文件传输助手", "one") is True
    done = sim.clock.now()
    mark = sim.journal.mark()
    assert facade.send_message("文件传输助手", "two") is True
    first_input = sim.journal(op="send_input", since=mark)[0]
    assert first_input.time - done >= 0.5


def test_pacing_reads_its_setting_before_each_attempt_outside_the_gate(facade, monkeypatch, tmp_path):
    from pellix.infra.uia.send_gate import SEND_GATE

    class Interval:
        """send_interval that notes, at each read, whether SEND_GATE is held."""
        reads = []

        def __bool__(self):
            return True

        def __float__(self):
            Interval.reads.append(SEND_GATE.locked())
            return 0.0

    monkeypatch.setattr(settings, "send_interval", Interval(), raising=False)
    monkeypatch.setattr(settings, "send_retries", 2, raising=False)
    facade._driver = ScriptedDriver([(False, "enter_chat"), (True, None), (True, None)])
    (tmp_path / "x.pdf").write_bytes(b"%PDF")
    assert facade.send_message("A", "hi") and facade.send_file("A", str(tmp_path / "x.pdf"))
    # read by each send's check of its arguments, then before each attempt
    assert Interval.reads == [False] * 5


def test_two_threads_sending_through_one_facade_take_turns(sim):
    # Real clock: each attempt holds SEND_GATE while the other thread waits for it without the GIL.
    from pellix import wechat
    chats = {t: sim.add_chat(t) for t in ("A", "B")}
    w = wechat.Wechat()
    assert w.is_logged_in()
    results = []

    def sender(title):
        for i in range(2):
            results.append(w.send_message(title, f"{title}{i}"))

    threads = [threading.Thread(target=sender, args=(t,), daemon=True) for t in ("A", "B")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert results == [True] * 4
    for title in ("A", "B"):
        assert [s["text"] for s in chats[title].sent()] == [f"{title}{i}" for i in range(2)]


def texts_typed(sim):
    """Every text that reached a chat or a window's key log, wherever it went."""
    windows = [sim.main(), sim.foreign.window, *sim.popouts()]
    return {w.title: sim.keys(w) for w in windows if w is not None}


# The search box collapses at one moment of a send into Bo while another chat is open (Ann, or
# Bob whose name holds "Bo"): the pop-over goes with it (also one that a lost Enter left open), and
# an Enter or a write then lands in the open chat. Whenever it happens, the text is in Bo or
# nowhere, and the send says True only in the first case.
@pytest.mark.parametrize("open_chat", ["Ann", "Bob"])
@pytest.mark.parametrize("lost_enters", [0, 1], ids=["enter-taken", "first-enter-lost"])
@pytest.mark.parametrize("delay", [0.0, 0.04, 0.08, 0.1, 0.12, 0.14, 0.16, 0.18, 0.2, 0.22, 0.26, 0.3, 0.35, 0.45])
def test_a_search_box_collapsing_during_a_send_never_puts_the_text_in_another_chat(facade, sim, caplog, delay,
                                                                                 lost_enters, open_chat):
    bo, other = sim.add_chat("Bo"), sim.add_chat(open_chat)
    sim.client.open_chat(open_chat)
    sim.knobs.ignore_search_enters = lost_enters
    sim.knobs.collapse_after = delay
    caplog.set_level(logging.DEBUG)
    sent = facade.send_message("Bo", "hello there")
    sim.clock.advance(0.5)
    assert other.sent() == []
    assert [s["text"] for s in bo.sent()] == (["hello there"] if sent else [])
    if not sent:
        assert not any("hello there" in keys for keys in texts_typed(sim).values())
        assert facade._driver.last_send_fail_stage == "enter_chat"
    assert sim.events("search_collapsed")             # the fault did happen


# A group's chat header may show the member count after its name: the chat entered is still the
# group, strict or not, also beside a group whose name is the same followed by a count.
@pytest.mark.parametrize("strict", [False, True])
@pytest.mark.parametrize("neighbour", [None, "before", "after"])
def test_a_group_whose_header_shows_its_member_count_is_the_chat_entered(facade, sim, strict, neighbour):
    if neighbour == "before":
        sim.add_chat("工作群（5）", kind="group", members=["张三", "李四", "王五", "赵六"])
    group = sim.add_chat("工作群", kind="group", members=["张三", "李四"])
    if neighbour == "after":
        sim.add_chat("工作群（5）", kind="group", members=["张三", "李四", "王五", "赵六"])
    sim.knobs.header_member_count = True
    assert facade._driver.send_text_to_chat(chat_name="工作群", text="hi", strict=strict, wait_btn_sec=1.2) is True
    assert sim.find(class_name="mmui::ChatHeader").children[0].name == "工作群 (3)"
    assert [s["text"] for s in group.sent()] == ["hi"]


# The facade's sends are not strict: the search lists a neighbour of the name first or second, and
# the text or file reaches the chat of that very name (first by its exact letters, then ignoring
# case) whichever it is; a result further down is clicked.
@pytest.mark.parametrize("listed, name", [
    (("Dev", "Dev Ops"), "Dev"), (("Dev Ops", "Dev"), "Dev"),
    (("Bo", "Bob"), "Bo"), (("Bob", "Bo"), "Bo"),
    (("Ann", "Ann (2)"), "Ann"), (("Ann (2)", "Ann"), "Ann"),
    (("Bo", "bo"), "Bo"), (("bo", "Bo"), "Bo"), (("Bo", "bo"), "bo"), (("bo", "Bo"), "bo"),
    (("Bob", "bo"), "BO"),
])
@pytest.mark.parametrize("what", ["text", "file"])
def test_a_send_reaches_the_chat_of_that_very_name_whichever_the_search_lists_first(facade, sim, tmp_path, listed,
                                                                                    name, what):
    chats = {t: sim.add_chat(t) for t in listed}
    if what == "text":
        assert facade.send_message(name, "hello there") is True
    else:
        doc = tmp_path / "a.txt"
        doc.write_bytes(b"x")
        assert facade.send_file(name, str(doc)) is True
    sim.clock.advance(0.5)
    to = name if name in listed else name.lower()
    assert {t: len(c.sent()) for t, c in chats.items()} == {t: int(t == to) for t in listed}
    assert [e["title"] for e in sim.events("candidate_clicked")] == ([to] if listed[1] == to else [])


# An entry into a chat of another name than the one given (the search's first result where no chat
# bears the name, or the name in other letters' case) says so in a warning naming both; one of the
# very name says nothing, also where the list is not seen and a group's header shows its member count.
# An opening for a listener goes into no pop-out of the other chat (its double click would clear that
# chat's badge).
@pytest.mark.parametrize("listed, name, knobs, road, entered", [
    (("Anna", "Annette"), "Ann", {}, "text", "Anna"),
    (("Anna", "Annette"), "Ann", {}, "file", "Anna"),
    (("Bob", "bo"), "BO", {}, "text", "bo"),
    (("Dev Ops", "Dev"), "Dev", {}, "text", None),
    (("Ann (2)",), "Ann", {"popover_variant": "empty_list"}, "text", "Ann (2)"),
    (("工作群",), "工作群", {"popover_variant": "empty_list", "header_member_count": True}, "text", None),
    (("Anna", "Annette"), "Ann", {}, "open", "Anna"),
], ids=["first-result", "first-result-file", "other-case", "exact", "unseen-list", "unseen-list-group", "opening"])
def test_an_entry_into_a_chat_of_another_name_says_so_naming_both(facade, sim, caplog, tmp_path, listed, name, knobs,
                                                                  road, entered):
    chats = {t: sim.add_chat(t, kind="group", members=["张三", "李四"]) if t == "工作群" else sim.add_chat(t)
             for t in listed}
    for knob, value in knobs.items():
        setattr(sim.knobs, knob, value)
    caplog.set_level(logging.DEBUG)
    doc = tmp_path / "a.txt"
    doc.write_bytes(b"x")
    if road == "open":
        assert facade.add_listen_chat(name, lambda title, msg: None) is False
        said = f"[ensure_chat_window_open_fast] 会话列表里没有名字正是 {name!r} 的会话，搜索进的是名字不同的 {entered!r}，不打开它的子窗口"
        assert sim.events("popout_opened") == []
    else:
        assert (facade.send_message(name, "hi") if road == "text" else facade.send_file(name, str(doc))) is True
        said = f"[_enter_chat_via_search] 搜索结果里没有名字正是 {name!r} 的会话，进的是名字不同的 {entered!r}"
        sim.clock.advance(0.5)
        to = entered or name
        assert {t: len(c.sent()) for t, c in chats.items()} == {t: int(t == to) for t in listed}
    warned = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING and "名字不同" in r.getMessage()]
    assert warned == ([said] if entered else [])


@pytest.mark.parametrize("first", ["send", "open"])
def test_a_send_after_the_main_window_came_back_from_the_tray_finds_it_again(facade, sim, caplog, first):
    caplog.set_level(logging.DEBUG)
    assert facade.send_message("文件传输助手", "before") is True
    old = facade._driver._hwnd
    sim.client.hide_main()
    assert facade.send_message("文件传输助手", "hidden") is False      # nothing to send through
    sim.client.show_main()                             # shown from the tray: a new handle
    new = sim.main().handle
    assert new != old
    if first == "open":                                # a pop-out opening finds it the same way
        assert facade.open_or_focus_child_window("文件传输助手") is True
        assert [p.title for p in sim.popouts()] == ["文件传输助手"]
    assert facade.send_message("文件传输助手", "after") is True
    assert facade._driver._hwnd == new
    assert [s["text"] for s in facade.chat.sent()] == ["before", "after"]
    driver_lines = [(r.levelname, r.getMessage()) for r in caplog.records if r.name == DRIVER]
    assert ("WARNING", f"[主窗句柄] 主窗口句柄 0x{old:08X} 已不是微信的窗口（多半收进托盘后又打开，换了新句柄），"
                       "重新查找主窗口") in driver_lines
    assert ("INFO", f"[主窗句柄] 已重新找到主窗口, hwnd=0x{new:08X}") in driver_lines
    assert sim.events("shell_execute") == [] and sim.events("main_revived") == []   # no revival was needed
