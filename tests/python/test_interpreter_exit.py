"""Interpreter exit while library threads are inside calls that give up the GIL or inside the
caller's Python code that the library called: every run ends with status 0, quietly. The exit
handling is registered for good only once atexit accepted it, and closes the gate only when the
interpreter really exits (atexit callbacks run by hand leave the gate, listeners and the pulse
working); a fork child starts with fresh locks and gate and stops only what it has."""

import os
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

import child_process
import pellix
from exit_scene import (BLOCKED_IN_CALLERS_CODE, DROPPED_WHILE_IN_CALLERS_CODE, WRITERS_AND_LOOKUPS,
                        blocked_in_callers_code, fork_script)

# Daemon threads busy in GIL-releasing calls of every kind (lock waits, clipboard writes, lookups,
# a lookup that raises through the released region, a walk that calls Python back, pulse starts
# and stops) while the script returns at a random moment. A thread that takes the GIL back as the interpreter finalises
# aborts the process ("terminate called without an active exception") or crashes it.
BUSY_EXIT = textwrap.dedent("""
    import random, threading, time
    from pellix import _sim
    _sim.reset()
    _sim.clock.speed = 10          # the pulse threads notice a stop sooner: cheaper exits
""") + WRITERS_AND_LOOKUPS + textwrap.dedent("""
    from pellix.infra.uia import focus_pulse, send_gate
    pulse = focus_pulse.UIAEventPulse()

    def hold_gate():
        while True:
            with send_gate.SEND_GATE:
                time.sleep(0.001)

    def wait_unless_stopped():     # looks at its event, under the GIL, between slices of its wait
        never = threading.Event()
        while True:
            if send_gate.SEND_GATE.acquire_unless(never):
                send_gate.SEND_GATE.release()

    def call_back():
        root = lookups.get_main_window()
        while True:
            lookups.first_match(root, lambda node: sum(range(300)) < 0)

    def fail_lookup():
        while True:
            try:
                lookups.get("NO_SUCH_SELECTOR")
            except KeyError:
                pass

    def start_stop():
        while True:
            pulse.start()
            pulse.stop()

    focus_pulse.uia_event_pulse.start()
    for work in (hold_gate, hold_gate, wait_unless_stopped, write_clipboard, look_up, call_back,
                 fail_lookup, start_stop):
        threading.Thread(target=work, daemon=True).start()
    time.sleep(random.random() * 0.05)
""")


def run_script(script, timeout=60):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(pellix.__file__)))
    return child_process.run([sys.executable, "-c", script], timeout=timeout, env=env)


def test_exit_with_threads_inside_released_calls_is_clean():
    # Enough runs to catch a failure in a few per cent of exits.
    runs = 64
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda _: run_script(BUSY_EXIT), range(runs)))
    failures = [(r.returncode, r.stderr[-400:]) for r in results if r.returncode != 0]
    assert failures == []


def test_exit_handling_registered_after_atexit_refused_once():
    # The first registration, at import, fails; the import raises. A second import registers,
    # so at exit the pulse's hook stops it (its debug line) before finalisation.
    script = textwrap.dedent("""
        import atexit, logging, sys
        logging.basicConfig(level=logging.DEBUG, stream=sys.stdout, format="%(message)s")
        real_register = atexit.register
        def refuse_once(*args, **kwargs):
            atexit.register = real_register
            raise RuntimeError("atexit refused")
        atexit.register = refuse_once
        try:
            import pellix._platform
        except ImportError as e:
            print("first import failed:", e.__cause__)
        from pellix import _sim
        _sim.reset()
        from pellix.infra.uia import focus_pulse
        pulse = focus_pulse.UIAEventPulse(debug=True)
        pulse.start()
        assert _sim.wait_for(pulse.is_active, 5)
        print("started")
    """)
    out = run_script(script)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[:1] == ["first import failed: atexit refused"]
    assert "RemoveAllEventHandlers OK" in lines[lines.index("started"):]


def test_a_thread_blocked_in_the_callers_code_at_exit_ends_quietly():
    # Blocked in a callback or a predicate, or in the finaliser of a caller's object that the
    # library let go (a predicate's or a callback's result, a delivered record the callback
    # decorated, an error's traceback, an argument a library object held). The runs mostly sleep:
    # all of them at once.
    runs = 2
    scenarios = sorted(BLOCKED_IN_CALLERS_CODE) + sorted(DROPPED_WHILE_IN_CALLERS_CODE)
    with ThreadPoolExecutor(max_workers=runs * len(scenarios)) as pool:
        results = {name: pool.map(lambda _, code=blocked_in_callers_code(name): run_script(code), range(runs))
                   for name in scenarios}
        outcome = {name: [(r.returncode, r.stderr) for r in rs] for name, rs in results.items()}
    assert outcome == {name: [(0, "")] * runs for name in scenarios}


