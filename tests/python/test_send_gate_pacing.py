"""Send pacing: wait_send_interval waits settings.send_interval after the last mark_send_done."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

import child_process
from pellix import config
from pellix.infra.uia import send_gate as sg


@pytest.fixture
def paced(sim, monkeypatch):
    sim.clock.use_virtual()

    def set_interval(value):
        monkeypatch.setattr(config.settings, "send_interval", value, raising=False)

    return sim, set_interval


def slept(sim, fn):
    t0 = sim.clock.now()
    fn()
    return sim.clock.now() - t0


@pytest.mark.parametrize(
    "interval,since_last,expected",
    [
        (2.0, 0.5, 1.5),
        (30.0, 0.0, 30.0),
        (2.0, 3.0, 0.0),
        ("1.5", 0.0, 1.5),
        ("1.5", 1.0, 0.5),
        (1, 0.25, 0.75),
        (-1, 0.0, 0.0),
        (0, 0.0, 0.0),
        (0.0, 0.0, 0.0),
        ("", 0.0, 0.0),
        (None, 0.0, 0.0),
    ],
)
def test_waits_the_rest_of_the_interval(paced, interval, since_last, expected):
    sim, set_interval = paced
    set_interval(interval)
    sg.mark_send_done()
    sim.clock.advance(since_last)
    assert slept(sim, sg.wait_send_interval) == pytest.approx(expected)


def test_absent_setting_switches_pacing_off(paced, monkeypatch):
    sim, _ = paced
    monkeypatch.delattr(config.settings, "send_interval", raising=False)
    sg.mark_send_done()
    assert slept(sim, sg.wait_send_interval) == 0.0


def test_setting_is_read_at_every_call(paced):
    sim, set_interval = paced
    set_interval(1.0)
    sg.mark_send_done()
    assert slept(sim, sg.wait_send_interval) == pytest.approx(1.0)
    set_interval("3")
    sg.mark_send_done()
    assert slept(sim, sg.wait_send_interval) == pytest.approx(3.0)


def test_every_attempt_restarts_the_interval(paced):
    sim, set_interval = paced
    set_interval(2.0)
    sg.mark_send_done()
    sim.clock.advance(1.9)
    sg.mark_send_done()                  # a later (failed) attempt counts too
    assert slept(sim, sg.wait_send_interval) == pytest.approx(2.0)


@pytest.mark.parametrize("value,error", [("abc", ValueError), ([1], TypeError),
                                         (float("inf"), OverflowError)])
def test_conversion_errors_reach_the_caller(paced, value, error):
    sim, set_interval = paced
    set_interval(value)
    sg.mark_send_done()
    t0 = sim.clock.now()
    with pytest.raises(error):
        sg.wait_send_interval()
    assert sim.clock.now() == t0


@pytest.mark.parametrize("missing", ["module", "settings object"])
def test_missing_settings_raise_import_error(paced, monkeypatch, missing):
    if missing == "module":
        monkeypatch.setitem(sys.modules, "pellix.config", None)
    else:
        monkeypatch.delattr(config, "settings")
    with pytest.raises(ImportError):
        sg.wait_send_interval()


def test_first_send_after_loading_never_waits():
    # A fresh process: no send has finished yet, whatever the clock reads.
    code = textwrap.dedent("""
        from pellix import _sim, config
        _sim.reset()
        _sim.clock.use_virtual()
        config.settings.send_interval = 5
        from pellix.infra.uia import send_gate
        t0 = _sim.clock.now()
        send_gate.wait_send_interval()
        print(_sim.clock.now() - t0)
    """)
    out = child_process.run([sys.executable, "-c", code], timeout=60)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout.strip()) == 0.0


def test_ctrl_c_interrupts_a_long_wait():
    # As the host's time.sleep: SIGINT during a 60 s interval raises KeyboardInterrupt at once.
    # Windows sends no SIGINT to another process (and a console Ctrl+C would reach the test run
    # too): there the child raises it in itself while it waits.
    inside = sys.platform == "win32"
    code = textwrap.dedent(f"""
        import signal, threading
        from pellix import _sim, config
        _sim.reset(scene="none")
        config.settings.send_interval = 60
        from pellix.infra.uia import send_gate
        send_gate.mark_send_done()
        print("waiting", flush=True)
        if {inside}:
            threading.Timer(0.2, signal.raise_signal, (signal.SIGINT,)).start()
        try:
            send_gate.wait_send_interval()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)
    proc = child_process.popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "waiting"
        if not inside:
            time.sleep(0.2)
            proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
    finally:
        proc.kill()
        proc.wait()
    assert out.strip() == "interrupted", err
