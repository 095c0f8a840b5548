"""What the listener tests share: a group chat shown in a pop-out, a driver, and the module's lines."""

import logging

LOGGER = "pellix.infra.uia.inbox_watch"


def open_chat(sim, title="工作群", rect=(100, 50, 1000, 850)):
    chat = sim.add_chat(title, kind="group", members=("张三", "李四"))
    window = sim.open_popout(title, rect=rect)
    return chat, window


def make_listener(title="工作群", on_message=None, **kwargs):
    from pellix.infra.uia import inbox_watch
    from pellix.infra.uia.driver import WeChatDriver

    kwargs.setdefault("driver", WeChatDriver())
    return inbox_watch.ChatWindowListener(title, on_message or (lambda t, m: None), **kwargs)


def start(sim, chat, got, **kwargs):
    """A started listener past its starting boundary (the chat's one earlier message) and its
    first, idle pass; what it delivers is appended to `got`."""
    first = chat.deliver_text("李四", "之前的消息")
    kwargs.setdefault("need_nickname", False)
    kwargs.setdefault("poll_sec", 0.5)
    cb = kwargs.pop("on_message", None) or (lambda title, msg: got.append(msg))
    listener = make_listener(on_message=cb, **kwargs)
    listener.start()
    assert sim.wait_for(lambda: listener._last_key == first.key, 5)
    mark = sim.journal.mark()
    assert sim.wait_for(lambda: sim.journal(iface="clock", op="sleep", since=mark), 5)   # the first pass is over
    return listener


def stop(listener):
    listener.stop()
    listener.join(5)
    assert not listener.is_alive()


def attached_facade(sim, popouts, listed=(), singles=()):
    """A facade on the stand-in with group chats of two members, those in `popouts` open in
    pop-outs, and one-to-one chats `singles`; `facade.chats` maps each title to its chat."""
    from pellix import wechat

    chats = {t: sim.add_chat(t, kind="group", members=("张三", "李四")) for t in (*popouts, *listed)}
    chats.update({t: sim.add_chat(t) for t in singles})
    for title in popouts:
        sim.open_popout(title)
    facade = wechat.Wechat()
    facade.chats = chats
    assert facade.is_logged_in()
    return facade


def patient(sim, seconds):
    """A wait of `seconds` real seconds in the clock's time, whatever its speed."""
    return seconds * sim.clock.speed


def listen(sim, facade, title, on_message, **kwargs):
    """A single listener on the chat, past its starting boundary (an earlier message of the chat)."""
    earlier = facade.chats[title].deliver_text("李四", "之前的消息")
    assert facade.add_listen_chat(title, on_message, **kwargs) is True
    listener = facade._single_listeners[title]
    assert sim.wait_for(lambda: listener._last_key == earlier.key, patient(sim, 5))
    return listener


def listen_in_batch(sim, facade, titles, **kwargs):
    """Batch listening on the chats, each listener past its starting boundary (an earlier message
    of its chat); the batch manager."""
    earlier = {title: facade.chats[title].deliver_text("李四", "before") for title in titles}
    facade.add_listens(list(titles), **kwargs)
    manager = facade._multi_manager
    facade.start_listen()
    for title, item in earlier.items():
        assert sim.wait_for(lambda: manager._listeners[title]._last_key == item.key, patient(sim, 10))
    return manager


def log_lines(caplog, level=logging.DEBUG):
    """(level name, template, args) of the module's log lines at `level` or above."""
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER and r.levelno >= level]


def sleep_slices(sim, since):
    return len(sim.journal(iface="clock", op="sleep", since=since))


def wait_passes(sim, listener, n=1, timeout=10):
    """Waits until the listener has slept out `n` more poll intervals (every pass ends with one,
    cut into slices of at most 0.05 s); for tests whose listener makes no other waits."""
    import math

    mark = sim.journal.mark()
    need = n * max(1, math.ceil(round(listener.poll / 0.05, 6)))
    return sim.wait_for(lambda: sleep_slices(sim, mark) >= need, timeout)
