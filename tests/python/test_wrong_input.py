"""Input a caller gets wrong: each public call gives its failure value and exactly one line that
names the argument (or the setting) and what was wrong, before it touches the client."""

import logging
import threading

import pytest

from listener_scene import attached_facade, make_listener
from pellix.config import settings
from pellix.infra.uia import inbox_watch
from pellix.infra.uia.newmessage import WeixinNewMessage
from pellix.infra.uia.session_watch.replies import NewMessageChat


def on_new(title, msg, reply):
    pass


def reply_function():
    return make_listener("Alice")._make_reply_callable()


def record(w):
    """A listener's record of a message of Alice's, with its actions bound."""
    from pellix.infra.uia.item_chores import DefaultItemChores
    from pellix.infra.uia.message import ChatMessage
    msg = ChatMessage(group="Alice", text="hi")
    msg.bind_actions(DefaultItemChores(w._driver, "Alice"))
    return msg


def with_setting(name, value, call):
    """The call made while settings.<name> holds value."""
    def made(w, d):
        setattr(settings, name, value)
        try:
            return call(w, d)
        finally:
            delattr(settings, name)
    return made


# (call on the facade w given a folder's path, failure value, the argument (or "settings.<name>")
# the line names, what it says was wrong)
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
    "listener reply mode not str": (lambda w, d: reply_function()("hi", 5), False, "mode", "应为 str"),
    "listener record forward to None": (lambda w, d: record(w).forward(None), False, "to_contact", "为空"),
    "listener record forward to a number": (lambda w, d: record(w).forward(5), False, "to_contact", "应为 str"),
    "listener record forward message not str":
        (lambda w, d: record(w).forward("Alice", b"hi"), False, "additional_message", "应为 str"),
    "listener record save_image base_dir a number": (lambda w, d: record(w).save_image(5), None, "base_dir", "应为 str"),
    "listener record save_file base_dir a number": (lambda w, d: record(w).save_file(5), None, "base_dir", "应为 str"),
    "chat handle reply_text empty": (lambda w, d: inbox_watch.ChatWnd("Alice").reply_text(""), False, "text", "为空"),
    "chat handle reply_file blank":
        (lambda w, d: inbox_watch.ChatWnd("Alice").reply_file(" "), False, "file_path", "为空"),
    "watcher handle reply_text empty":
        (lambda w, d: NewMessageChat(None, "Alice").reply_text(""), False, "text", "为空"),
    "watcher handle reply_text send_interval not seconds": (with_setting("send_interval", "x", lambda w, d: NewMessageChat(
        WeixinNewMessage(w._driver), "Alice").reply_text("hi")), False, "settings.send_interval", "convert"),
    "send_message wait_seconds not a number":
        (lambda w, d: w.send_message("Alice", "hi", wait_seconds="x"), False, "wait_seconds", "应为数字"),
    "send_message target not str": (lambda w, d: w.send_message(123, "hi"), False, "target", "应为 str"),
    "send_message text not str": (lambda w, d: w.send_message("Alice", b"hi"), False, "text", "应为 str"),
    "send_file folder": (lambda w, d: w.send_file("Alice", d), False, "file_path", "文件夹"),
    "send_file path not a path": (lambda w, d: w.send_file("Alice", 5), False, "file_path", "应为 str 或 os.PathLike"),
    "send_file missing file": (lambda w, d: w.send_file("Alice", d + "/无.txt"), False, "file_path", "文件不存在"),
    "send_file empty target": (lambda w, d: w.send_file("", __file__), False, "target", "为空"),
    "send_message empty target": (lambda w, d: w.send_message("", "hi"), False, "target", "为空"),
    "send_message target None": (lambda w, d: w.send_message(None, "hi"), False, "target", "为空"),
    "send_message text None": (lambda w, d: w.send_message("Alice", None), False, "text", "为空"),
    "send_message text blank": (lambda w, d: w.send_message("Alice", " \t\n"), False, "text", "为空"),
    "send_message wait_seconds negative":
        (lambda w, d: w.send_message("Alice", "hi", wait_seconds=-1), False, "wait_seconds", "不小于 0"),
    "send_message send_retries not whole": (with_setting("send_retries", "two", lambda w, d: w.send_message(
        "Alice", "hi")), False, "settings.send_retries", "应为整数"),
    "send_message send_interval not seconds": (with_setting("send_interval", "x", lambda w, d: w.send_message(
        "Alice", "hi")), False, "settings.send_interval", "秒数"),
    "send_file send_interval endless": (with_setting("send_interval", float("inf"), lambda w, d: w.send_file(
        "Alice", __file__)), False, "settings.send_interval", "有限"),
    "open_or_focus_child_window title not str":
        (lambda w, d: w.open_or_focus_child_window(5), False, "title", "应为 str"),
    "add_listen_chat interval_sec not a number":
        (lambda w, d: w.add_listen_chat("Alice", on_new, interval_sec="fast"), False, "interval_sec", "应为数字"),
    "add_listen_chat interval_sec NaN":
        (lambda w, d: w.add_listen_chat("Alice", on_new, interval_sec=float("nan")), False, "interval_sec", "有限"),
    "add_listen_chat file_ready_tries not whole":
        (lambda w, d: w.add_listen_chat("Alice", on_new, file_ready_tries="x"), False, "file_ready_tries", "应为整数"),
    "add_listen_chat file_ready_interval not a number":
        (lambda w, d: w.add_listen_chat("Alice", on_new, file_ready_interval=[1]), False, "file_ready_interval",
         "应为数字"),
    "add_listen_chat file_ready_tries setting": (with_setting("file_ready_tries", "x", lambda w, d: w.add_listen_chat(
        "Alice", on_new, auto_save_file=True)), False, "settings.file_ready_tries", "invalid literal"),
    "add_listen_chat on_new without parameters":
        (lambda w, d: w.add_listen_chat("Alice", lambda: None), False, "on_new", "接不了"),
    "add_listen_chat on_new of one parameter":
        (lambda w, d: w.add_listen_chat("Alice", lambda msg: None), False, "on_new", "接不了"),
    "add_listen_chat on_new with a keyword it is not given":
        (lambda w, d: w.add_listen_chat("Alice", lambda t, m, *, reply: None), False, "on_new", "接不了"),
    "add_listens poll_sec not a number":
        (lambda w, d: w.add_listens(["Alice"], poll_sec="fast"), None, "poll_sec", "应为数字"),
    "get_new_message interval_sec negative":
        (lambda w, d: w.get_new_message(lambda c, m: None, interval_sec=-1), False, "interval_sec", "不小于 0"),
    "get_new_message interval_sec not a number":
        (lambda w, d: w.get_new_message(lambda c, m: None, interval_sec="fast"), False, "interval_sec", "应为数字"),
    "get_new_message on_new of one parameter":
        (lambda w, d: w.get_new_message(lambda msgs: None), False, "on_new", "接不了"),
    "get_new_message on_new a str": (lambda w, d: w.get_new_message("on_new"), False, "on_new", "不可调用"),
    "get_new_message on_new a number": (lambda w, d: w.get_new_message(5), False, "on_new", "不可调用"),
    "get_new_message on_new an object": (lambda w, d: w.get_new_message(object()), False, "on_new", "不可调用"),
    "stop_listen timeout not a number": (lambda w, d: w.stop_listen(timeout="x"), None, "timeout", "应为数字"),
    # A text holding U+0000, on every road that writes a caller's text: written, it would stop there
    # (the part before it left in the box, or sent alone).
    "send_message text holds a NUL": (lambda w, d: w.send_message("Alice", "a\0b"), False, "text", "NUL"),
    "send_message target holds a NUL": (lambda w, d: w.send_message("Al\0ice", "hi"), False, "target", "NUL"),
    "send_file target holds a NUL": (lambda w, d: w.send_file("Al\0ice", __file__), False, "target", "NUL"),
    "add_listen_chat title holds a NUL": (lambda w, d: w.add_listen_chat("Al\0ice", on_new), False, "title", "NUL"),
    "listener reply holds a NUL": (lambda w, d: reply_function()("a\0b"), False, "content", "NUL"),
    "chat handle reply_text holds a NUL":
        (lambda w, d: inbox_watch.ChatWnd("Alice").reply_text("a\0b"), False, "text", "NUL"),
    "chat handle reply holds a NUL": (lambda w, d: inbox_watch.ChatWnd("Alice").reply("a\0b"), False, "text", "NUL"),
    "watcher handle reply_text holds a NUL": (lambda w, d: NewMessageChat(
        WeixinNewMessage(w._driver), "Alice").reply_text("a\0b"), False, "text", "NUL"),
    "listener record forward message holds a NUL":
        (lambda w, d: record(w).forward("Alice", "a\0b"), False, "additional_message", "NUL"),
    "listener record forward to a name holding a NUL":
        (lambda w, d: record(w).forward("Al\0ice"), False, "to_contact", "NUL"),
}
# The cases of the facade's own operations (the others make their listener or handle themselves).
FACADE_CASES = {k: v for k, v in CASES.items() if not k.startswith(("listener ", "chat handle ", "watcher handle "))}


