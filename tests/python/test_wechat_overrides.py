"""The facade as Python code sees it: the sends and pop-outs use the lock and the pacing that
pellix.wechat holds now, and the facade's own calls of its operations go through the object, so a
patched name or a subclass's override takes effect."""

import os

import pytest

from pellix.config import settings


class Driver:
    """Answers every send and pop-out; records the calls."""

    def __init__(self):
        self.calls = []

    def send_text_to_chat(self, **kwargs):
        self.calls.append("send")
        return True

    def send_file_to_chat(self, **kwargs):
        self.calls.append("send")
        return True

    def ensure_chat_window_open_fast(self, title, **kwargs):
        self.calls.append("open")
        return True

    def close_chat_window(self, title):
        self.calls.append("close")
        return True

    def shutdown(self):
        pass


class Gate:
    def __init__(self, calls):
        self.calls = calls

    def __enter__(self):
        self.calls.append("enter")

    def __exit__(self, *exc):
        self.calls.append("exit")


@pytest.mark.parametrize("operation, expected", [
    (lambda w: w.send_message("A", "hi"), ["wait", "enter", "send", "exit", "done"]),
    (lambda w: w.send_file("A", "a.pdf"), ["wait", "enter", "send", "exit", "done"]),
    (lambda w: w.open_or_focus_child_window("A"), ["enter", "open", "exit"]),
    (lambda w: w.close_chat_window("A"), ["enter", "close", "exit"]),
])
def test_sends_and_popouts_use_the_names_the_module_holds_now(sim, monkeypatch, tmp_path, operation, expected):
    from pellix import wechat
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a.pdf").write_bytes(b"%PDF")
    monkeypatch.delattr(settings, "send_retries", raising=False)
    calls = []
    monkeypatch.setattr(wechat, "SEND_GATE", Gate(calls))
    monkeypatch.setattr(wechat, "wait_send_interval", lambda: calls.append("wait"))
    monkeypatch.setattr(wechat, "mark_send_done", lambda: calls.append("done"))
    w = wechat.Wechat()
    w._driver = driver = Driver()
    driver.calls = calls
    assert operation(w) is True
    assert calls == expected


def recording_facade_class(calls):
    from pellix import wechat

    class Recording(wechat.Wechat):
        def _ensure_driver(self):
            calls.append(("_ensure_driver",))
            return super()._ensure_driver()

        def open_or_focus_child_window(self, title):
            calls.append(("open_or_focus_child_window", title))
            return super().open_or_focus_child_window(title)

        def stop_listen(self, title=None, **kwargs):
            calls.append(("stop_listen", title, kwargs))
            return super().stop_listen(title, **kwargs)

        def get_listen_messages(self, clear=True):
            calls.append(("get_listen_messages", clear))
            return super().get_listen_messages(clear)

        def _notify_watcher_after_send(self, target, **kwargs):
            calls.append(("_notify_watcher_after_send", target, kwargs))

    return Recording


@pytest.mark.parametrize("operation, expected", [
    (lambda w: w.is_logged_in(), ("_ensure_driver",)),
    (lambda w: w.add_listen_chat(" A ", lambda t, m: None), ("open_or_focus_child_window", "A")),
    (lambda w: w.shutdown(), ("stop_listen", None, {})),
    (lambda w: w.get_listen_message(clear=False), ("get_listen_messages", False)),
    (lambda w: w.send_message("A", "hi"), ("_notify_watcher_after_send", "A", {"reply_text": "hi"})),
    (lambda w: w.send_file("A", "docs\\报告.pdf"),
     ("_notify_watcher_after_send", "A", {"reply_kind": "file", "reply_file_basename": "报告.pdf"})),
])
def test_the_facades_own_calls_reach_a_subclass_override(sim, monkeypatch, tmp_path, operation, expected):
    monkeypatch.chdir(tmp_path)
    os.makedirs("docs")
    with open("docs\\报告.pdf", "wb") as f:   # a path of the caller's, with a backslash: the base name after it
        f.write(b"%PDF")
    sim.add_chat("A", kind="group", members=("张三",))
    sim.open_popout("A")
    calls = []
    w = recording_facade_class(calls)()
    assert w._ensure_driver()
    if expected[0] == "_notify_watcher_after_send":
        w._driver = Driver()
    calls.clear()
    operation(w)
    w.stop_listen(timeout=5)
    assert expected in calls
