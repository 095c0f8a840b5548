"""Interpreter exit while library threads are inside calls that give up the GIL: every run ends
with status 0, and the exit handling is registered for good only once atexit accepted it."""

import os
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import child_process
import pellix

# Daemon threads busy in GIL-releasing calls of every kind (a lock wait, clipboard writes, lookups,
# a lookup that raises through the released region, a walk that calls Python back, pulse starts
# and stops) while the script returns at a random moment. A thread that takes the GIL back as the interpreter finalises
# aborts the process ("terminate called without an active exception") or crashes it.
BUSY_EXIT = textwrap.dedent("""
    import random, threading, time
    from pellix import _sim
    _sim.reset()
    _sim.clock.speed = 10          # the pulse threads notice a stop sooner: cheaper exits
    from pellix.infra.uia import copytray, focus_pulse, send_gate, typepost
    from pellix.infra.uia.selectors import resolver

    lookups = resolver.SelectorResolver()
    pulse = focus_pulse.UIAEventPulse()

    def hold_gate():
        while True:
            with send_gate.SEND_GATE:
                time.sleep(0.001)

    def write_clipboard():
        while True:
            typepost.set_clipboard_text("x")
            copytray.clear_clipboard_silent()

    def look_up():
        while True:
            lookups.clear_cache()
            lookups.get_session_list()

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
    for work in (hold_gate, hold_gate, write_clipboard, look_up, call_back, fail_lookup,
                 start_stop):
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
