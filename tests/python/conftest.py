"""Every test gets a fresh simulated desktop, and leaves the process's locks free."""

import _thread
import contextlib
import gc
import threading
import time

import pytest

# Every test here acts on the simulated desktop; loading it makes it the process's backend, on
# Windows too, before any test module touches the platform.
from pellix import _sim as _simulated_desktop  # noqa: F401


@pytest.fixture
def sim():
    from pellix import _sim

    # What the process reads of the client (its watcher, the memory of what was read) lives while
    # some Wechat object does: the objects of the tests before, some held in cycles through their
    # callbacks, are let go of first, so that each test reads its own client from nothing.
    gc.collect()
    _sim.reset()
    yield _sim
    _sim.reset()


@pytest.fixture(autouse=True)
def process_locks_left_free():
    """A test that leaves SEND_GATE or MEDIA_CLIPBOARD_LOCK held fails, by name, and the next one
    finds them free: those its own thread holds are given back here; one that another thread
    holds is waited for a while (a thread of the test ending its step)."""
    yield
    from pellix.infra.uia.copytray import MEDIA_CLIPBOARD_LOCK
    from pellix.infra.uia.send_gate import SEND_GATE

    left = []
    for name, lock in (("SEND_GATE", SEND_GATE), ("MEDIA_CLIPBOARD_LOCK", MEDIA_CLIPBOARD_LOCK)):
        if lock._is_owned():
            while lock._is_owned():
                lock.release()
            left.append(name + " held by the test's thread (given back)")
        elif lock.acquire(timeout=10):
            lock.release()
        else:
            left.append(name + " held by another thread of the test")
    if left:
        pytest.fail("the test left " + "; ".join(left), pytrace=False)


@pytest.fixture
def ctrl_c():
    """ctrl_c(when): a block within which the user presses Ctrl+C once, from another thread, as
    soon as when() holds (looked at every millisecond). The block ends with the presser gone: a
    press made before its end is raised in it, and one not made yet is called off, so that no
    Ctrl+C of a test reaches the next."""

    @contextlib.contextmanager
    def block(when):
        turn = threading.Lock()   # a press, or the end of the block, not both
        ended = []

        def press():
            while True:
                with turn:
                    if ended:
                        return
                    if when():
                        _thread.interrupt_main()
                        return
                time.sleep(0.001)

        presser = threading.Thread(target=press, daemon=True)
        presser.start()
        try:
            yield
        finally:
            with turn:
                ended.append(True)
            presser.join()

    return block


class MainThreadCalls:
    """Counts the platform calls `op` (its journal name) that the main thread begins, through a
    fault that never fires, so that a test sees where the main thread is whatever its other
    threads call."""

    def __init__(self, sim, op):
        self.begun = 0
        self._fault = sim.fault(op, times=None, when=self._count)

    def _count(self, _args):
        if threading.current_thread() is threading.main_thread():
            self.begun += 1
        return False

    def reached(self, n):
        """Whether the main thread has begun `n` of them. Once it has, they are counted no more:
        the calls after it run no Python code, which would take a pending Ctrl+C in their stead."""
        if self.begun < n:
            return False
        self._fault.clear()
        return True


@pytest.fixture
def main_thread_calls(sim):
    """main_thread_calls(op) -> MainThreadCalls."""
    return lambda op: MainThreadCalls(sim, op)


@pytest.fixture
def fast_clock(sim):
    """The simulated clock at ten times real time, for long runs on several threads whose
    prescribed waits (send pacing, polls, lifetimes) are what takes the time; waits for an outcome
    are then given in real seconds through listener_scene.patient."""
    sim.clock.speed = 10


@pytest.fixture
def interrupt_once():
    """Makes fault predicates that raise KeyboardInterrupt inside the first matching call only."""

    def make():
        fired = []

        def when(_args):
            if not fired:
                fired.append(True)
                raise KeyboardInterrupt
            return False

        return when

    return make


@pytest.fixture
def hook_errors(monkeypatch):
    """Errors that end a thread, as threading.excepthook receives them."""
    seen = []
    monkeypatch.setattr(threading, "excepthook", lambda args: seen.append(args))
    return seen
