"""The facade's lazy driver, its method guard, readiness and version, and opening and closing
pop-outs under SEND_GATE, against the stand-in."""

import inspect
import logging
import sys
import threading

import pytest

LOGGER = "pellix.wechat"


def lines(caplog, logger=LOGGER, level=logging.DEBUG):
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == logger and r.levelno >= level]


@pytest.fixture
def wechat(sim):
    from pellix import wechat
    return wechat


GUARDED = [
    ("open_or_focus_child_window", ("A",), False),
    ("add_listen_chat", ("A", lambda t, m: None), False),
    ("add_listens", (["A"],), None),
    ("close_chat_window", ("A",), False),
    ("send_message", ("A", "hi"), False),
    ("send_file", ("A", __file__), False),
    ("get_new_message", (lambda c, m: None,), False),
]


def test_without_a_client_every_guarded_operation_refuses_until_the_client_runs(sim, wechat, caplog):
    sim.reset(scene="stopped")
    sim.clock.use_virtual()
    caplog.set_level(logging.DEBUG)
    w = wechat.Wechat("any backend", wait_seconds=-3)
    assert lines(caplog) == [] and w._driver is None
    assert w.is_logged_in() is False
    (level, template, args), *linux = lines(caplog)
    assert (level, template, str(args[0])) == ("ERROR", "创建 WeChatDriver 异常：%s", "未找到微信主窗口，请先手动打开微信。")
    assert [r.exc_info is not None for r in caplog.records if r.msg == template] == [True]
    # On Linux a second line says where the client is: the stand-in, which a script sets up first.
    if sys.platform != "win32":
        (level, text, _), = linux
        assert level == "WARNING" and text.startswith("在 Linux 上没有真正的微信：客户端由模拟桌面上的替身扮演，脚本要先设置它")
    else:
        assert linux == []
    for name, args, failure in GUARDED:
        caplog.clear()
        assert getattr(w, name)(*args) is failure
        warning = lines(caplog, level=logging.WARNING)[-1]
        assert warning[0] == "WARNING" and (warning[1] % warning[2]).startswith(f"[{name}] ")
    assert sim.journal(op="send_input") == [] and w._newmsg_watcher is None and w._multi_manager is None

    sim.client.start("main")
    caplog.clear()
    assert w.is_logged_in() is True
    driver = w._driver
    assert ("DEBUG", "微信驱动已就绪，判定为已登录", ()) in lines(caplog)
    sim.client.quit()                            # the facade does not look again
    assert w.is_logged_in() is True and w._driver is driver
    assert w.send_message("A", "hi") is False    # the body runs and fails inside the driver


def test_guarded_operations_keep_name_documentation_and_signature(wechat):
    w = wechat.Wechat()
    op = wechat.Wechat.send_message
    assert (op.__name__, op.__qualname__) == ("send_message", "Wechat.send_message")
    assert "send_retries" in op.__doc__ and op.__wrapped__ is not None
    assert str(inspect.signature(w.send_message)) == "(target, text, *, wait_seconds=1.6)"
    assert str(inspect.signature(w.add_listens)) == (
        "(titles, *, need_nickname=True, poll_sec=0.15, auto_save_image=False, auto_save_file=False, "
        "file_ready_tries=None, file_ready_interval=None)")
    assert str(inspect.signature(w.get_new_message)).startswith("(on_new, *, interval_sec=1.0, ")


def test_the_guard_serves_any_operation(wechat, sim, caplog):
    sim.reset(scene="stopped")

    class Holder:
        def __init__(self, ok):
            self.ok = ok

        def _ensure_driver(self):
            return self.ok

        @wechat._require_driver(return_on_fail="no driver")
        def act(self, x, *, y=1):
            """Doc."""
            return (x, y)

    assert Holder(True).act(2, y=3) == (2, 3)
    assert Holder(False).act(2) == "no driver"
    assert Holder.act.__doc__ == "Doc." and Holder.act.__name__ == "act"
    assert caplog.records[-1].getMessage().startswith("[act] ")


def test_version_is_read_from_the_package_at_each_call(wechat, monkeypatch):
    import pellix
    w = wechat.Wechat()
    assert w.version() == pellix.__version__
    monkeypatch.setattr(pellix, "__version__", "9.9.9")
    assert w.version() == "9.9.9"
    monkeypatch.delattr(pellix, "__version__")
    with pytest.raises(ImportError, match="__version__"):
        w.version()


