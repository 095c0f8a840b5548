"""The process-wide re-entrant locks SEND_GATE and MEDIA_CLIPBOARD_LOCK as seen from Python."""

import _thread
import threading
import time

import pytest

from pellix.infra.uia import copytray, send_gate


def the_lock(name):
    return {"SEND_GATE": send_gate.SEND_GATE, "MEDIA_CLIPBOARD_LOCK": copytray.MEDIA_CLIPBOARD_LOCK}[name]


LOCKS = ["SEND_GATE", "MEDIA_CLIPBOARD_LOCK"]


def holder_thread(lock, depth):
    """Starts a thread that takes `lock` `depth` times and releases it on request."""
    taken, go, done = threading.Event(), threading.Event(), threading.Event()

    def run():
        for _ in range(depth):
            lock.acquire()
        taken.set()
        go.wait(10)
        for _ in range(depth):
            lock.release()
        done.set()

    t = threading.Thread(target=run, daemon=True)
    t.start()
    assert taken.wait(10)
    return t, go, done


@pytest.mark.parametrize("name", LOCKS)
def test_reentrant_on_one_thread(name):
    lock = the_lock(name)
    with lock:
        with lock:
            assert lock.acquire(blocking=False) is True
            lock.release()
            assert lock._is_owned()
        assert lock._is_owned()
    assert not lock._is_owned()
    with pytest.raises(RuntimeError):
        lock.release()


@pytest.mark.parametrize("name", LOCKS)
def test_exclusive_across_threads_until_released_as_often_as_taken(name):
    lock = the_lock(name)
    t, go, done = holder_thread(lock, depth=2)
    assert lock.acquire(blocking=False) is False
    assert lock.acquire(timeout=0.01) is False
    with pytest.raises(RuntimeError):
        lock.release()                  # not ours to release
    go.set()
    with lock:                          # waits for both releases, then holds it
        assert done.is_set()
    t.join(10)


@pytest.mark.parametrize("name", LOCKS)
def test_a_thread_blocked_on_the_lock_does_not_stall_other_python_threads(name):
    lock = the_lock(name)
    lock.acquire()
    try:
        entered = threading.Event()
        waiter = threading.Thread(target=lambda: (lock.acquire(), entered.set(), lock.release()),
                                  daemon=True)
        waiter.start()
        # While `waiter` blocks inside acquire, plain Python threads keep running.
        results = []
        workers = [threading.Thread(target=lambda i=i: results.append(sum(range(10000)) + i))
                   for i in range(4)]
        for w in workers:
            w.start()
        for w in workers:
            w.join(10)
        assert sorted(results) == [sum(range(10000)) + i for i in range(4)]
        assert not entered.is_set()
    finally:
        lock.release()
    assert entered.wait(10)
    waiter.join(10)


@pytest.mark.parametrize("wait", ["acquire", "acquire_unless"])
def test_ctrl_c_ends_a_wait_for_the_lock_and_leaves_it_to_the_others(wait, ctrl_c):
    lock = send_gate.SEND_GATE
    t, go, done = holder_thread(lock, depth=1)
    try:
        with pytest.raises(KeyboardInterrupt):
            with ctrl_c(lambda: lock._waiting() > 0):   # pressed once this thread waits
                lock.acquire() if wait == "acquire" else lock.acquire_unless(threading.Event())
    finally:
        go.set()
        t.join(10)
    # The interrupted wait left no claim behind: the holder's release freed the lock.
    assert done.is_set() and not lock.locked()


def test_locks_are_distinct_process_wide_objects():
    from pellix.infra.uia import send_gate as again
    assert again.SEND_GATE is send_gate.SEND_GATE
    assert send_gate.SEND_GATE is not copytray.MEDIA_CLIPBOARD_LOCK
    with send_gate.SEND_GATE:
        assert not copytray.MEDIA_CLIPBOARD_LOCK._is_owned()


def test_acquire_argument_errors_match_threading():
    lock = send_gate.SEND_GATE
    with pytest.raises(ValueError):
        lock.acquire(False, 1)
    with pytest.raises(ValueError):
        lock.acquire(True, -5)
    assert send_gate.__all__ == ("SEND_GATE", "wait_send_interval", "mark_send_done")


def threading_refusal(args, kwargs):
    try:
        threading.RLock().acquire(*args, **kwargs)
    except Exception as e:
        return type(e)
    raise AssertionError("threading accepts %r %r" % (args, kwargs))


class OnlyFloat:
    def __float__(self):
        return 1.0


def a_listeners_lock():
    from pellix.infra.uia import inbox_watch
    from pellix.infra.uia.driver import WeChatDriver
    return inbox_watch.ChatWindowListener("工作群", lambda title, msg: None, driver=WeChatDriver(),
                                          need_nickname=False)._nick_lock


@pytest.mark.parametrize("name", LOCKS + ["a listener's lock"])
@pytest.mark.parametrize("args, kwargs", [
    pytest.param((), dict(timeout=float("nan")), id="nan"),
    pytest.param((), dict(timeout=-2), id="negative"),
    pytest.param((), dict(blocking=False, timeout=1), id="time_without_blocking"),
    pytest.param((), dict(timeout=1e12), id="too_long"),
    pytest.param((), dict(timeout=float("inf")), id="inf"),
    pytest.param((), dict(timeout=float("-inf")), id="minus_inf"),
    pytest.param((False,), dict(timeout=1e12), id="too_long_without_blocking"),
    pytest.param((None,), {}, id="blocking_none"),
    pytest.param((1.5,), {}, id="blocking_float"),
    pytest.param((), dict(timeout=OnlyFloat()), id="timeout_not_a_number"),
    pytest.param((True, 1, 2), {}, id="three_arguments"),
])
def test_acquire_refuses_what_threading_refuses_before_taking_anything(sim, name, args, kwargs):
    lock = a_listeners_lock() if name == "a listener's lock" else the_lock(name)
    try:
        with pytest.raises(threading_refusal(args, kwargs)):
            lock.acquire(*args, **kwargs)
    finally:
        while lock.locked():   # a wrongly accepted call must not hold it for the other tests
            lock.release()
    assert not lock.locked()


