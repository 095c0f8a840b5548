"""Interpreter exits while daemon threads are inside GIL-releasing library calls: how many runs of
each scenario end with status 0 (anything else is an abort, a crash or a hang at exit).

    PYTHONPATH=build/dev/python .venv/bin/python bench/interpreter_exit.py [runs] [jobs]

Each scenario starts its threads and returns after a random 0-50 ms; runs go in parallel.
"""

import collections
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import pellix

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
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              timeout=60).returncode
    except subprocess.TimeoutExpired:
        return "hang"


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else max(1, (os.cpu_count() or 2) - 2)
    print(f"{runs} runs per scenario, {jobs} at a time")
    with ThreadPoolExecutor(jobs) as pool:
        for name, parts in SCENARIOS.items():
            start = time.monotonic()
            codes = collections.Counter(pool.map(run, [script(*parts)] * runs))
            print(f"  {name:42s} status 0: {codes.pop(0, 0):5d}/{runs}"
                  f"  other: {dict(codes) or '-'}  ({time.monotonic() - start:.0f} s)")


if __name__ == "__main__":
    main()
