"""Accessibility pulse against the simulated desktop: its thread, its apartment, its one
registration, the removal fallbacks, the client waking up, and a clean interpreter exit."""

import logging
import os
import subprocess
import sys
import threading
import time

import pytest

import child_process
import pellix
from pellix.infra.uia import focus_pulse

LOGGER = "pellix.infra.uia.focus_pulse"
ADD = "AddFocusChangedEventHandler"
REMOVE_ALL = "RemoveAllEventHandlers"
REMOVE_ONE = "RemoveFocusChangedEventHandler"


def pulse_threads():
    return [t for t in threading.enumerate() if t.name == "UIAEventPulse"]


def pulse_log(caplog):
    return [r.getMessage() for r in caplog.records
            if r.name == LOGGER and r.getMessage() != "FocusChanged event"]


def add_attempts(sim):
    """Registration attempts so far: every one starts with the capability test."""
    return sum(1 for r in sim.journal(op="supports") if r.args == (ADD,))


def settle(predicate, timeout=10.0):
    """Waits in real time until predicate() holds: under the virtual clock, sim.wait_for would
    spend its time-out without giving the pulse thread a chance to run."""
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.002)
    return True


@pytest.fixture
def pulses(sim):
    """Pulses made by a test; stopped afterwards, and their threads waited out, so that no
    thread outlives the test's desktop."""
    made = []

    def make(debug=False):
        p = focus_pulse.UIAEventPulse(debug=debug)
        made.append(p)
        return p

    yield make
    for p in made + [focus_pulse.uia_event_pulse]:
        p.stop()
    assert settle(lambda: not pulse_threads())


