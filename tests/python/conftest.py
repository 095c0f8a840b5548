"""Every test gets a fresh simulated desktop."""

import gc
import threading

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
    forget_awaited_sends()
    yield _sim
    _sim.reset()
    forget_awaited_sends()


def forget_awaited_sends():
    """The library's sends whose items a chat's list was yet to show are the process's: a fresh
    desktop's chats show none of the earlier tests'."""
    from pellix.infra.uia import driver

    driver._forget_awaited_sends()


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