def test_opening_a_popout_searches_once_then_finds_it_open(sim, wechat, caplog):
    sim.clock.use_virtual()
    sim.add_chat("Ann")
    w = wechat.Wechat()
    assert w.open_or_focus_child_window("Ann") is True
    assert [p.title for p in sim.popouts()] == ["Ann"]
    sim.foreign.activate()
    mark = sim.journal.mark()
    assert w.open_or_focus_child_window("Ann") is True          # no search, not brought forward
    assert sim.journal(op="send_input", since=mark) == [] and sim.foreground() == sim.foreign.window.handle
    caplog.clear()
    assert w.open_or_focus_child_window("") is False and [level for level, *_ in lines(caplog)] == ["WARNING"]
    assert w.close_chat_window("Ann") is True
    assert sim.wait_for(lambda: sim.popouts() == [], 1)
    assert w.close_chat_window("Ann") is False


def test_a_driver_error_while_opening_is_logged_and_leaves_the_gate_free(sim, wechat, caplog):
    from pellix.infra.uia.send_gate import SEND_GATE
    sim.clock.use_virtual()
    sim.add_chat("Ann")
    w = wechat.Wechat()
    assert w.is_logged_in()
    # the facade's look at the windows before the opening (which passes over a failure), then
    # the driver's lookup
    sim.fault("enum_windows", error="platform", times=2)
    caplog.clear()
    assert w.open_or_focus_child_window("Ann") is False
    (level, template, args), = lines(caplog)
    assert (level, template, args[0]) == ("ERROR", "打开/聚焦子窗口 %r 失败：%s", "Ann")
    assert caplog.records[-1].exc_info is not None and not SEND_GATE.locked()
    assert w.open_or_focus_child_window("Ann") is True


@pytest.mark.parametrize("operation", ["open_or_focus_child_window", "close_chat_window"])
def test_open_and_close_wait_for_a_send_attempt_that_holds_the_gate(sim, wechat, operation):
    from pellix.infra.uia.send_gate import SEND_GATE
    sim.add_chat("Ann")
    sim.open_popout("Ann")
    w = wechat.Wechat()
    assert w.is_logged_in()
    order = []
    held = threading.Event()

    def holder():
        with SEND_GATE:
            held.set()
            threading.Event().wait(0.2)
            order.append("gate released")

    # Both look the pop-out up among the client's windows first.
    sim.fault("enum_windows", when=lambda args: order.append("driver") or False, times=1000)
    t = threading.Thread(target=holder)
    t.start()
    held.wait()
    assert getattr(w, operation)("Ann") is True
    t.join()
    assert order[0] == "gate released" and "driver" in order


class Interrupting:
    """A driver, watcher or callback source whose every operation raises KeyboardInterrupt."""

    def __getattr__(self, name):
        def operation(*args, **kwargs):
            raise KeyboardInterrupt(name)

        return operation


def batch_delivery(manager):
    manager._on_message_from_listener("A", "m")


@pytest.mark.parametrize("call", [
    lambda w, wechat: wechat.Wechat().is_logged_in(),
    lambda w, wechat: w.send_message("A", "hi"),
    lambda w, wechat: w.send_file("A", __file__),
    lambda w, wechat: w._notify_watcher_after_send("A"),
    lambda w, wechat: w.open_or_focus_child_window("A"),
    lambda w, wechat: w.add_listens(["A"]),
    lambda w, wechat: w.shutdown(),
    lambda w, wechat: w.stop_new_message_listen(),
    lambda w, wechat: wechat._NewMessageHandler(Interrupting().on_new)("chat", ["m"]),
    lambda w, wechat: batch_delivery(wechat.MultiChatManager(["A"], Interrupting().on_message, driver=w._driver)),
], ids=["driver creation", "send_message", "send_file", "notice", "open", "add_listens", "shutdown",
        "stop_watch", "watcher callback", "batch callback"])
def test_an_interrupt_passes_every_place_that_catches_errors(sim, wechat, monkeypatch, call):
    sim.clock.use_virtual()
    monkeypatch.setattr(wechat, "WeChatDriver", Interrupting().WeChatDriver)
    w = wechat.Wechat()
    w._driver = w._newmsg_watcher = Interrupting()
    with pytest.raises(KeyboardInterrupt):
        call(w, wechat)
