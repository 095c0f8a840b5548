"""A listener's steps and callback as the host would call them: the steps of the thread body that a
subclass or the instance replaces are the ones the pass calls, with the arguments a Python pass
would give; the reply function goes only to a callback that can take it by position."""

import inspect
import threading

import pytest

from pellix.infra.uia import inbox_watch as iw
from pellix.infra.uia.bubble_text import MessageType
from pellix.infra.uia.driver import WeChatDriver
from listener_scene import open_chat


def reply_stub(content, mode="text"):
    return True


# What each replacement answers; None: it calls the class's own step.
FAKES = {
    "_bind_window_or_raise": None,
    "_make_reply_callable": lambda: reply_stub,
    "_is_self_echo": lambda *, hwnd, mtype, text, file_name: text == "回声",
    "_collect_backfill_before_echo": lambda item, *, old_boundary_key, max_scan: [],
    "_get_nickname": lambda item: (False, "替身"),
    "_auto_save_media_if_needed": lambda item, mtype: "saved.png",
}


def listener_with_replaced_steps(where, on_message, calls):
    def replacement(name, listener_of):
        def step(*args, **kwargs):
            calls.append((name, args, kwargs))
            fake = FAKES[name]
            if fake is None:
                return getattr(iw.ChatWindowListener, name)(listener_of(), *args, **kwargs)
            return fake(*args, **kwargs)
        return step

    kwargs = dict(driver=WeChatDriver(), need_nickname=True, auto_save_image=True, poll_sec=0.1)
    if where == "subclass":
        methods = {}
        for name in FAKES:
            step = replacement(name, lambda: listener)
            methods[name] = lambda self, *a, _step=step, **k: _step(*a, **k)
        listener = type("Replaced", (iw.ChatWindowListener,), methods)("工作群", on_message, **kwargs)
    else:
        listener = iw.ChatWindowListener("工作群", on_message, **kwargs)
        for name in FAKES:
            setattr(listener, name, replacement(name, lambda: listener))
    return listener


@pytest.mark.parametrize("where", ["subclass", "instance"])
def test_the_pass_calls_the_replaced_steps_through_the_listener(sim, where):
    chat, _ = open_chat(sim)
    first = chat.deliver_text("李四", "之前的消息")
    got, calls = [], []
    listener = listener_with_replaced_steps(where, lambda title, msg, reply: got.append((msg, reply)), calls)
    listener.start()
    assert sim.wait_for(lambda: listener._last_key == first.key, 5)
    # on the caller's own side of the list, where an item may be the echo of its reply; both show
    # up at once (the list unread meanwhile), so that one pass meets them
    blind = sim.fault("children", times=None)
    chat.deliver_image("我", own=True)
    chat.deliver_text("我", "回声", own=True)      # taken for the echo of a reply of this listener
    blind.clear()
    assert sim.wait_for(lambda: any(c[0] == "_collect_backfill_before_echo" for c in calls), 5)
    listener.stop()
    listener.join(5)
    names = [name for name, _, _ in calls]
    assert names[:2] == ["_bind_window_or_raise", "_make_reply_callable"]
    assert names[2:] == ["_is_self_echo", "_get_nickname", "_auto_save_media_if_needed",
                         "_is_self_echo", "_collect_backfill_before_echo"]
    (msg, reply), = got
    assert (msg.mtype, msg.sender, msg.is_self, msg.file_path, reply) == (MessageType.IMAGE, "替身", False, "saved.png",
                                                                        reply_stub)
    echo_test = calls[2][2]
    assert sorted(echo_test) == ["file_name", "hwnd", "mtype", "text"] and echo_test["mtype"] == MessageType.IMAGE
    assert echo_test["hwnd"] == listener._win.NativeWindowHandle != 0
    saved_item, saved_type = calls[4][1]
    assert type(saved_item) is type(listener._win) and saved_type == MessageType.IMAGE
    backfill_args, backfill_kwargs = calls[6][1:]
    assert backfill_kwargs == {"old_boundary_key": first.key, "max_scan": 3} and len(backfill_args) == 1


def callbacks():
    def two(t, m): pass
    def three(t, m, reply): pass
    def extra_keywords(t, m, **kw): pass
    def keyword_only(t, m, *, quiet=False): pass
    def star(*args): pass
    def three_and_star(t, m, *rest): pass
    def star_star(*args, **kwargs): pass
    def four(t, m, reply, more=None): pass

    return [(two, 2), (three, 3), (extra_keywords, 2), (keyword_only, 2), (star, 2), (three_and_star, 3),
            (star_star, 2), (four, 3)]


@pytest.mark.parametrize("on_message, passed", callbacks())
def test_the_reply_function_goes_only_to_a_callback_that_can_take_it_by_position(sim, on_message, passed):
    chat, _ = open_chat(sim)
    first = chat.deliver_text("李四", "之前的消息")
    arrived = threading.Event()
    got = []

    def spy(*args):
        got.append(len(args))
        arrived.set()
        return on_message(*args)

    spy.__signature__ = inspect.signature(on_message)
    listener = iw.ChatWindowListener("工作群", spy, driver=WeChatDriver(), need_nickname=False, poll_sec=0.05)
    count = listener._cb_param_count
    listener.start()
    assert sim.wait_for(lambda: listener._last_key == first.key, 5)
    chat.deliver_text("张三", "新消息")
    assert arrived.wait(5)
    listener.stop()
    listener.join(5)
    assert got == [passed] and count == len(inspect.signature(on_message).parameters)
