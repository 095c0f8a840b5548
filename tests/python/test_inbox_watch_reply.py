"""The reply function and the pop-out input box: text through the Value pattern or typed literally,
files pasted as a file list under the clipboard lock, Enter and the wait for the box to empty, and
the echo entries a reply registers (withdrawn when it fails before Enter)."""

import logging

import pytest

from pellix.infra.uia import inbox_watch as iw
from pellix.infra.uia.copytray import MEDIA_CLIPBOARD_LOCK
from foreground_scene import ARRANGEMENTS, IDS, fronts_at_keys, typed_elsewhere
from keystrokes import chord_text, chords
from listener_scene import log_lines, make_listener, open_chat

CF_HDROP = 15


@pytest.fixture
def scene(sim):
    sim.clock.use_virtual()
    iw._EDIT_CACHE.clear()
    chat, window = open_chat(sim)
    listener = make_listener()
    listener._win = window.root.element()
    return chat, window, listener, listener._make_reply_callable()


def box(sim, window):
    return sim.find(class_name="mmui::ChatInputField", window=window)


def write_by(sim, way):
    """How the reply writes its text: through the Value pattern ("value"), or typed ("typed": the
    pattern's write fails; its reads still tell what the box holds)."""
    if way == "typed":
        sim.fault("value_set", times=None)


def own_items(sim, chat):
    sim.clock.advance(0.5)
    return [(i.kind, i.name) for i in chat.items() if i.own]


def test_a_text_reply_sends_registers_its_echo_and_empties_the_box(sim, scene):
    chat, window, listener, reply = scene
    assert reply("好的  ") is True
    assert [(s["kind"], s["text"], s["via"]) for s in chat.sent()] == [("text", "好的", "popout")]
    assert box(sim, window).value == ""
    assert own_items(sim, chat) == [("text", "好的")]
    assert [(e[0], e[1], e[3]) for e in listener._recent_sent] == [(window.handle, iw._hash_text("好的"), "text")]


@pytest.mark.parametrize("way", ["value", "typed"])
def test_key_notation_in_a_reply_is_text(sim, scene, way):
    chat, window, listener, reply = scene
    write_by(sim, way)
    text = "{Enter}提交 ^a {Esc}+%"
    assert reply(text) is True
    assert [s["text"] for s in chat.sent()] == [text]
    assert sim.popouts() == [window]   # no Escape closed it


# The Value pattern's read-back decides whether the text is typed; the typed text is read back
# too, and a box that shows another text after both gets no Enter. A box that cannot be read (its
# reads fail, or it has no Value pattern) is not known to hold the text: no Enter either.
@pytest.mark.parametrize("value_pattern, typed, sent", [
    ("read_fails", False, False), ("mismatch", True, False), ("missing", True, False)])
def test_value_read_back_decides_whether_the_text_is_typed(sim, scene, value_pattern, typed, sent):
    chat, window, listener, reply = scene
    sim.knobs.value_pattern = value_pattern
    mark = sim.journal.mark()
    assert reply("你好") is sent
    assert [s["text"] for s in chat.sent()] == (["你好"] if sent else [])
    assert bool(sim.journal(op="send_input", since=mark) and "你好" in window.keys()) == typed
    assert ("{Enter}" in chords(sim, mark)) is sent


def test_enters_again_as_a_send_does_then_the_residue_line(sim, scene, caplog):
    caplog.set_level(logging.DEBUG)
    chat, window, listener, reply = scene
    sim.knobs.keep_text_enters = 1
    assert reply("第一") is True   # the second Enter sends it
    assert log_lines(caplog) == [
        ("WARNING", "[reply] 回车后输入框仍有内容（第 %d 次），再按一次回车，会话=%r", (1, "工作群"))]
    sim.knobs.keep_text_enters = "all"
    caplog.clear()
    assert reply("x" * 50) is False
    assert [(level, t, a[:3]) for level, t, a in log_lines(caplog, logging.ERROR)] == [
        ("ERROR", "[reply] 失败原因=按了 %d 次回车，输入框里的文字仍未发出，会话=%r，残留=%r，耗时 %.2fs",
         (3, "工作群", "x" * 40))]
    assert listener._recent_sent[-1][1] == iw._hash_text("x" * 50)   # Enter was pressed: kept