def test_scopes_that_run_python_code_are_waited_for_or_never_begun():
    # Each predicate call writes "<", gives the GIL up, and writes ">". Closing the gate waits for
    # every scope that began; none begins after it: no "<" is left without its ">".
    script = textwrap.dedent("""
        import os, random, threading, time
        from pellix import _sim
        _sim.reset()
        def pred():
            os.write(1, b"<")
            time.sleep(0.001)
            os.write(1, b">")
            return False
        def work():
            while True:
                _sim.wait_for(pred, 0)
        for _ in range(4):
            threading.Thread(target=work, daemon=True).start()
        time.sleep(random.random() * 0.05)
    """)
    runs = 16
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda _: run_script(script), range(runs)))
    assert [(r.returncode, r.stderr) for r in results] == [(0, "")] * runs
    assert [r.stdout.count("<") - r.stdout.count(">") for r in results] == [0] * runs


def test_atexit_callbacks_run_by_hand_leave_the_gate_open():
    # The interpreter goes on: threads still give the GIL up and take it back, and the exit
    # handling is registered again for the real exit.
    script = textwrap.dedent("""
        import atexit, threading
        from pellix import _sim
        _sim.reset()
        atexit._run_exitfuncs()
        steps = []
        def work():
            for _ in range(20):
                _sim.wait_for(lambda: False, 0.001)
                steps.append(1)
        t = threading.Thread(target=work, daemon=True)
        t.start()
        t.join(30)
        print(len(steps), atexit._ncallbacks())
    """)
    out = run_script(script)
    assert (out.returncode, out.stderr, out.stdout) == (0, "", "20 1\n")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork()")
def test_a_fork_child_has_fresh_locks_and_gate():
    # At fork another thread holds SEND_GATE and the forking thread holds MEDIA_CLIPBOARD_LOCK: the
    # child takes SEND_GATE, keeps its own level of the other, and passes the gate.
    script = textwrap.dedent("""
        import os, threading
        from pellix import _sim
        _sim.reset()
        from pellix.infra.uia import copytray, send_gate
        held, done = threading.Event(), threading.Event()
        def hold():
            with send_gate.SEND_GATE:
                held.set()
                done.wait()
        threading.Thread(target=hold, daemon=True).start()
        held.wait()
        with copytray.MEDIA_CLIPBOARD_LOCK:
            pid = os.fork()
            if pid == 0:
                ok = (send_gate.SEND_GATE.acquire(timeout=5), copytray.MEDIA_CLIPBOARD_LOCK._is_owned(),
                      _sim.wait_for(lambda: True, 1))
                send_gate.SEND_GATE.release()
                copytray.MEDIA_CLIPBOARD_LOCK.release()
                copytray.MEDIA_CLIPBOARD_LOCK.acquire()
                os._exit(0 if ok == (True, True, True) else 1)
        done.set()
        print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
    """)
    out = run_script(script)
    assert (out.returncode, out.stderr, out.stdout) == (0, "", "0\n")


def test_atexit_callbacks_run_by_hand_leave_listeners_and_the_pulse_working():
    # The loops end only at the real exit: the listener hears what comes after, the module's pulse
    # starts again, and the exit still ends both quietly.
    script = textwrap.dedent("""
        import atexit
        from pellix import _sim
        _sim.reset()
        from pellix.infra.uia import focus_pulse, inbox_watch
        from pellix.infra.uia.driver import WeChatDriver
        chat = _sim.add_chat("工作群", kind="group", members=("张三",))
        _sim.open_popout("工作群")
        chat.deliver_text("张三", "之前")
        heard = []
        listener = inbox_watch.ChatWindowListener("工作群", lambda title, msg: heard.append(msg.text),
                                                  driver=WeChatDriver(), need_nickname=False, poll_sec=0.01)
        listener.start()
        pulse = focus_pulse.uia_event_pulse
        pulse.start()
        assert _sim.wait_for(pulse.is_active, 5)
        atexit._run_exitfuncs()
        chat.deliver_text("张三", "之后")
        pulse.stop()
        pulse.start()
        print(_sim.wait_for(lambda: heard == ["之后"], 5), _sim.wait_for(pulse.is_active, 5))
    """)
    out = run_script(script)
    assert (out.returncode, out.stderr, out.stdout) == (0, "", "True True\n")


def fork_runs(scenario, runs):
    script = fork_script(scenario)
    with ThreadPoolExecutor(max_workers=runs) as pool:
        results = list(pool.map(lambda _: run_script(script), range(runs)))
    # the child's status; the seconds it took are for the bench
    return [(r.returncode, r.stderr, r.stdout.split()[:1]) for r in results]


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork()")
def test_a_fork_child_that_exits_stops_only_what_it_has():
    # The child has none of the parent's threads: its pulse is not running, starts a thread of its
    # own, and the exit ends that one without waiting for the parent's (or joining them).
    outcome = fork_runs("exits", runs=4)
    assert outcome == [(0, "", ["0"])] * 4


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork()")
def test_a_fork_child_uses_the_stand_in_that_other_threads_were_inside():
    # The stand-in's locks and the clipboard that another thread held open are whole in the
    # child. It ends with os._exit, as a child that skips the exit hooks.
    outcome = fork_runs("uses the stand-in", runs=8)
    assert outcome == [(0, "", ["0"])] * 8