def one_line_naming(caplog, argument, wrong):
    lines = [r.getMessage() for r in caplog.records if r.name.startswith("pellix") and r.levelno >= logging.WARNING]
    named = f"设置 {argument}" if argument.startswith("settings.") else f"参数 {argument}"
    assert len(lines) == 1 and named in lines[0] and wrong in lines[0], lines


@pytest.mark.parametrize("call, failure, argument, wrong", CASES.values(), ids=CASES.keys())
def test_wrong_input_gives_the_failure_value_and_one_line_naming_the_argument(sim, caplog, tmp_path, call,
                                                                              failure, argument, wrong):
    w = attached_facade(sim, (), listed=("Alice",))
    caplog.clear()
    caplog.set_level(logging.DEBUG)
    mark = sim.journal.mark()
    assert call(w, str(tmp_path)) is failure
    one_line_naming(caplog, argument, wrong)
    # nothing reached the client: no key, click or paste, no clipboard write, no pop-out, and no
    # listener or watcher started
    assert sim.journal(iface="input", since=mark) == [] and sim.clipboard.history() == []
    assert sim.popouts() == [] and w._single_listeners == {} and w._newmsg_watcher is None
    assert not [t for t in threading.enumerate() if t.name.startswith("qy-")]


@pytest.mark.parametrize("call, failure, argument, wrong", FACADE_CASES.values(), ids=FACADE_CASES.keys())
def test_wrong_input_is_answered_before_the_client_is_looked_for(sim, caplog, tmp_path, call, failure, argument,
                                                                  wrong):
    from pellix.wechat import Wechat
    sim.add_chat("Alice")
    w = Wechat()
    caplog.set_level(logging.DEBUG)
    mark = sim.journal.mark()
    assert call(w, str(tmp_path)) is failure
    one_line_naming(caplog, argument, wrong)
    assert sim.journal(since=mark) == [] and w._driver is None   # not even the client's window was looked for