def test_enter_falls_back_to_posted_messages(sim, scene):
    chat, window, listener, reply = scene
    sim.knobs.edit_hwnd = 0x7777770   # a handle that names no window: the pop-out's own is used
    sim.fault("send_input", times=None, when=lambda args: "{Enter}" in chord_text(args[0]))
    assert reply("回车") is True
    sim.clock.advance(0.1)
    posts = [tuple(r.args[:3]) for r in sim.journal(op="post_message")]
    assert posts[-2:] == [(window.handle, 0x0100, 0x0D), (window.handle, 0x0101, 0x0D)]
    assert [s["text"] for s in chat.sent()] == ["回车"]
    # no posted Enter goes either: nothing was sent, so nothing is left to take for an echo
    sim.fault("post_message", times=None, result=False)
    assert reply("没有回车") is False
    assert [e[1] for e in listener._recent_sent] == [iw._hash_text("回车")]


def test_a_file_reply_pastes_the_file_list_under_the_clipboard_lock(sim, scene, tmp_path):
    chat, window, listener, reply = scene
    f = tmp_path / "报告.pdf"
    f.write_bytes(b"%PDF")
    held = []
    sim.fault("set_data", times=None, when=lambda args: held.append(MEDIA_CLIPBOARD_LOCK.locked()) or False)
    assert reply(' "%s" ' % f, "FILE") is True
    assert held and all(held)
    assert [(s["kind"], s["files"]) for s in chat.sent()] == [("file", [str(f)])]
    assert sim.clipboard.files() == [str(f)]
    assert own_items(sim, chat) == [("file", "文件\n报告.pdf\n4B")]
    assert [e[1] for e in listener._recent_sent] == [iw._hash_text('文件|报告.pdf"'), iw._hash_text("文件")]


@pytest.mark.parametrize("arrange", ARRANGEMENTS, ids=IDS)
@pytest.mark.parametrize("mode, way", [("text", "value"), ("text", "typed"), ("file", "value")],
                         ids=["text", "typed", "file"])
def test_a_reply_types_only_into_its_own_pop_out(sim, scene, tmp_path, arrange, mode, way):
    """Nothing reaches another window; the reply is True only when its chat received it, and one
    that stopped before Enter leaves no echo to wait for."""
    chat, window, listener, reply = scene
    write_by(sim, way)
    doc = tmp_path / "报告.pdf"
    doc.write_bytes(b"%PDF")
    reaches = arrange(sim, window)
    fronts = fronts_at_keys(sim)
    assert reply(str(doc) if mode == "file" else "好的，马上到", mode) is reaches
    assert typed_elsewhere(sim) == "" and set(fronts) <= {window.handle}
    sim.clock.advance(0.5)
    sent = [(s["kind"], s["files"] or s["text"]) for s in chat.sent()]
    assert sent == ([("file", [str(doc)]) if mode == "file" else ("text", "好的，马上到")] if reaches else [])
    assert bool(listener._recent_sent) is reaches


def user_in_the_message_list(sim, window):
    """The user clicked into the pop-out's message list, and the box refuses the focus call."""
    sim.set_foreground(window.handle)   # the pop-out over the main window, where the user clicks
    sim.user.click(sim.find(automation_id="chat_message_list", window=window))
    box(sim, window).knobs.focus = "raise"


def box_takes_no_typing(sim, window):
    """The box's Value pattern will not take the text, nor the box typed keys."""
    sim.fault("value_set", times=None, error="platform")
    sim.knobs.refuse_input = "chat_input"


