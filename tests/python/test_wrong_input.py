"""Input a caller gets wrong: each public call gives its failure value and exactly one line that
names the argument and what was wrong, before it touches the client."""

import logging

import pytest

from listener_scene import attached_facade, make_listener
from pellix.infra.uia import inbox_watch
from pellix.infra.uia.session_watch.replies import NewMessageChat


def on_new(title, msg, reply):
    pass


def reply_function():
    return make_listener("Alice")._make_reply_callable()


# (call on the facade w given a folder's path, failure value, the argument the line names, what it
# says was wrong)
CASES = {
    "add_listen_chat on_new None": (lambda w, d: w.add_listen_chat("Alice", None), False, "on_new", "不可调用"),
    "add_listen_chat on_new not callable":
        (lambda w, d: w.add_listen_chat("Alice", "on_new"), False, "on_new", "不可调用"),
    "get_new_message on_new None": (lambda w, d: w.get_new_message(None), False, "on_new", "不可调用"),
    "add_listen_chat empty title": (lambda w, d: w.add_listen_chat("", on_new), False, "title", "为空"),
    "add_listen_chat title None": (lambda w, d: w.add_listen_chat(None, on_new), False, "title", "为空"),
    "add_listen_chat title not str": (lambda w, d: w.add_listen_chat(123, on_new), False, "title", "应为 str"),
    "open_or_focus_child_window empty": (lambda w, d: w.open_or_focus_child_window(""), False, "title", "为空"),
    "close_chat_window blank": (lambda w, d: w.close_chat_window("  "), False, "title", "为空"),
    "stop_listen unknown title": (lambda w, d: w.stop_listen("Nobody"), None, "title", "没有这个会话"),
    "stop_listen title not str": (lambda w, d: w.stop_listen(0), None, "title", "应为 str"),
    "add_listens None": (lambda w, d: w.add_listens(None), None, "titles", "没有会话标题"),
    "add_listens not a list": (lambda w, d: w.add_listens(5), None, "titles", "应为"),
    "listener reply empty": (lambda w, d: reply_function()(""), False, "content", "为空"),
    "listener reply None": (lambda w, d: reply_function()(None), False, "content", "为空"),
    "listener reply not str": (lambda w, d: reply_function()(5), False, "content", "应为 str"),
    "chat handle reply_text empty": (lambda w, d: inbox_watch.ChatWnd("Alice").reply_text(""), False, "text", "为空"),
    "chat handle reply_file blank":
        (lambda w, d: inbox_watch.ChatWnd("Alice").reply_file(" "), False, "file_path", "为空"),
    "watcher handle reply_text empty":
        (lambda w, d: NewMessageChat(None, "Alice").reply_text(""), False, "text", "为空"),
    "send_message wait_seconds not a number":
        (lambda w, d: w.send_message("Alice", "hi", wait_seconds="x"), False, "wait_seconds", "应为数字"),
    "send_message target not str": (lambda w, d: w.send_message(123, "hi"), False, "target", "应为 str"),
    "send_message text not str": (lambda w, d: w.send_message("Alice", b"hi"), False, "text", "应为 str"),
    "send_file folder": (lambda w, d: w.send_file("Alice", d), False, "file_path", "文件夹"),
    "send_file path not a path": (lambda w, d: w.send_file("Alice", 5), False, "file_path", "应为 str 或 os.PathLike"),
}


@pytest.mark.parametrize("call, failure, argument, wrong", CASES.values(), ids=CASES.keys())
def test_wrong_input_gives_the_failure_value_and_one_line_naming_the_argument(sim, caplog, tmp_path, call,
                                                                              failure, argument, wrong):
    w = attached_facade(sim, (), listed=("Alice",))
    caplog.clear()
    caplog.set_level(logging.DEBUG)
    mark = sim.journal.mark()
    assert call(w, str(tmp_path)) is failure
    lines = [r.getMessage() for r in caplog.records if r.name.startswith("pellix") and r.levelno >= logging.WARNING]
    assert len(lines) == 1 and f"参数 {argument}" in lines[0] and wrong in lines[0], lines
    # nothing reached the client: no key, click or paste, no clipboard write
    assert sim.journal(iface="input", since=mark) == [] and sim.clipboard.history() == []


@pytest.mark.parametrize("make", [
    lambda: inbox_watch.ChatWindowListener("Alice", None, driver=None),
    lambda: inbox_watch.MultiChatManager(["Alice"], "on_message", driver=None),
], ids=["listener", "batch manager"])
def test_a_listener_or_a_batch_refuses_a_callback_that_cannot_be_called(sim, make):
    with pytest.raises(TypeError, match="on_message must be callable"):
        make()


def test_a_second_watcher_says_that_it_replaces_the_running_one(sim, caplog):
    w = attached_facade(sim, (), listed=("Alice",))
    assert w.get_new_message(lambda chat, msgs: None, interval_sec=0.2)
    caplog.set_level(logging.INFO, logger="pellix.wechat")
    caplog.clear()
    try:
        assert w.get_new_message(lambda chat, msgs: None, interval_sec=0.2)
    finally:
        w.stop_new_message_listen()
    infos = [r.getMessage() for r in caplog.records if r.name == "pellix.wechat" and r.levelno == logging.INFO]
    assert len(infos) == 1 and "替换正在运行的监听" in infos[0]
