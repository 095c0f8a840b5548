"""The listener thread: construction, binding of its pop-out (width pin, success line, the missing
window through threading.excepthook), the settle before clicks, stop and the end of its window,
echoes of its own replies, and interpreter exit while listeners run. Real clock, sim.wait_for."""

import logging
import os
import threading
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

from pellix.infra.uia import inbox_watch as iw
from listener_scene import LOGGER, log_lines, make_listener, open_chat, sleep_slices, wait_passes
from test_interpreter_exit import run_script


def callbacks():
    def two(t, m): pass
    def three(t, m, reply): pass
    def three_default(t, m, reply=None): pass
    def star(*args): pass
    def star_star(*args, **kwargs): pass
    def kw_only(t, m, *, reply=None): pass

    class Owner:
        def method(self, t, m, reply): pass

    return [(two, 2), (three, 3), (three_default, 3), (star, 1), (star_star, 2), (kw_only, 3),
            (Owner().method, 3), (None, 2), (print, 5)]


@pytest.mark.parametrize("on_message, count", callbacks())
def test_callback_parameters_are_counted_once_at_construction(sim, on_message, count):
    open_chat(sim)
    assert make_listener(on_message=on_message)._cb_param_count == count


@pytest.mark.parametrize("title, name, stripped, poll_sec, poll", [
    (" 工作群 ", "qy-listener- 工作群 ", "工作群", 0, 0.15),
    ("工作群", "qy-listener-工作群", "工作群", -1, 0.15),
    (None, "qy-listener-None", "", None, 0.15),
    ("x", "qy-listener-x", "x", 0.18, 0.18),
])
def test_construction_fields(sim, title, name, stripped, poll_sec, poll):
    open_chat(sim)
    listener = make_listener(title, poll_sec=poll_sec, auto_save_image=1, save_base_dir="d", file_ready_tries=3)
    assert isinstance(listener, threading.Thread) and listener.daemon
    assert (listener.name, listener.title, listener.poll) == (name, stripped, poll)
    assert (listener._auto_save_image, listener._auto_save_file, listener._save_base_dir) == (True, False, "d")
    assert (listener._file_ready_tries, listener._file_ready_interval, listener._last_key) == (3, None, None)
    assert listener._win is None and listener._recent_sent == [] and not listener._stop_evt.is_set()
    listener.stop()
    listener.stop()
    assert listener._stop_evt.is_set()


def test_the_stop_event_can_be_waited_for_as_an_event(sim):
    open_chat(sim)
    listener = make_listener()
    evt = listener._stop_evt
    assert evt.wait(0) is False and evt.wait(0.01) is False
    threading.Timer(0.05, listener.stop).start()
    assert evt.wait() is True and evt.wait(0) is True


@pytest.mark.parametrize("kwargs, error", [
    (dict(timeout=float("nan")), ValueError),
    (dict(timeout=-2), ValueError),
    (dict(blocking=False, timeout=1), ValueError),
    (dict(timeout=1e10), OverflowError),
])
def test_the_listener_locks_refuse_the_timeouts_the_hosts_locks_refuse(sim, kwargs, error):
    open_chat(sim)
    lock = make_listener()._nick_lock
    assert lock.acquire()
    try:
        with pytest.raises(error):
            lock.acquire(**kwargs)
    finally:
        lock.release()
    assert not lock.locked()


def test_arguments_are_checked_before_anything_else(sim):
    open_chat(sim)
    with pytest.raises(TypeError):
        iw.ChatWindowListener("工作群", print)                    # driver must be passed
    with pytest.raises(TypeError):
        iw.ChatWindowListener("工作群", print, None, driver=None)  # a third positional argument
    with pytest.raises(TypeError):
        iw.ChatWindowListener("工作群", print, driver=None, colour="red")
    assert make_listener(driver=None)._driver is not None      # none: a driver of its own


def test_a_missing_popout_ends_the_thread_with_a_line_holding_the_exact_error(sim, fast_clock, hook_errors, caplog):
    listener = make_listener("它's")
    listener.start()
    listener.join(5)   # after looking for the window a while
    assert not listener.is_alive() and hook_errors == []
    [(level, template, (title, error))] = log_lines(caplog)
    assert (level, template, title) == ("ERROR", "[%s] 未能绑定聊天子窗口，监听结束：%s", "它's")
    assert str(error) == "未找到已打开的子窗口：\"它's\"（Class=mmui::ChatSingleWindow）。请先手动弹出该聊天子窗。"
    with pytest.raises(RuntimeError):
        listener.start()   # a listener runs once
    with pytest.raises(RuntimeError, match="未找到已打开的子窗口"):
        listener._bind_window_or_raise()


@pytest.mark.parametrize("width, pinned", [(900, 980), (979, 979), (982, 982), (983, 980)])
def test_binding_pins_the_width_and_logs_success(sim, caplog, width, pinned):
    caplog.set_level(logging.INFO, logger=LOGGER)
    chat, window = open_chat(sim, rect=(100, 50, 100 + width, 850))
    listener = make_listener(need_nickname=True, auto_save_file=True)
    listener.stop()                 # before start: binds, then ends before its first pass
    listener.start()
    listener.join(5)
    assert window.rect == (100, 50, 100 + pinned, 850)
    assert log_lines(caplog, logging.INFO) == [
        ("INFO", "[%s] 监听成功（need_nickname=%s, auto_save_image=%s, auto_save_file=%s)",
         ("工作群", True, False, True))]