def user_leaves_after_the_clear(sim, window):
    """The user brings another program to the front right after the reply's clear, and keeps it."""
    cleared = []

    def when(args):
        if cleared and not user_leaves_after_the_clear.done:
            user_leaves_after_the_clear.done = True
            sim.foreign.activate()
            sim.knobs.foreground_policy = "locked"
        return False
    user_leaves_after_the_clear.done = False
    sim.fault("send_input", times=None, when=lambda args: cleared.append(chord_text(args[0]) == "^a{Back}") or False)
    sim.fault("foreground_window", times=None, when=lambda args: cleared and cleared[-1] and when(args))


# A typed reply (no Value pattern, or one that will not take the text): each block of keys goes only
# while the pop-out is in front and its box holds the focus, and the box is read back before Enter.
# Keys that would go elsewhere, or that never showed in the box, are no reply: False, no Enter,
# nothing sent, nothing typed anywhere else, no echo to wait for.
@pytest.mark.parametrize("value_pattern, arrange, keys, line", [
    ("missing", user_in_the_message_list, [],
     "[reply] 失败原因=键盘焦点不在聊天子窗的输入框上（子窗里别的控件拿着焦点），为免按键打进别的控件，不写输入框，会话=%r"),
    ("ok", box_takes_no_typing, ["^a{Back}", "好的，马上到"],
     "[reply] 失败原因=打的字没进聊天子窗的输入框（框内=%r），不按回车，会话=%r"),
    ("missing", user_leaves_after_the_clear, ["^a{Back}"],
     "[reply] 失败原因=聊天子窗不在前台（前台窗口=0x%X），为免按键打到别的程序，不写输入框，会话=%r"),
], ids=["focus-elsewhere", "nothing-typed", "user-leaves-after-the-clear"])
def test_a_typed_reply_goes_only_into_its_box_and_only_once_seen_there(sim, scene, caplog, value_pattern, arrange,
                                                                       keys, line):
    chat, window, listener, reply = scene
    sim.knobs.value_pattern = value_pattern
    arrange(sim, window)
    caplog.set_level(logging.DEBUG)
    mark = sim.journal.mark()
    assert reply("好的，马上到") is False
    assert chords(sim, mark) == keys
    assert typed_elsewhere(sim) == ""
    sim.clock.advance(0.5)
    assert chat.sent() == [] and listener._recent_sent == []
    assert [t for level, t, a in log_lines(caplog, logging.ERROR)] == [line]


# Typing that stopped midway leaves nothing of the reply in the box: SendInput took only the first
# three characters of "好的，马上到", and the part typed goes, with a line.
def test_a_reply_typed_only_in_part_leaves_nothing_of_it_in_the_box(sim, scene, caplog):
    chat, window, listener, reply = scene
    write_by(sim, "typed")
    sim.knobs.send_input_inserts = 6   # the clear's four events; three characters of the text
    caplog.set_level(logging.DEBUG)
    assert reply("好的，马上到") is False
    sim.clock.advance(0.5)
    assert box(sim, window).value == "" and chat.sent() == []
    assert ("WARNING", "[reply] 回复没能整段写进输入框，已把写进去的 %s 个字清掉，会话=%r", (3, "工作群")) in log_lines(caplog)


def switch_at_the_second_focus(sim, window):
    """The user clicks into another program when the reply focuses the box for its second Enter."""
    focused = []

    def when(args):
        if args[0]["class_name"] == "mmui::ChatInputField":
            focused.append(1)
            if len(focused) == 2:
                sim.foreign.activate()
                sim.knobs.foreground_policy = "locked"
        return False
    sim.fault("set_focus", times=None, when=when)


# A file reply is True only when the box took the file and then emptied; the box is emptied before
# the paste (a draft would leave beside the file), and a box that refused the paste gets no Enter.
@pytest.mark.parametrize("knobs, arrange, draft, result, enters, echo", [
    ({"refuse_input": "chat_input"}, None, "", False, 0, False),
    ({"refuse_input": "chat_input"}, None, "草稿", False, 0, False),
    ({"keep_text_enters": "all"}, None, "", False, 3, True),
    ({"keep_text_enters": 1}, None, "", True, 2, True),
    ({"keep_text_enters": 1}, switch_at_the_second_focus, "", False, 1, True),
], ids=["input-refuses", "input-refuses-after-the-draft-was-cleared", "enter-keeps-the-file", "second-enter-sends",
        "user-switches-before-the-second-enter"])
