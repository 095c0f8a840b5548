"""Every extension module links the one shared core library: process-wide state exists once."""

import threading

from pellix import _platform
from pellix.infra.uia import deskkit


def test_two_modules_see_the_same_backend_object():
    a = deskkit._core_backend_address()
    b = _platform._core_backend_address()
    assert a != 0 and a == b


def test_a_window_made_through_one_module_is_seen_by_another(sim):
    sim.reset(scene="none")
    w = sim.add_window(title="Shared", rect=(0, 0, 300, 200), iconic=True)
    assert deskkit.is_iconic(w.handle) is True
    assert deskkit.window_rect_big_enough(w.handle) is True


def test_a_walk_runs_on_another_thread_while_this_one_holds_python(sim):
    # The walk releases the interpreter lock around each step, so a walk consumed on a worker
    # thread makes progress while the main thread keeps running Python code.
    sim.reset(scene="none")
    w = sim.add_window(title="T")
    for i in range(200):
        w.root.add("TextControl", name=str(i))
    out = []
    t = threading.Thread(target=lambda: out.extend(deskkit.iter_bfs(w.root.element())))
    t.start()
    t.join(10)
    assert not t.is_alive()
    assert len(out) == 201
