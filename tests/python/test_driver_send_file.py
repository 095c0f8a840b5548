"""The file send through the main window, and the driver's shutdown."""

import logging
import os
import struct

import pytest

from keystrokes import chord_text, chords
from pellix.infra.uia import driver

LOGGER = "pellix.infra.uia.driver"
CF_HDROP = 15


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return lambda: [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


@pytest.fixture
def ann(sim, caplog):
    sim.clock.use_virtual()
    chat = sim.add_chat("Ann")
    d = driver.WeChatDriver()
    caplog.clear()
    return d, chat


def dropfiles(path):
    return struct.pack("<IiiII", 20, 0, 0, 0, 1) + (path + "\0\0").encode("utf-16-le")


# A relative path is taken against the current directory and goes on the clipboard absolute.
@pytest.mark.parametrize("relative", [False, True])
def test_file_is_pasted_as_a_file_list_and_sent(sim, ann, lines, tmp_path, monkeypatch, relative):
    d, chat = ann
    doc = tmp_path / "报告 1.pdf"
    doc.write_bytes(b"%PDF")
    monkeypatch.chdir(tmp_path)
    d.last_send_fail_stage = "write_input"
    mark = sim.journal.mark()
    assert d.send_file_to_chat(chat_name="Ann", file_path=doc.name if relative else str(doc), wait_child_sec=1.6)
    assert sim.clipboard.raw(CF_HDROP) == dropfiles(str(doc))
    assert chords(sim, mark) == ["^a{Back}", "^v", "{Enter}", "^a{Back}", "^v", "{Enter}"]
    # the client is given its time to take the file in before the Enter (virtual clock)
    keys = [(chord_text(r.args[0]), r.time) for r in sim.journal(op="send_input", since=mark)]
    (_, pasted), (_, entered) = [k for k in keys if k[0] in ("^v", "{Enter}")][-2:]
    assert entered - pasted == pytest.approx(0.8 + 0.05)
    assert [(s["kind"], s["files"], s["via"]) for s in chat.sent()] == [("file", [str(doc)], "main")]
    assert d.last_send_fail_stage == "write_input"        # a file send leaves the text send's stage alone
    assert not [m for _, m in lines() if m.startswith("[发送耗时]")]


@pytest.mark.parametrize("name, path, line", [
    ("Ann", "missing.txt", "[send_file_to_chat] 文件不存在: missing.txt"),
    ("Ann", ".", "[send_file_to_chat] 参数 file_path 是文件夹，不是文件: ."),   # a directory is not a file
    ("", "a.txt", "[send_file_to_chat] 失败原因=参数为空，chat_name=''，file_path='a.txt'"),
    ("Ann", None, "[send_file_to_chat] 失败原因=参数为空，chat_name='Ann'，file_path=None"),
])
def test_refused_before_any_ui_action(sim, ann, lines, tmp_path, monkeypatch, name, path, line):
    d, _ = ann
    monkeypatch.chdir(tmp_path)
    mark = sim.journal.mark()
    assert d.send_file_to_chat(name, path) is False
    assert [r.iface for r in sim.journal(since=mark) if r.iface != "clock"] == []
    assert lines() == [("ERROR", line)]


@pytest.mark.parametrize("knob, line", [
    ("chat_input_absent", ("WARNING", "[send_file_to_chat] 未找到聊天输入框")),    # no blind road for files
    ("ignore_search_enters", ("ERROR", "[send_file_to_chat] 失败原因=进不了会话 'Ann'（具体原因见上一条日志）")),
])
def test_file_send_failures(sim, ann, lines, tmp_path, knob, line):
    d, chat = ann
    setattr(sim.knobs, knob, True if knob == "chat_input_absent" else "all")
    doc = tmp_path / "a.txt"
    doc.write_bytes(b"x")
    mark = sim.journal.mark()
    assert d.send_file_to_chat("Ann", os.fspath(doc)) is False
    assert line in lines()
    assert chords(sim, mark).count("^v") == 1 and chat.sent() == []     # the name only


def test_shutdown_changes_nothing(sim, ann, tmp_path):
    d, chat = ann
    mark = sim.journal.mark()
    assert d.shutdown() is None and d.shutdown() is None
    assert [r for r in sim.journal(since=mark) if r.iface != "clock"] == []
    assert d.send_text_to_chat("Ann", "still works") is True


# The file counts as sent only when it was seen to leave: alone in the box after the paste, gone
# from the box after Enter (with the text send's extra Enters).
# A draft of the user's is cleared before the paste (never sent beside the file), also when the
# paste is then refused.
@pytest.mark.parametrize("knobs, draft, result, enters, line", [
    ({"refuse_input": "chat_input"}, "", False, 0,
     "[send_file_to_chat] 失败原因=文件没进聊天输入框（框内=''），不按回车，会话='Ann'"),
    ({"refuse_input": "chat_input"}, "草稿", False, 0,
     "[send_file_to_chat] 失败原因=文件没进聊天输入框（框内=''），不按回车，会话='Ann'"),
    ({"keep_text_enters": "all"}, "", False, 3,
     "[send_file_to_chat] 失败原因=按了 3 次回车，输入框里的文件仍未发出，会话='Ann'，残留='\ufffc'，耗时 "),
    ({"keep_text_enters": 1}, "", True, 2,
     "[send_file_to_chat] 回车后输入框仍有内容（第 1 次），再按一次回车，会话='Ann'"),
], ids=["input-refuses", "input-refuses-after-the-draft-was-cleared", "enter-keeps-the-file", "second-enter-sends"])
def test_a_file_counts_as_sent_only_when_it_left_the_box(sim, ann, lines, tmp_path, knobs, draft, result, enters,
                                                         line):
    d, chat = ann
    for name, value in knobs.items():
        setattr(sim.knobs, name, value)

    def write_the_draft(args):   # into the box of the chat entered, before the send reads it
        if args[0]["class_name"] == "mmui::ChatInputField":
            sim.find(class_name="mmui::ChatInputField", window=sim.main()).value = draft
        return False
    if draft:
        sim.fault("set_focus", when=write_the_draft)
    doc = tmp_path / "a.pdf"
    doc.write_bytes(b"%PDF")
    mark = sim.journal.mark()
    assert d.send_file_to_chat("Ann", str(doc), wait_child_sec=1.6) is result
    assert chords(sim, mark)[3:] == ["^a{Back}", "^v"] + ["{Enter}"] * enters          # after the chat entry
    assert any(m.startswith(line) for _, m in lines()), lines()
    sim.clock.advance(0.5)
    assert chat.sent() == ([{"kind": "file", "text": "", "files": [str(doc)], "via": "main"}] if result else [])
    assert sim.find(class_name="mmui::ChatInputField", window=sim.main()).value == ""
