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


def log_lines(caplog, level=logging.DEBUG):
    """(level name, template, args) of the module's log lines at `level` or above."""
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER and r.levelno >= level]
