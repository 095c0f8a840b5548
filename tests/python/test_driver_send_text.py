"""The text send through the main window: chat entry by the search box, write, read-back, Enter and
the check that the box empties; the stage a failed send stops at; the blind road."""

import logging

import pytest

from keystrokes import chord_text, chords
from pellix.infra.uia import copytray, driver

LOGGER = "pellix.infra.uia.driver"
MARKS = ["主窗置前台", "清残留弹层", "粘贴会话名", "确认搜索框内容", "等候选列表", "读候选", "回车进会话",
         "找输入框", "写输入框", "回车确认"]
WM_LBUTTONDOWN, WM_LBUTTONUP = 0x0201, 0x0202


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return lambda: [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


@pytest.fixture
def make(sim, caplog):
    """A driver attached to a stand-in with the given knobs and chats, on the virtual clock."""

    def build(*titles, **knobs):
        sim.reset(**knobs)
        sim.clock.use_virtual()
        build.chats = {t: sim.add_chat(t) for t in titles or ("Ann",)}
        d = driver.WeChatDriver()
        caplog.clear()
        return d

    return build


def send(d, chat="Ann", text="a b\nc"):
    return d.send_text_to_chat(chat_name=chat, text=text, strict=False, wait_child_sec=1.6, wait_btn_sec=1.2)


def sent(chat):
    return [(s["kind"], s["text"], s["via"]) for s in chat.sent()]


def chat_input(sim):
    return sim.find(class_name="mmui::ChatInputField")


def assert_in_order(lines, prefixes):
    """Each prefix starts a logged line, in this order."""
    messages = [m for _, m in lines()]
    at = [next((i for i, m in enumerate(messages) if m.startswith(p)), None) for p in prefixes]
    assert None not in at and at == sorted(at), messages


def timing_lines(lines):
    return [m for _, m in lines() if m.startswith("[发送耗时]")]


# Outside text is pasted, never read as key notation: braces and carets arrive as written.
@pytest.mark.parametrize("chat, text", [("Ann", "a b\nc"), ("{Esc}^v", "{Enter} ^a+%")])
def test_text_reaches_the_chat_and_the_box_empties(sim, make, lines, chat, text):
    d = make(chat)
    mark = sim.journal.mark()
    assert send(d, chat, text) is True
    assert d.last_send_fail_stage is None
    assert sent(make.chats[chat]) == [("text", text, "main")]
    sim.clock.advance(0.1)
    assert chat_input(sim).value == ""
    assert chords(sim, mark) == ["^a{Back}", "^v", "{Enter}", "^a{Back}", "^v", "{Enter}"]
    [line] = timing_lines(lines)
    assert line.startswith(f"[发送耗时] 会话={chat!r} 结果=成功 共 ")
    assert [piece.rsplit(" ", 1)[0] for piece in line.split("：", 1)[1].split(" / ")] == MARKS


ENTRY = ["^a{Back}", "^v", "{Enter}"]
WRITE = ["^a{Back}", "^v"]


# Each road of the send: the knob that takes it, the result and stage, every keystroke in order,
# and the lines that tell what happened.
@pytest.mark.parametrize("knobs, result, stage, keys, expected", [
    ({"ignore_search_enters": 1}, True, None, ENTRY + ["{Enter}"] + WRITE + ["{Enter}"],
     ["[_enter_chat_via_search] 回车后候选弹层仍在，补发一次回车，会话='Ann'"]),
    ({"ignore_search_enters": "all"}, False, "enter_chat", ENTRY + ["{Enter}"],
     ["[_enter_chat_via_search] 回车后候选弹层仍在，补发一次回车，会话='Ann'",
      "[_enter_chat_via_search] 失败原因=回车没有生效，候选弹层始终没关闭，没能进入会话 'Ann'。现场：搜索框='Ann' "
      "候选=['Ann'] 微信在前台=True",
      "[唤起主窗] 已在 (105,205) 点击激活",
      "[send_text_to_chat] 失败原因=进不了会话 'Ann'（具体原因见上一条日志），耗时 "]),
    ({"refuse_input": "chat_input"}, False, "write_input", ENTRY + WRITE + WRITE,
     ["[send_text_to_chat] 文字没进聊天输入框（框内=''），重新聚焦再写一次，会话='Ann'",
      "[send_text_to_chat] 失败原因=文字两次都没写进聊天输入框（键盘焦点不在输入框上），为免回车打到别处，不发送。"
      "会话='Ann'，框内=''，耗时 "]),
    ({"keep_text_enters": 1}, True, None, ENTRY + WRITE + ["{Enter}", "{Enter}"],
     ["[send_text_to_chat] 回车后输入框仍有内容（第 1 次），再按一次回车，会话='Ann'"]),
    # The client empties the box later than the driver looks, and its list shows the item sent
    # before: no second Enter (it might send someone's same words), and the box seen empty later
    # tells the text left.
    ({"send_clear_delay": 0.2}, True, None, ENTRY + WRITE + ["{Enter}"], []),
    ({"keep_text_enters": "all"}, False, "after_enter", ENTRY + WRITE + ["{Enter}"] * 3,
     ["[send_text_to_chat] 回车后输入框仍有内容（第 1 次），再按一次回车，会话='Ann'",
      "[send_text_to_chat] 回车后输入框仍有内容（第 2 次），再按一次回车，会话='Ann'",
      "[send_text_to_chat] 失败原因=按了 3 次回车，输入框里的文字仍未发出，会话='Ann'，残留='a b\\nc'，耗时 "]),
    ({"chat_input_absent": True}, True, None, ENTRY + ["^v", "{Enter}"],
     ["[send_text_to_chat] 找不到聊天输入框（UIA 树惰性构建），改为盲发：剪贴板粘贴 + 回车，会话='Ann'",
      "[send_text_to_chat] 已用盲发方式发出（未经 UIA 确认，若焦点不在输入框则可能没发成功），会话='Ann'，耗时 "]),
], ids=["first-enter-lost", "enter-always-lost", "input-refuses", "second-enter-sends", "box-empties-late",
        "box-keeps-text", "blind"])
def test_send_roads(sim, make, lines, knobs, result, stage, keys, expected):
    d = make(**knobs)
    mark = sim.journal.mark()
    assert send(d) is result
    assert d.last_send_fail_stage == stage
    assert chords(sim, mark) == keys
    assert_in_order(lines, expected)
    sim.clock.advance(0.1)
    assert sent(make.chats["Ann"]) == ([("text", "a b\nc", "main")] if result else [])
    # a pop-over that Enter could not close goes by the activation click, never by Escape
    clicks = [r.args[1:] for r in sim.journal(op="post_message", since=mark) if r.args[0] == sim.main().handle]
    assert clicks == ([(WM_LBUTTONDOWN, 1, (5 << 16) | 5), (WM_LBUTTONUP, 0, (5 << 16) | 5)]
                      if stage == "enter_chat" else [])
    assert sim.main().alive and sim.events("escape_delivered") == []
    assert len(timing_lines(lines)) == 1


# A strict send goes only into the chat of the exact name: Enter when it is the first result, a
# click on its row when it is listed further down.
@pytest.mark.parametrize("titles, name, clicked", [
    (("Ann (2)", "Ann", "Joanna"), "Ann", True),
    (("Joanna", "Ann (2)", "Ann"), "Ann", True),
    (("Ann", "Ann (2)"), "Ann", False),
    (("Ann (2)", "Ann"), "Ann (2)", False),
])
def test_a_strict_send_goes_only_into_the_chat_of_that_exact_name(sim, make, lines, titles, name, clicked):
    d = make(*titles)
    mark = sim.journal.mark()
    assert d.send_text_to_chat(chat_name=name, text="hi", strict=True, wait_child_sec=1.6) is True
    sim.clock.advance(0.1)
    assert {t: sent(c) for t, c in make.chats.items()} == {t: [("text", "hi", "main")] if t == name else []
                                                           for t in titles}
    assert [e["title"] for e in sim.events("candidate_clicked")] == ([name] if clicked else [])
    assert chords(sim, mark).count("{Enter}") == (1 if clicked else 2)     # the text's Enter; the entry's


def test_enter_that_raises_stops_at_after_enter(sim, make, lines):
    d = make()
    # the chat entry's Enter goes through; the text's Enter fails
    sim.fault("send_input", nth=2, error="platform", when=lambda args: chord_text(args[0]) == "{Enter}")
    assert send(d) is False and d.last_send_fail_stage == "after_enter"
    [(level, line)] = [(lv, m) for lv, m in lines() if m.startswith("[send_text_to_chat] 回车发送失败: ")]
    assert level == "ERROR"


def user_clicks_into_the_search_box(sim, op, when=lambda args: True):
    """At the first matching call the user clicks into the main window's search box."""
    def predicate(args):
        if not predicate.done and when(args):
            predicate.done = True
            sim.user.click(sim.find(class_name="mmui::XValidatorTextEdit"))
        return False
    predicate.done = False
    sim.fault(op, times=None, when=predicate)


# The blind road pastes and presses Enter into whatever holds the keyboard, the chat input it cannot
# see: never while the client's focus is on a control known to be another one. Here the user clicked
# into the search box, where the text would search ("Bob") and its Enter open another chat.
@pytest.mark.parametrize("arrange", [
    lambda sim: user_clicks_into_the_search_box(sim, "element_from_point"),     # the input's poke
    lambda sim: user_clicks_into_the_search_box(sim, "sleep", lambda args: chords(sim).count("^v") >= 2),
], ids=["before-the-paste", "before-the-enter"])
def test_the_blind_road_keeps_its_keys_out_of_the_search_box(sim, make, lines, arrange):
    d = make("Ann", "Bob", chat_input_absent=True)
    arrange(sim)
    mark = sim.journal.mark()
    assert send(d, "Ann", "Bob") is False
    assert d.last_send_fail_stage is None
    sim.clock.advance(0.2)
    assert {t: sent(c) for t, c in make.chats.items()} == {"Ann": [], "Bob": []}
    assert sim.current_chat() == "Ann" and sim.find(class_name="mmui::XValidatorTextEdit").value == ""
    assert "{Enter}" not in chords(sim, mark)[3:]
    assert_in_order(lines, ["[send_text_to_chat] 失败原因=键盘焦点在搜索框上，盲发不敢粘贴/回车，会话='Ann'"])
    # pasted and not sent: the road cannot read the box, and says what may be left in it
    left = [m for _, m in lines() if m.startswith("[send_text_to_chat] 盲发粘贴的正文（或其中一部分）可能留在了输入框里")]
    assert len(left) == (1 if chords(sim, mark).count("^v") >= 2 else 0)


# A focus that cannot be read is not known to be the chat input: with the user in the search box,
# the paste would search for the text and its Enter open that chat. A read that fails once is made
# again (and finds the search box); one that keeps failing stops the road with a line.
@pytest.mark.parametrize("arrange, pastes", [
    (lambda sim: user_clicks_into_the_search_box(sim, "element_from_point"), 1),     # the paste's test
    (lambda sim: user_clicks_into_the_search_box(sim, "sleep", lambda args: chords(sim).count("^v") >= 2), 2),
], ids=["before-the-paste", "before-the-enter"])
@pytest.mark.parametrize("times, line", [
    (1, "[send_text_to_chat] 失败原因=键盘焦点在搜索框上，盲发不敢粘贴/回车，会话='Ann'"),
    (None, "[send_text_to_chat] 失败原因=读不出键盘焦点在哪个控件上，盲发不敢粘贴/回车，会话='Ann'"),
], ids=["read-fails-once", "read-keeps-failing"])
def test_the_blind_road_takes_a_focus_it_cannot_read_for_none_it_may_type_into(sim, make, lines, arrange, pastes,
                                                                                times, line):
    d = make("Ann", "Bob", chat_input_absent=True)
    arrange(sim)
    mark = sim.journal.mark()
    # the reads of the test made once the user is in the search box fail: the first (the one made
    # again goes through), or every one
    failing = sim.fault("focused_element", times=times, error="platform",
                        when=lambda args: chords(sim).count("^v") >= pastes)
    assert send(d, "Ann", "Bob") is False
    assert failing.hits >= 1
    sim.clock.advance(0.2)
    assert {t: sent(c) for t, c in make.chats.items()} == {"Ann": [], "Bob": []}
    assert sim.current_chat() == "Ann" and sim.find(class_name="mmui::XValidatorTextEdit").value == ""
    assert "{Enter}" not in chords(sim, mark)[3:]
    assert_in_order(lines, [line])


def enter_cut_short(sim, nth):
    """SendInput inserts only the press of the nth Enter (the library lets go of it, which completes
    it); every other call goes whole."""
    def predicate(args):
        enter = chord_text(args[0]) == "{Enter}"
        predicate.enters += enter
        sim.knobs.send_input_inserts = 1 if enter and predicate.enters == nth else None
        return False
    predicate.enters = 0
    sim.fault("send_input", times=None, when=predicate)


def text_send(d, tmp_path):
    return send(d)


def file_send(d, tmp_path):
    doc = tmp_path / "a.txt"
    doc.write_bytes(b"x")
    return d.send_file_to_chat("Ann", str(doc))


def facade_send(d, tmp_path):
    from pellix import wechat
    return wechat.Wechat().send_message("Ann", "a b\nc")


# An Enter that SendInput cut short after its press went in was pressed: the library let go of it.
# Each road looks for its effect as after any Enter (the pop-over closing, the box emptying; the
# blind road, which sees none, counts the keys that went out), and says True for what was sent once.
@pytest.mark.parametrize("knobs, operate, nth, kind", [
    ({}, text_send, 1, "text"),                             # the chat entry's Enter
    ({}, text_send, 2, "text"),
    ({}, facade_send, 2, "text"),
    ({"chat_input_absent": True}, text_send, 2, "text"),    # the blind road
    ({}, file_send, 2, "file"),
], ids=["entry", "text", "facade", "blind", "file"])
def test_an_enter_cut_short_after_its_press_is_judged_by_its_effect(sim, make, monkeypatch, tmp_path, knobs,
                                                                    operate, nth, kind):
    from pellix.config import settings
    monkeypatch.delattr(settings, "send_retries", raising=False)
    d = make(**knobs)
    enter_cut_short(sim, nth)
    assert operate(d, tmp_path) is True
    assert d.last_send_fail_stage is None
    sim.clock.advance(0.2)
    assert [s["kind"] for s in make.chats["Ann"].sent()] == [kind]


def typing_stops_at_the_third_character(sim, how):
    """The text is typed (the clipboard cannot be opened once the chat was entered), and at its third
    character the typing stops: SendInput inserts none of it ("not inserted"), or another program
    comes to the front for good ("user leaves")."""
    sim.fault("open", nth=2, times=None, error="platform")   # the chat's name is pasted; the text typed
    typed = []

    def third(args):
        typed.extend(c for c in chord_text(args[0]) if c not in "^{}")
        if len(typed) == 3 and how == "user leaves":
            sim.foreign.activate()
            sim.knobs.foreground_policy = "locked"
        return len(typed) == 3 and how == "not inserted"
    sim.fault("send_input", times=None, result=0, when=lambda args: bool(
        chord_text(args[0])) and chord_text(args[0]) not in ("^a{Back}", "^v", "{Enter}") and third(args))


# A write that stopped midway leaves nothing of the text in the box: the part of it written goes,
# with a line; where its keys cannot reach the box any more, the line says that it stays.
@pytest.mark.parametrize("how, left, line", [
    ("not inserted", "", ("WARNING", "[send_text_to_chat] 正文没能整段写进输入框，已把写进去的 2 个字清掉，会话='Ann'")),
    ("user leaves", "ab", ("ERROR", "[send_text_to_chat] 正文没能整段写进输入框，写进去的 2 个字清不掉（按键到不了输入框，"
                                    "或清空没生效），留在框里，会话='Ann'")),
])
def test_a_write_that_stops_midway_leaves_nothing_of_the_text_in_the_box(sim, make, lines, how, left, line):
    d = make()
    typing_stops_at_the_third_character(sim, how)
    assert send(d, "Ann", "abcde") is False and d.last_send_fail_stage == "write_input"
    sim.clock.advance(0.2)
    assert chat_input(sim).value == left and make.chats["Ann"].sent() == []
    assert line in lines()


@pytest.mark.parametrize("chat, text, stage, timed", [
    ("", "hi", None, False),
    ("Ann", None, None, False),
    ("Ann", "   ", "write_input", True),     # blanks pass the argument test; the write trims them away
    ("Ann", "a\0b", None, False),            # the box would take only what comes before U+0000
])
def test_empty_arguments_and_blank_text(sim, make, lines, chat, text, stage, timed):
    d = make()
    d.last_send_fail_stage = "enter_chat"
    mark = sim.journal.mark()
    assert d.send_text_to_chat(chat, text) is False
    assert d.last_send_fail_stage == stage
    assert (sim.journal(iface="input", since=mark) != []) is timed
    assert len(timing_lines(lines)) == (1 if timed else 0)
    if not timed and text and "\0" in text:
        assert lines() == [("ERROR", "[send_text_to_chat] 失败原因=正文里有 NUL 字符（U+0000），剪贴板和输入框都只收得下它前面的字，"
                                     f"不发送，会话={chat!r}")]
    elif not timed:
        length = 0 if text is None else len(text)
        assert lines() == [("ERROR", f"[send_text_to_chat] 失败原因=参数为空，chat_name={chat!r}，文本长度={length}")]


def test_unknown_keyword_is_refused(sim, make):
    d = make()
    with pytest.raises(TypeError, match="unexpected keyword argument 'timeout'"):
        d.send_text_to_chat("Ann", "hi", timeout=3)


@pytest.mark.parametrize("tries, kept, sends", [
    (1, "all", False),
    (1, 0, True),          # one try: the first Enter that empties the box is enough
    (3, 2, True),          # the box empties only on the last Enter the tries allow
    (4, 3, True),
])
def test_verify_constants_are_read_at_each_send(sim, make, lines, monkeypatch, tries, kept, sends):
    d = make(keep_text_enters=kept)
    monkeypatch.setattr(driver, "SEND_VERIFY_TRIES", tries)
    mark = sim.journal.mark()
    assert send(d) is sends and d.last_send_fail_stage == (None if sends else "after_enter")
    assert chords(sim, mark) == ENTRY + WRITE + ["{Enter}"] * tries
    sim.clock.advance(0.1)
    assert sent(make.chats["Ann"]) == ([("text", "a b\nc", "main")] if sends else [])
    if not sends:
        assert_in_order(lines, [f"[send_text_to_chat] 失败原因=按了 {tries} 次回车，"])