@pytest.mark.parametrize("name, call", [(name, "acquire") for name in LOCKS + ["a listener's lock"]]
                         + [(name, "acquire_unless") for name in LOCKS])
def test_timeouts_at_the_hosts_limit_are_taken_or_refused_as_threading_does(sim, name, call):
    # threading.TIMEOUT_MAX is the host's own limit rounded down to whole seconds: the times just
    # above it are still accepted by threading on every platform, and so by the locks.
    lock = a_listeners_lock() if name == "a listener's lock" else the_lock(name)
    top = _thread.TIMEOUT_MAX
    assert threading.RLock().acquire(True, top + 0.25) is True
    for timeout in [top, top + 0.25, top + 0.29, top + 0.2945, top + 0.5, top + 0.85, top + 0.86, top + 0.99,
                    int(top), int(top) + 1, top + 1, top * 2]:
        try:
            expected = threading.RLock().acquire(True, timeout)
        except Exception as e:
            expected = type(e)
        try:
            got = lock.acquire(True, timeout) if call == "acquire" else lock.acquire_unless(threading.Event(), timeout)
        except Exception as e:
            got = type(e)
        while lock.locked():
            lock.release()
        assert got == expected, timeout


@pytest.mark.parametrize("name", LOCKS)
def test_acquire_takes_what_threading_takes(name):
    # A timeout that rounds to -1 s in nanoseconds is "no limit", an integer-like blocking flag counts.
    class One:
        def __index__(self):
            return 1

    lock = the_lock(name)
    for args, kwargs in [((), dict(timeout=-0.9999999999)), ((2,), {}), ((One(),), dict(timeout=True))]:
        assert threading.RLock().acquire(*args, **kwargs) is True
        assert lock.acquire(*args, **kwargs) is True
        lock.release()
    assert not lock.locked()


class CountedEvent(threading.Event):
    """A stop event that counts how often the waiting thread looked at it."""

    def __init__(self):
        super().__init__()
        self.looks = 0

    def is_set(self):
        self.looks += 1
        return super().is_set()


def wait_until(cond):
    while not cond():
        time.sleep(0.001)


@pytest.mark.parametrize("name", LOCKS)
def test_a_stoppable_wait_keeps_its_place_however_long_it_waits(name):
    lock = the_lock(name)
    order = []
    lock.acquire()
    try:
        first = CountedEvent()
        a = threading.Thread(target=lambda: lock.acquire_unless(first) and (order.append("first"), lock.release()))
        a.start()
        wait_until(lambda: lock._waiting() == 1)
        b = threading.Thread(target=lambda: (lock.acquire(), order.append("second"), lock.release()))
        b.start()
        wait_until(lambda: lock._waiting() == 2)
        looks = first.looks
        wait_until(lambda: first.looks >= looks + 5)   # a long wait, looked at slice after slice
        assert lock._waiting() == 2 and order == []
    finally:
        lock.release()
    a.join(10)
    b.join(10)
    assert order == ["first", "second"] and not lock.locked()


class FailingLook(threading.Event):
    def is_set(self):
        if getattr(self, "armed", False):
            raise OSError("cannot look")
        return super().is_set()


@pytest.mark.parametrize("name", LOCKS)
@pytest.mark.parametrize("how", ["set", "raises"])
def test_a_stoppable_wait_ends_on_its_event_and_leaves_the_lock_to_the_next(name, how):
    lock = the_lock(name)
    stop = FailingLook()
    ended = []

    def stoppable():
        try:
            ended.append(lock.acquire_unless(stop))
        except OSError as e:
            ended.append(str(e))

    t, go, done = holder_thread(lock, depth=1)
    a = threading.Thread(target=stoppable)
    a.start()
    wait_until(lambda: lock._waiting() == 1)
    served = threading.Event()
    b = threading.Thread(target=lambda: (lock.acquire(), served.set(), lock.release()))
    b.start()
    wait_until(lambda: lock._waiting() == 2)
    if how == "set":
        stop.set()
    else:
        stop.armed = True
    a.join(10)
    assert ended == ([False] if how == "set" else ["cannot look"])
    assert lock._waiting() == 1 and not done.is_set()   # ended by its event, the holder still holding
    go.set()
    assert served.wait(10)
    for th in (t, b):
        th.join(10)
    assert not lock.locked() and lock._waiting() == 0


@pytest.mark.parametrize("name", LOCKS)
def test_a_stoppable_acquire_is_otherwise_a_blocking_acquire(name):
    lock = the_lock(name)
    stop = threading.Event()
    assert lock.acquire_unless(stop) is True                    # free
    assert lock.acquire_unless(stop, timeout=0) is True          # held by the caller: taken again
    lock.release()
    assert lock._is_owned()
    stop.set()
    assert lock.acquire_unless(stop) is False                   # set before: nothing taken, even held
    lock.release()
    assert not lock.locked()
    assert lock.acquire_unless(stop) is False and not lock.locked()
    t, go, done = holder_thread(lock, depth=1)
    try:
        assert lock.acquire_unless(threading.Event(), timeout=0.05) is False
        assert lock.acquire_unless(event=threading.Event(), timeout=0) is False
        with pytest.raises(ValueError):
            lock.acquire_unless(threading.Event(), -2)
        with pytest.raises(TypeError):
            lock.acquire_unless()
        assert lock._waiting() == 0
    finally:
        go.set()
        t.join(10)