@pytest.fixture
def debug_log(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return caplog


def test_module_names(sim):
    assert focus_pulse.COINIT_APARTMENTTHREADED == 2
    assert focus_pulse._CO_INIT(None, focus_pulse.COINIT_APARTMENTTHREADED) == 0
    focus_pulse._CO_UNINIT()
    assert [(c["op"], c["apartment"]) for c in sim.com()] == [("init", "sta"), ("uninit", "sta")]
    assert focus_pulse.logger is logging.getLogger(LOGGER)
    shared = focus_pulse.uia_event_pulse
    assert isinstance(shared, focus_pulse.UIAEventPulse)
    assert shared._debug is False
    assert focus_pulse.UIAEventPulse()._debug is False
    assert focus_pulse.UIAEventPulse(debug=1)._debug is True


@pytest.mark.parametrize("which", ["shared", "debug"])
def test_registers_and_removes_on_its_own_sta_thread(sim, pulses, which):
    p = focus_pulse.uia_event_pulse if which == "shared" else pulses(debug=True)
    assert not p.is_active()
    p.start()
    assert sim.wait_for(p.is_active, 5)

    threads = pulse_threads()
    assert len(threads) == 1 and threads[0].daemon
    assert threads[0] is not threading.current_thread()
    (handler,) = sim.handlers()
    pulse_thread = handler["thread"]

    p.stop()
    # stop() waited for the thread's clean-up: nothing is left registered.
    assert not p.is_active() and not p._active
    assert sim.handlers() == []
    assert [(e["op"], e["thread"], e["apartment"]) for e in sim.handler_log()] == [
        ("add", pulse_thread, "sta"),
        ("remove_all", pulse_thread, "sta"),
    ]
    # The thread entered a single-threaded apartment and left it again; no other thread
    # entered COM for the pulse.
    com = sim.com()
    assert [(c["op"], c["apartment"]) for c in com if c["thread"] == pulse_thread] == [
        ("init", "sta"), ("uninit", "sta")]
    assert all(c["thread"] == pulse_thread for c in com)


def test_start_and_stop_are_idempotent(sim, pulses):
    p = pulses()
    p.stop()
    p.stop()
    assert not p.is_active() and not pulse_threads()

    p.start()
    assert sim.wait_for(p.is_active, 5)
    p.start()
    p.start()
    assert len(pulse_threads()) == 1
    assert [e["op"] for e in sim.handler_log()] == ["add"]
    p.stop()
    p.stop()
    assert [e["op"] for e in sim.handler_log()] == ["add", "remove_all"]


@pytest.mark.parametrize("failure", [{"raising": True}, {"supported": False}],
                         ids=["add-raises", "add-missing"])
def test_failing_registration_keeps_one_thread_that_retries(sim, pulses, failure):
    p = pulses()
    sim.event_op(ADD, **failure)
    p.start()
    assert sim.wait_for(lambda: add_attempts(sim) == 1, 5)
    for n in range(2, 6):
        p.start()
        # Each start asks the one sleeping thread for another attempt.
        assert sim.wait_for(lambda: add_attempts(sim) == n, 5)
        assert len(pulse_threads()) == 1
        assert not p.is_active()
    assert sim.handlers() == []
    attempt_threads = {r.thread for r in sim.journal(op="supports") if r.args == (ADD,)}
    assert len(attempt_threads) == 1

    # Once registration works, the next start() makes the same thread register.
    sim.event_op(ADD, supported=True, raising=False)
    p.start()
    assert sim.wait_for(p.is_active, 5)
    assert len(pulse_threads()) == 1
    (handler,) = sim.handlers()
    assert {handler["thread"]} == attempt_threads


# (knobs per event operation, handler_log ops in order, debug lines, handlers left registered)
REMOVAL_CASES = {
    "remove-all": (
        {},
        ["add", "remove_all"],
        [f"{ADD} OK", f"{REMOVE_ALL} OK"],
        0),
    "remove-all-raises": (
        {REMOVE_ALL: {"raising": True}},
        ["add", "remove"],
        [f"{ADD} OK", f"{REMOVE_ALL} FAIL: PlatformError('operation failed')", f"{REMOVE_ONE} OK"],
        0),
    "remove-all-missing": (
        {REMOVE_ALL: {"supported": False}},
        ["add", "remove"],
        [f"{ADD} OK", f"{REMOVE_ONE} OK"],
        0),
    "both-removals-fail": (
        {REMOVE_ALL: {"raising": True}, REMOVE_ONE: {"raising": True}},
        ["add"],
        [f"{ADD} OK", f"{REMOVE_ALL} FAIL: PlatformError('operation failed')",
         f"{REMOVE_ONE} FAIL: PlatformError('operation failed')"],
        1),
    "no-removal-offered": (
        {REMOVE_ALL: {"supported": False}, REMOVE_ONE: {"supported": False}},
        ["add"],
        [f"{ADD} OK"],
        1),
    "add-missing": (
        {ADD: {"supported": False}},
        ["remove_all"],
        [f"{ADD} not offered by the UI Automation binding", f"{REMOVE_ALL} OK"],
        0),
}


@pytest.mark.parametrize("case", list(REMOVAL_CASES))
def test_removal_fallbacks(sim, pulses, debug_log, case):
    knobs, ops, lines, left_registered = REMOVAL_CASES[case]
    for op, knob in knobs.items():
        sim.event_op(op, **knob)
    p = pulses(debug=True)
    p.start()
    assert sim.wait_for(lambda: add_attempts(sim) == 1, 5)
    registered = ADD not in knobs
    assert sim.wait_for(lambda: p.is_active() == registered, 5)
    p.stop()

    assert [e["op"] for e in sim.handler_log()] == ops
    assert pulse_log(debug_log) == lines
    assert len(sim.handlers()) == left_registered
    assert not p.is_active()


def test_debug_pulse_logs_each_focus_change(sim, pulses, debug_log):
    window = sim.add_window(title="focus targets")
    edits = [window.root.add("EditControl", name=f"edit {i}") for i in range(3)]
    p = pulses(debug=True)
    p.start()
    assert sim.wait_for(p.is_active, 5)
    for node in edits:
        sim.set_focus(node)

    def focus_lines():
        return sum(1 for r in debug_log.records if r.getMessage() == "FocusChanged event")

    assert sim.wait_for(lambda: focus_lines() == len(edits), 5)
    p.stop()
    # Every line is the template "%s" with the text as its one argument, at debug level.
    records = [r for r in debug_log.records if r.name == LOGGER]
    assert {(r.levelno, r.msg, len(r.args)) for r in records} == {(logging.DEBUG, "%s", 1)}
    assert [r.args[0] for r in records if r.args[0] != "FocusChanged event"] == [
        f"{ADD} OK", f"{REMOVE_ALL} OK"]


def test_shared_pulse_writes_no_log_line(sim, pulses, debug_log):
    window = sim.add_window(title="focus targets")
    edits = [window.root.add("EditControl", name=f"edit {i}") for i in range(3)]
    # A failing removal stays silent too.
    sim.event_op(REMOVE_ALL, raising=True)
    shared = focus_pulse.uia_event_pulse
    shared.start()
    assert sim.wait_for(shared.is_active, 5)
    for node in edits:
        sim.set_focus(node)
    shared.stop()
    assert [r for r in debug_log.records if r.name == LOGGER] == []


class Unprintable:
    def __str__(self):
        raise ValueError("no text form")


def test_log_joins_parts_with_blanks(pulses, debug_log):
    pulses(debug=True)._log("RemoveAllEventHandlers FAIL:", ValueError("x"), 3, None)
    # Off, it does nothing at all, not even the conversion of its parts.
    pulses(debug=False)._log("never written", Unprintable())
    assert pulse_log(debug_log) == ["RemoveAllEventHandlers FAIL: x 3 None"]


def test_stop_gives_up_on_a_hung_thread_and_a_newer_one_keeps_its_handler(sim, pulses):
    p = pulses()
    # The first registration hangs longer than stop() waits.
    sim.fault("add_focus_changed_handler", times=1, delay=1.6)
    p.start()
    assert sim.wait_for(lambda: add_attempts(sim) == 1, 5)
    p.stop()
    # stop() returned while the thread was still inside the registration call.
    assert not p.is_active()
    assert len(pulse_threads()) == 1 and sim.handlers() == []

    p.start()
    assert sim.wait_for(p.is_active, 10)
    # The let-go thread finishes and removes its own handler alone.
    assert sim.wait_for(lambda: len(pulse_threads()) == 1, 10)
    assert sim.wait_for(lambda: len(sim.handler_log()) == 3, 5)
    log = sim.handler_log()
    old = log[0]["thread"]
    (new_handler,) = sim.handlers()
    assert new_handler["thread"] != old
    assert sorted((e["op"], e["thread"] == old) for e in log) == [
        ("add", False), ("add", True), ("remove", True)]
    assert p.is_active()

    p.stop()
    assert sim.handlers() == []
    assert sim.handler_log()[-1]["op"] == "remove_all"


@pytest.mark.parametrize("stopped_first", [0, 1], ids=["first-started", "second-started"])
def test_two_pulses_stopped_in_any_order_each_remove_only_their_own_handler(
        sim, pulses, debug_log, stopped_first):
    window = sim.add_window(title="focus targets")
    edits = [window.root.add("EditControl", name=f"edit {i}") for i in range(4)]
    both = [pulses(debug=True), pulses(debug=True)]
    for p in both:
        p.start()
        assert sim.wait_for(p.is_active, 5)
    stopped, running = both[stopped_first], both[1 - stopped_first]

    def events():
        return sum(1 for r in debug_log.records if r.getMessage() == "FocusChanged event")

    sim.set_focus(edits[0])
    assert sim.wait_for(lambda: events() == 2, 5)   # one line per registered pulse

    stopped.stop()
    # (a thread slower than stop()'s wait, on a busy machine, removes its handler just after)
    assert settle(lambda: len(sim.handlers()) == 1)
    assert running.is_active()
    for node in edits[1:]:
        sim.set_focus(node)
    assert sim.wait_for(lambda: events() == 2 + len(edits) - 1, 5)

    # The last one stopped is alone again and removes with the specified call.
    running.stop()
    assert sim.handlers() == []
    assert [e["op"] for e in sim.handler_log()] == ["add", "add", "remove", "remove_all"]
    assert pulse_log(debug_log)[-2:] == [f"{REMOVE_ONE} OK", f"{REMOVE_ALL} OK"]


def _subscribed(sim, p):
    p.start()
    assert settle(p.is_active)


def _registration_fails(sim, p):
    sim.event_op(ADD, raising=True)
    p.start()
    assert settle(lambda: add_attempts(sim) == 1)


def _stopped_before_wake_delay(sim, p):
    _subscribed(sim, p)
    p.stop()
    assert sim.handlers() == []


@pytest.mark.parametrize("scenario, wakes", [
    (_subscribed, True),
    (_registration_fails, False),
    (_stopped_before_wake_delay, False),
], ids=["subscribed", "registration-fails", "stopped-early"])
def test_shell_scene_wakes_only_while_subscribed(sim, pulses, scenario, wakes):
    sim.reset(scene="shell")
    assert sim.main() is None
    sim.clock.use_virtual()
    scenario(sim, focus_pulse.uia_event_pulse)
    # The client builds its tree once a subscription has stayed registered for wake_delay.
    sim.clock.advance(1.0)
    main = sim.main()
    assert (main is not None) is wakes
    if wakes:
        assert main.root.class_name == "mmui::MainWindow"


# Finalization made slow on purpose: a pulse thread that takes the GIL back inside C++ while the
# interpreter finalizes is torn down there, which aborts the process ("terminate called ...").
# Without the pulse's exit hook the "stop-gave-up" script below aborts every time.
SLOW_FINALIZATION = """
import time
class SlowFinalization:
    def __del__(self, sleep=time.sleep):
        sleep(0.6)
slow_finalization = SlowFinalization()
"""

SETUP = SLOW_FINALIZATION + """
from pellix import _sim
_sim.reset()
from pellix.infra.uia import focus_pulse
"""

EXIT_SCRIPTS = {
    "shared-registered": SETUP + """
focus_pulse.uia_event_pulse.start()
assert _sim.wait_for(focus_pulse.uia_event_pulse.is_active, 5)
""",
    # The churn's stop is registered with atexit before anything else, so it runs last: the
    # pulse is stopped at exit while focus events still reach its logging handler.
    "debug-with-focus-traffic": SLOW_FINALIZATION + """
import atexit, logging, threading
done = threading.Event()
churner = []
atexit.register(lambda: (done.set(), [t.join() for t in churner]))

from pellix import _sim
_sim.reset()
from pellix.infra.uia import focus_pulse
logging.basicConfig(level=logging.DEBUG)
w = _sim.add_window(title="t")
edits = [w.root.add("EditControl", name=str(i)) for i in range(2)]
def churn():
    i = 0
    while not done.is_set():
        _sim.set_focus(edits[i % 2])
        i += 1
churner.append(threading.Thread(target=churn, daemon=True))
churner[0].start()
p = focus_pulse.UIAEventPulse(debug=True)
p.start()
assert _sim.wait_for(p.is_active, 5)
""",
    "registration-failing": SETUP + """
_sim.event_op("AddFocusChangedEventHandler", raising=True)
focus_pulse.uia_event_pulse.start()
focus_pulse.uia_event_pulse.start()
""",
    "just-started": SETUP + """
focus_pulse.UIAEventPulse(debug=True).start()
""",
    # The thread is still inside a slow registration when stop() gives up and the interpreter
    # exits; it ends during finalization unless the exit hook waits for it.
    "stop-gave-up": SETUP + """
_sim.fault("add_focus_changed_handler", times=1, delay=1.3)
focus_pulse.uia_event_pulse.start()
focus_pulse.uia_event_pulse.stop()
""",
}


def test_interpreter_exit_with_a_live_pulse_is_clean():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(pellix.__file__))
    runs = []
    for name, script in EXIT_SCRIPTS.items():
        for _ in range(4):
            runs.append((name, child_process.popen(
                [sys.executable, "-c", script], env=env,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
    failures = []
    for name, proc in runs:
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 0 or "terminate called" in err or "Fatal Python error" in err:
            failures.append((name, proc.returncode, err[-600:]))
    assert failures == []


# ---------------------------------------------------------------- apartment entry and interruptions

@pytest.mark.parametrize("fault", [{"result": -2147417850}, {"error": "platform"}],
                         ids=["changed-mode", "raises"])
def test_a_failed_apartment_entry_still_registers_and_is_not_balanced(sim, pulses, fault):
    sim.fault("co_initialize", **fault)
    p = pulses()
    p.start()
    assert sim.wait_for(p.is_active, 5)
    p.stop()
    assert [e["op"] for e in sim.handler_log()] == ["add", "remove_all"]
    # CoUninitialize balances only an entry that succeeded; another one would leave an
    # apartment this thread never entered.
    assert sim.journal.count(op="co_uninitialize") == 0


def interrupt(_args):
    raise KeyboardInterrupt


# (interrupted operation, whether the thread registers and waits for stop(), handler_log ops)
INTERRUPTIONS = [
    ("co_initialize", False, ["remove_all"]),
    ("add_focus_changed_handler", False, ["remove_all"]),
    ("remove_all_event_handlers", True, ["add"]),
]


@pytest.mark.parametrize("op, registers, handler_ops", INTERRUPTIONS,
                         ids=[c[0] for c in INTERRUPTIONS])
def test_an_interruption_ends_the_thread_after_its_clean_up(sim, pulses, monkeypatch, op,
                                                            registers, handler_ops):
    reported = []
    monkeypatch.setattr(threading, "excepthook", lambda a: reported.append(a.exc_type))
    sim.fault(op, when=interrupt)
    p = pulses()
    p.start()
    if registers:
        assert sim.wait_for(p.is_active, 5)
        p.stop()
    assert settle(lambda: not pulse_threads())
    assert reported == [KeyboardInterrupt]
    assert not p.is_active()
    assert [e["op"] for e in sim.handler_log()] == handler_ops
    # An apartment the thread entered is left again.
    assert sim.journal.count(op="co_uninitialize") == (0 if op == "co_initialize" else 1)

    # The thread is gone: the next start() begins a fresh one.
    sim.clear_faults()
    p.start()
    assert sim.wait_for(p.is_active, 5)
    p.stop()