@pytest.mark.parametrize("make", [
    lambda: inbox_watch.ChatWindowListener("Alice", None, driver=None),
    lambda: inbox_watch.MultiChatManager(["Alice"], "on_message", driver=None),
], ids=["listener", "batch manager"])
def test_a_listener_or_a_batch_refuses_a_callback_that_cannot_be_called(sim, make):
    with pytest.raises(TypeError, match="on_message must be callable"):
        make()


@pytest.mark.parametrize("make", [
    lambda cb: inbox_watch.ChatWindowListener("Alice", cb, driver=None),
    lambda cb: inbox_watch.MultiChatManager([], cb, driver=None),
], ids=["listener", "batch manager"])
@pytest.mark.parametrize("callback", [lambda: None, lambda msg: None, lambda t, m, *, reply: None],
                         ids=["none", "one", "a keyword it is not given"])
def test_a_listener_or_a_batch_refuses_a_callback_that_cannot_take_its_arguments(sim, make, callback):
    with pytest.raises(TypeError, match="on_message cannot take the arguments"):
        make(callback)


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


# A chat the client does not list under the name given: the failure value and one line that says
# so, none that blames the machine, and nothing typed into any chat.
@pytest.mark.parametrize("call, failure, name", [
    (lambda w: w.send_message("Nobody", "hi"), False, "Nobody"),
    (lambda w: w.send_message(" Alice ", "hi"), False, " Alice "),   # the name is searched as given
    (lambda w: w.send_file("Nobody", __file__), False, "Nobody"),
    (lambda w: w.add_listen_chat("Nobody", on_new), False, "Nobody"),
    (lambda w: w.open_or_focus_child_window("Nobody"), False, "Nobody"),
], ids=["send_message", "send_message with blanks", "send_file", "add_listen_chat", "open_or_focus_child_window"])
def test_a_chat_the_client_does_not_list_is_said_so_in_one_line(sim, caplog, call, failure, name):
    w = attached_facade(sim, (), singles=("Alice",))
    caplog.set_level(logging.DEBUG)
    caplog.clear()
    assert call(w) is failure
    lines = [r.getMessage() for r in caplog.records if r.name.startswith("pellix") and r.levelno >= logging.WARNING]
    assert len(lines) == 1 and f"没有找到名为 {name!r} 的会话" in lines[0], lines
    assert not any("低配" in r.getMessage() or "惰性" in r.getMessage() for r in caplog.records)
    assert w.chats["Alice"].sent() == [] and sim.popouts() == [] and w._single_listeners == {}