def test_stop_and_a_closed_popout_end_the_thread(sim, fast_clock, hook_errors, caplog):
    # A pop-out the user closed is looked up again for a while (it may come back); then its
    # listener ends, with a line.
    chat, window = open_chat(sim)
    listener = make_listener(poll_sec=0.3)
    listener.start()
    assert sim.wait_for(lambda: listener._win is not None, 5)
    assert wait_passes(sim, listener, 1)
    listener.stop()
    mark = sim.journal.mark()
    listener.join(5)
    # the rest of the pass or sleep under way, at most one poll interval (six 0.05 s slices)
    assert not listener.is_alive() and sleep_slices(sim, mark) <= 6
    second = make_listener()
    second.start()
    assert sim.wait_for(lambda: second._win is not None, 5)
    sim.close_popout("工作群")
    second.join(10)
    assert not second.is_alive() and hook_errors == []
    assert [l for l in log_lines(caplog) if l[0] != "INFO"] == [
        ("ERROR", "[%s] 聊天子窗口已关闭，未能重新找到，监听结束", ("工作群",))]


@pytest.mark.parametrize("poll, error", [(float("nan"), ValueError), (-1.0, ValueError), (float("inf"), OverflowError)])
def test_a_poll_interval_the_host_cannot_sleep_ends_the_thread(sim, hook_errors, poll, error):
    open_chat(sim)
    listener = make_listener()
    listener.start()
    assert wait_passes(sim, listener, 1)
    listener.poll = poll   # rather than passes without a pause, or a sleep that never ends
    listener.join(5)
    assert not listener.is_alive()
    assert [a.exc_type for a in hook_errors] == [error]


def test_run_on_the_callers_thread_is_interrupted_in_its_poll_sleep(sim, ctrl_c, main_thread_calls):
    open_chat(sim)
    listener = make_listener(poll_sec=2)
    sleeps = main_thread_calls("sleep")
    safety = threading.Timer(20, listener.stop)   # ends the loop should the interrupt not
    safety.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            # pressed well inside the first poll sleep (slices of 0.05 s), past the short pause
            # before the first pass
            with ctrl_c(lambda: sleeps.reached(12)):
                listener.run()
    finally:
        safety.cancel()
    assert not listener._stop_evt.is_set()   # the interrupt ended it, not the stop


def test_settle_waits_for_a_restored_window(sim):
    chat, window = open_chat(sim)
    listener = make_listener()
    listener._win = window.root.element()
    sim.clock.use_virtual()
    window.iconic = True
    sim.knobs.restore_settle = 0.1
    t0 = sim.clock.now()
    listener._bring_front_and_stabilize()
    assert 0.1 <= sim.clock.now() - t0 <= 0.16 and sim.foreground() == window.handle
    t0 = sim.clock.now()
    listener._bring_front_and_stabilize()   # in front already: no wait
    assert sim.clock.now() == t0
    sim.knobs.restore_settle = 5
    window.iconic = True
    sim.foreign.activate()
    t0 = sim.clock.now()
    listener._bring_front_and_stabilize()
    assert sim.clock.now() - t0 == pytest.approx(0.32)


def test_the_echo_of_a_reply_is_not_delivered(sim, hook_errors):
    chat, window = open_chat(sim)
    delivered = []
    listener = make_listener(on_message=lambda t, m: delivered.append(m), need_nickname=False)
    listener.start()
    assert sim.wait_for(lambda: listener._win is not None, 5)
    assert wait_passes(sim, listener, 1)   # the starting boundary is taken
    reply = listener._make_reply_callable()
    assert reply("好的") is True
    assert sim.wait_for(lambda: any(i.own for i in chat.items()), 5)
    assert sim.wait_for(lambda: listener._recent_sent == [], 5)   # consumed by the pass
    own = [i for i in chat.items() if i.own][0]
    assert sim.wait_for(lambda: listener._last_key == own.key, 5)
    listener.stop()
    listener.join(5)
    assert delivered == [] and hook_errors == []


LISTENERS_AT_EXIT = textwrap.dedent("""
    import random, time
    from pellix import _sim
    _sim.reset()
    from pellix.infra.uia import inbox_watch
    from pellix.infra.uia.driver import WeChatDriver
    driver = WeChatDriver()
    chats = []
    for n in range(3):
        chats.append(_sim.add_chat("群%d" % n, kind="group", members=("张三",)))
        _sim.open_popout("群%d" % n)
    listeners = [inbox_watch.ChatWindowListener("群%d" % n, lambda t, m: None, driver=driver,
                                                need_nickname=False, poll_sec=0.01) for n in range(3)]
    for l in listeners:
        l.start()
    if FAULT == "listing fails":
        _sim.fault("children", times=None)   # passes that fail, logged
    elif FAULT == "a pop-out closed":
        _sim.close_popout("群0")               # its window looked up again
    replies = []
    deadline = time.monotonic() + random.random() * 0.3
    while time.monotonic() < deadline:
        for l in listeners:
            if l._win is not None:
                l._make_reply_callable()("好的")
""")


@pytest.mark.parametrize("fault", [None, "listing fails", "a pop-out closed"])
def test_interpreter_exit_while_listeners_run_is_clean(fault):
    runs = 16
    script = "FAULT = %r\n" % fault + LISTENERS_AT_EXIT
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda _: run_script(script), range(runs)))
    assert [(r.returncode, r.stderr[-400:]) for r in results if r.returncode != 0] == []
