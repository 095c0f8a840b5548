"""Every extension module links the one shared core library: process-wide state exists once."""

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
