"""Interpreter exits while daemon threads are inside GIL-releasing library calls: how many runs of
each scenario end with status 0 and an empty stderr (anything else is an abort, a crash, a hang or
a report at exit).

    PYTHONPATH=build/dev/python .venv/bin/python bench/interpreter_exit.py [runs] [jobs] [blocked_runs]

Each scenario starts its threads and returns after a random 0-50 ms; runs go in parallel.
Then the scenarios of a thread blocked inside the caller's Python code that the library called
(a wait's predicate, a walk's callback, a listener's callback), or inside the finaliser of a
caller's object whose last reference the library dropped (a walk's or a wait's predicate result,
a listener callback's result, a delivered record the callback decorated or attached a
weakref.finalize to, a local of a callback whose error the listener logged, an argument that a
library object held; tests/python/exit_scene.py), beyond the exit's drain limit, taking the GIL
back while a slowed teardown runs: `blocked_runs` each (default 200), four times `jobs` at a
time, since they mostly sleep (6.5 to 9 s a run). Last, `runs` fork children of a process whose
threads are busy in the library (a listener inside its callback, the pulse, clipboard writes,
lookups): one that exits, one that uses the stand-in (POSIX only).
"""

import collections
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import pellix

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from exit_scene import (BLOCKED_IN_CALLERS_CODE, DROPPED_WHILE_IN_CALLERS_CODE,  # noqa: E402
                        FORK_CHILDREN, blocked_in_callers_code, fork_script)

STAND_IN = "from pellix import _sim\n_sim.reset()\n"
PULSE = "from pellix.infra.uia import focus_pulse\nfocus_pulse.uia_event_pulse.start()\n"

# What each of three daemon threads does, over and over.
LOOPS = {
    "gate": ("from pellix.infra.uia import send_gate",
             "with send_gate.SEND_GATE:\n            time.sleep(0.001)"),
    "clipboard": ("from pellix.infra.uia import copytray, typepost",
                  "typepost.set_clipboard_text('x'); copytray.clear_clipboard_silent()"),
    "resolver": ("from pellix.infra.uia.selectors import resolver\nr = resolver.SelectorResolver()",
                 "r.clear_cache(); r.get_session_list()"),
    "callback": ("from pellix.infra.uia.selectors import resolver\nr = resolver.SelectorResolver()\n"
                 "root = r.get_main_window()",
                 "r.first_match(root, lambda node: sum(range(300)) < 0)"),
    "pulse": ("from pellix.infra.uia import focus_pulse\np = focus_pulse.UIAEventPulse()",
              "p.start(); p.stop(); focus_pulse.uia_event_pulse.start(); "
              "focus_pulse.uia_event_pulse.stop()"),
}

SCENARIOS = {
    "pulse + SEND_GATE holders": ("", PULSE, "gate"),
    "main window + SEND_GATE holders": (STAND_IN, "", "gate"),
    "main window + pulse + SEND_GATE holders": (STAND_IN, PULSE, "gate"),
    "clipboard writers": (STAND_IN, "", "clipboard"),
    "resolver lookups": (STAND_IN, "", "resolver"),
    "walks calling Python back": (STAND_IN, "", "callback"),
    "pulse start/stop loops": (STAND_IN, "", "pulse"),
}


def script(stand_in, pulse, loop):
    setup, body = LOOPS[loop]
    return (f"import random, threading, time\n{stand_in}{pulse}{setup}\n"
            f"def work():\n    while True:\n        {body}\n"
            "for _ in range(3):\n    threading.Thread(target=work, daemon=True).start()\n"
            "time.sleep(random.random() * 0.05)\n")


def run(code):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(pellix.__file__)))
    try:
        done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "hang"
    return "0, with stderr" if done.returncode == 0 and done.stderr else done.returncode


def run_fork(code):
    """(the child's status, or what else went wrong; the seconds from the fork to its end)"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(pellix.__file__)))
    try:
        done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                              timeout=60)
    except subprocess.TimeoutExpired:
        return "hang", None
    out = done.stdout.split()
    if done.returncode != 0 or done.stderr or len(out) != 2:
        return f"parent {done.returncode}" + (", with stderr" if done.stderr else ""), None
    return (0 if out[0] == "0" else f"child {out[0]}"), float(out[1])


def report_forks(pool, name, code, runs):
    start = time.monotonic()
    results = list(pool.map(run_fork, [code] * runs))
    codes = collections.Counter(status for status, _ in results)
    seconds = sorted(s for _, s in results if s is not None)
    slowest = f"{seconds[len(seconds) // 2]:.2f} s / {seconds[-1]:.2f} s" if seconds else "-"
    print(f"  {name:52s} status 0: {codes.pop(0, 0):5d}/{runs}  other: {dict(codes) or '-'}"
          f"  fork to child's end, median / slowest: {slowest}  ({time.monotonic() - start:.0f} s)")


def report(pool, name, code, runs):
    start = time.monotonic()
    codes = collections.Counter(pool.map(run, [code] * runs))
    print(f"  {name:52s} status 0: {codes.pop(0, 0):5d}/{runs}"
          f"  other: {dict(codes) or '-'}  ({time.monotonic() - start:.0f} s)")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else max(1, (os.cpu_count() or 2) - 2)
    blocked_runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    print(f"{runs} runs per scenario, {jobs} at a time")
    with ThreadPoolExecutor(jobs) as pool:
        for name, parts in SCENARIOS.items():
            report(pool, name, script(*parts), runs)
    print(f"{blocked_runs} runs per scenario, {4 * jobs} at a time")
    with ThreadPoolExecutor(4 * jobs) as pool:
        for name in BLOCKED_IN_CALLERS_CODE:
            report(pool, name + " blocked at exit", blocked_in_callers_code(name), blocked_runs)
        for name in DROPPED_WHILE_IN_CALLERS_CODE:
            report(pool, name + " finalised at exit", blocked_in_callers_code(name), blocked_runs)
    if hasattr(os, "fork"):
        print(f"{runs} runs per scenario, {jobs} at a time")
        with ThreadPoolExecutor(jobs) as pool:
            for name in FORK_CHILDREN:
                report_forks(pool, "fork child that " + name, fork_script(name), runs)


if __name__ == "__main__":
    main()
