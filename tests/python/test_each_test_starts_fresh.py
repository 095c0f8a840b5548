"""Whatever a test leaves behind, the next starts from a reading of the client of its own and from
free process locks: scenes of two tests, run by a pytest of their own with the suite's conftest."""

import os
import re
import shutil
import sys
import textwrap

import pytest

import child_process
import pellix


def run_scene(tmp_path, source):
    """{test name: [outcomes]} of the scene's tests (PASSED, FAILED, ERROR at teardown) and the
    run's output."""
    shutil.copy(os.path.join(os.path.dirname(__file__), "conftest.py"), tmp_path / "conftest.py")
    (tmp_path / "test_scene.py").write_text(textwrap.dedent(source), encoding="utf-8")
    package_parent = os.path.dirname(os.path.dirname(pellix.__file__))
    path = [package_parent, str(tmp_path), os.environ.get("PYTHONPATH", "")]   # pytest may live on it
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, path)))
    run = child_process.run([sys.executable, "-m", "pytest", "-q", "-rA", "-p", "no:cacheprovider", "test_scene.py"],
                            timeout=300, env=env, cwd=str(tmp_path))
    outcomes = {}
    for outcome, name in re.findall(r"^(PASSED|FAILED|ERROR) test_scene\.py::(\w+)", run.stdout, re.M):
        outcomes.setdefault(name, []).append(outcome)
    return outcomes, run.stdout + run.stderr


def test_a_failed_test_that_keeps_its_watcher_leaves_the_next_test_a_client_read_from_nothing(tmp_path):
    outcomes, out = run_scene(tmp_path, """
        import logging
        import threading
        from pellix.wechat import Wechat

        KEPT = []   # besides the traceback of the failure

        def watched(sim, caplog):
            chat = sim.add_chat("Ann")
            chat.deliver_text("Ann", "hi")
            chat.deliver_text("Ann", "there")
            w = Wechat()
            got = []
            assert w.get_new_message(lambda chat, msgs: got.extend(m.text for m in msgs), interval_sec=0.1)
            assert sim.wait_for(lambda: len(got) >= 2, 10)
            return w, got

        def test_fails_keeping_its_watcher(sim, caplog):
            w, got = watched(sim, caplog)
            KEPT.append(w)
            assert got == []

        def test_the_same_title_after_it(sim, caplog):
            caplog.set_level(logging.WARNING)
            w, got = watched(sim, caplog)
            watchers = [t for t in threading.enumerate() if t.name == "qy-newmessage"]
            w.shutdown()
            assert got == ["hi", "there"] and caplog.records == [] and len(watchers) == 1
    """)
    assert outcomes == {"test_fails_keeping_its_watcher": ["FAILED"], "test_the_same_title_after_it": ["PASSED"]}, out


@pytest.mark.parametrize("module, lock", [("send_gate", "SEND_GATE"), ("copytray", "MEDIA_CLIPBOARD_LOCK")])
def test_a_test_that_leaves_a_process_lock_held_fails_alone_by_name(tmp_path, module, lock):
    outcomes, out = run_scene(tmp_path, f"""
        from pellix.infra.uia.{module} import {lock} as lock

        def test_leaves_it_held():
            lock.acquire()
            lock.acquire()

        def test_after_it():
            assert not lock.locked()
    """)
    assert outcomes == {"test_leaves_it_held": ["PASSED", "ERROR"], "test_after_it": ["PASSED"]}, out
    assert f"the test left {lock} held by the test's thread" in out
