"""deskkit's guards absorb ordinary errors only: an interruption of the host passes every one."""

import pytest

from pellix.infra.uia import deskkit


def interrupt(_args):
    raise KeyboardInterrupt


@pytest.fixture
def window(sim):
    sim.reset(scene="none")
    w = sim.add_window(title="W", rect=(0, 0, 400, 300))
    w.root.add("ListItemControl", name="item", patterns=("ScrollItem",))
    sim.set_foreground(sim.foreign.window.handle)
    sim.knobs.foreground_policy = "locked"
    return w


CASES = [
    ("children", lambda w: list(deskkit.iter_bfs(w.root.element()))),
    ("bounding_rectangle", lambda w: deskkit.is_alive(w.root.element())),
    ("runtime_id", lambda w: deskkit.runtime_id_hex(w.root.element())),
    ("pattern", lambda w: deskkit.scroll_into_view(w.root.children[0].element())),
    ("native_window_handle", lambda w: deskkit.get_hwnd_from_ctrl(w.root.element())),
    ("window_rect", lambda w: deskkit.window_rect_big_enough(w.handle)),
    ("is_window", lambda w: deskkit.bring_to_front(w.handle)),
    ("show_window", lambda w: deskkit.bring_to_front_force(w.handle)),
    ("is_iconic", lambda w: deskkit.is_iconic(w.handle)),
    ("runtime_id_property", lambda w: deskkit.runtime_id_hex(unreadable_id(w))),
    ("set_focus", lambda w: deskkit.scroll_into_view(w.root.element())),
    ("set_window_pos", lambda w: deskkit.lock_window_width(w.root.element(), 980)),
    ("post_message", lambda w: deskkit.send_escape_to_hwnd(w.handle)),
    ("keybd_event", lambda w: deskkit.bring_to_front(w.handle, gentle=False)),
    ("attach_thread_input", lambda w: deskkit.bring_to_front_force(w.handle, timeout_sec=0.5)),
]


def unreadable_id(w):
    w.root.runtime_id_unreadable = True
    return w.root.element()


@pytest.mark.parametrize("op, call", CASES, ids=[c[0] for c in CASES])
def test_interruption_passes_the_guard(sim, window, op, call):
    sim.fault(op, times=None, when=interrupt)
    with pytest.raises(KeyboardInterrupt):
        call(window)