def test_a_file_reply_is_sent_only_when_the_file_left_the_box(sim, scene, tmp_path, knobs, arrange, draft, result,
                                                              enters, echo):
    chat, window, listener, reply = scene
    for name, value in knobs.items():
        setattr(sim.knobs, name, value)
    if arrange:
        arrange(sim, window)
    box(sim, window).value = draft
    doc = tmp_path / "a.pdf"
    doc.write_bytes(b"%PDF")
    mark = sim.journal.mark()
    assert reply(str(doc), "file") is result
    assert chords(sim, mark) == ["^a{Back}", "^v"] + ["{Enter}"] * enters
    assert sim.keys(sim.foreign.window) == ""
    sim.clock.advance(0.5)
    assert chat.sent() == ([{"kind": "file", "text": "", "files": [str(doc)], "via": "popout"}] if result else [])
    assert bool(listener._recent_sent) is echo      # an Enter that went keeps the echo it may bring


def test_failed_replies_leave_no_echo_entry(sim, scene, tmp_path, caplog):
    chat, window, listener, reply = scene
    sim.clipboard.set_text("before")
    (tmp_path / "real.pdf").write_bytes(b"%PDF")
    # a path holding U+0000 names no file: not the file before it
    for path in (str(tmp_path / "missing.pdf"), str(tmp_path / "real.pdf") + "\0.txt"):
        assert reply(path, "file") is False
        assert ("ERROR", "[reply] 文件不存在: %s", (path,)) in log_lines(caplog)
    assert sim.clipboard.text() == "before"
    assert reply("   ") is False and reply(None) is False and reply(42) is False
    box(sim, window).vanish()
    assert reply("没有输入框") is False
    assert ("WARNING", "[reply] 未找到 Edit 输入框", ()) in log_lines(caplog)
    assert listener._recent_sent == [] and chat.sent() == []


@pytest.mark.parametrize("mode, tokens", [
    (None, [("好", "text")]),
    ("", [("好", "text")]),
    (" Text ", [("好", "text")]),
    ("video", [("好", "text")]),
    (" IMAGE ", [("图片", "image")]),
])
def test_modes_register_their_tokens(sim, scene, mode, tokens, tmp_path):
    chat, window, listener, reply = scene
    sim.knobs.value_pattern = "ok"
    content = "好"
    if mode and mode.strip().lower() == "image":
        content = str(tmp_path / "p.png")
        (tmp_path / "p.png").write_bytes(b"\x89PNG")
    assert reply(content, mode) is True
    assert [(e[1], e[3]) for e in listener._recent_sent] == [(iw._hash_text(t), k) for t, k in tokens]


def test_no_window_or_a_closed_one_sends_nothing(sim, scene):
    chat, window, listener, reply = scene
    sim.close_popout("工作群")
    assert reply("好的") is False
    unbound = make_listener()._make_reply_callable()
    assert unbound("好的") is False
    assert chat.sent() == []


def test_the_input_box_is_cached_per_window_and_found_again_when_stale(sim, scene):
    chat, window, listener, reply = scene
    win = window.root.element()
    edit = iw._find_chat_edit(win, window.handle)
    assert edit is not None and window.handle in iw._EDIT_CACHE
    mark = sim.journal.mark()
    again = iw._find_chat_edit(win, window.handle)
    assert [r.op for r in sim.journal(iface="uia", since=mark)] == ["exists", "bounding_rectangle"]
    assert again == edit
    box(sim, window).rebuild()
    fresh = iw._find_chat_edit(win, window.handle)
    assert fresh is not None and iw._EDIT_CACHE[window.handle] == fresh
    assert iw._find_chat_edit(win, 0) is not None and 0 not in iw._EDIT_CACHE


def test_reply_signature_and_identity(scene):
    import inspect
    chat, window, listener, reply = scene
    assert str(inspect.signature(reply)) == "(content, mode='text')"
    assert reply.__self__ is listener
