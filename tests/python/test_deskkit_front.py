"""deskkit: bringing a window to the front, gently and by force, under the foreground policies."""

import pytest

from pellix.infra.uia import deskkit

U64 = (1 << 64) - 1
TOPMOST, NOTOPMOST = U64, U64 - 1           # HWND_TOPMOST (-1), HWND_NOTOPMOST (-2)
KEYUP = 0x0002
ALT_NUDGE = [("keybd_event", (0x12, 0, 0, 0)), ("keybd_event", (0x12, 0, KEYUP, 0))]


def norm(v):
    return v & U64 if isinstance(v, int) and not isinstance(v, bool) else v


def calls(sim, since):
    """The window, input and process calls since the mark, handles as unsigned 64-bit ints."""
    return [(r.op, tuple(norm(a) for a in r.args)) for r in sim.journal(since=since)
            if r.iface in ("windows", "input", "process")]


def sleeps(sim, since):
    return [r.args[0] for r in sim.journal(op="sleep", since=since)]


@pytest.fixture
def desk(sim):
    sim.reset(scene="none")
    return sim


@pytest.fixture
def win(desk):
    """A window of its own thread that is not the foreground window (the foreign editor is)."""
    w = desk.add_window(title="Target", rect=(0, 0, 600, 400), pid=4242, tid=7001)
    desk.set_foreground(desk.foreign.window.handle)
    return w


def test_module_constants():
    assert (deskkit.SW_RESTORE, deskkit.SW_SHOW) == (9, 5)
    assert (deskkit.HWND_TOPMOST, deskkit.HWND_NOTOPMOST) == (-1, -2)
    assert (deskkit.SWP_NOSIZE, deskkit.SWP_NOMOVE, deskkit.SWP_SHOWWINDOW) == (1, 2, 0x40)


def test_options_are_keyword_only(desk, win):
    with pytest.raises(TypeError):
        deskkit.bring_to_front(win.handle, True)
    with pytest.raises(TypeError):
        deskkit.bring_to_front_force(win.handle, 1.0)


# ---------------------------------------------------------------- bring_to_front

def gentle_start(h):
    return [("is_window", (h,)), ("is_iconic", (h,))]


@pytest.mark.parametrize(
    "policy, gentle, tail, result",
    [
        ("open", True, lambda h: [("set_foreground_window", (h,)), ("foreground_window", ())], True),
        ("alt", True, lambda h: [("set_foreground_window", (h,)), ("foreground_window", ())]
         + ALT_NUDGE + [("set_foreground_window", (h,)), ("foreground_window", ())], True),
        ("locked", True, lambda h: [("set_foreground_window", (h,)), ("foreground_window", ())]
         + ALT_NUDGE + [("set_foreground_window", (h,)), ("foreground_window", ())], False),
        ("attach", True, lambda h: [("set_foreground_window", (h,)), ("foreground_window", ())]
         + ALT_NUDGE + [("set_foreground_window", (h,)), ("foreground_window", ())], False),
        # without the gentle try, the Alt press and release come before the only attempt
        ("alt", False, lambda h: [("foreground_window", ())] + ALT_NUDGE
         + [("set_foreground_window", (h,)), ("foreground_window", ())], True),
        ("open", False, lambda h: [("foreground_window", ())] + ALT_NUDGE
         + [("set_foreground_window", (h,)), ("foreground_window", ())], True),
    ],
)
def test_bring_to_front_call_sequence(desk, win, policy, gentle, tail, result):
    desk.knobs.foreground_policy = policy
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(win.handle, gentle=gentle) is result
    assert calls(desk, mark) == gentle_start(win.handle) + tail(win.handle)
    assert (desk.foreground() == win.handle) is result
    assert sleeps(desk, mark) == []


def test_bring_to_front_of_the_foreground_window_needs_no_nudge(desk, win):
    desk.set_foreground(win.handle)
    desk.knobs.foreground_policy = "locked"
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(win.handle) is True
    assert [op for op, _ in calls(desk, mark)] == ["is_window", "is_iconic",
                                                   "set_foreground_window", "foreground_window"]


def test_bring_to_front_restores_a_minimised_window_first(desk, win):
    win.iconic = True
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(win.handle) is True
    assert calls(desk, mark)[:4] == [("is_window", (win.handle,)), ("is_iconic", (win.handle,)),
                                     ("show_window", (win.handle, 9)),
                                     ("set_foreground_window", (win.handle,))]
    assert win.iconic is False


@pytest.mark.parametrize("handle", [0, None])
def test_bring_to_front_of_no_window_makes_no_call(desk, handle):
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(handle) is False
    assert deskkit.bring_to_front_force(handle) is False
    assert desk.journal.count(since=mark) == 0


def test_destroyed_window(desk, win):
    win.close()
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(win.handle) is False
    assert calls(desk, mark) == [("is_window", (win.handle,))]
    desk.clock.use_virtual()
    assert deskkit.bring_to_front_force(win.handle, timeout_sec=0.1) is False


@pytest.mark.parametrize(
    "op, nth, result, expected_ops",
    [
        # steps 1 and 2: the operation gives up
        ("is_window", 1, False, ["is_window"]),
        ("show_window", 1, False, ["is_window", "is_iconic", "show_window"]),
        # the gentle attempt and the first look are ignored: the nudge follows, and the window in
        # front is looked at once more: restored
        ("set_foreground_window", 1, True,
         ["is_window", "is_iconic", "show_window", "set_foreground_window", "foreground_window",
          "keybd_event", "keybd_event", "set_foreground_window", "foreground_window", "is_iconic"]),
        ("foreground_window", 1, True,
         ["is_window", "is_iconic", "show_window", "set_foreground_window", "foreground_window",
          "keybd_event", "keybd_event", "set_foreground_window", "foreground_window", "is_iconic"]),
        # an error in the nudge skips the rest of it
        ("keybd_event", 1, False,
         ["is_window", "is_iconic", "show_window", "set_foreground_window", "foreground_window",
          "keybd_event", "foreground_window"]),
        ("foreground_window", 2, False,
         ["is_window", "is_iconic", "show_window", "set_foreground_window", "foreground_window",
          "keybd_event", "keybd_event", "set_foreground_window", "foreground_window"]),
    ],
)
def test_bring_to_front_failures(desk, win, op, nth, result, expected_ops):
    win.iconic = True
    desk.knobs.foreground_policy = "alt"
    desk.fault(op, nth=nth, error="platform")
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(win.handle) is result
    assert [o for o, _ in calls(desk, mark)] == expected_ops


# The gentle form judges the window restored as well as in front: a restore that does not show (it
# is queued for the window's thread, and that thread is busy) leaves no window to act on. It is
# looked for a short while, then false.
@pytest.mark.parametrize("restore_shows", [True, False])
def test_bring_to_front_judges_a_minimised_window_restored_and_in_front(desk, win, restore_shows):
    desk.clock.use_virtual()
    win.iconic = True
    if not restore_shows:
        desk.fault("show_window", result=False)     # the request went, the window did not act on it
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(win.handle) is restore_shows
    assert desk.foreground() == win.handle
    assert win.iconic is not restore_shows
    if not restore_shows:
        assert sum(sleeps(desk, mark)) == pytest.approx(0.3, abs=0.02)


def test_bring_to_front_never_makes_more_than_nine_calls(desk, win):
    win.iconic = True
    desk.knobs.foreground_policy = "locked"
    mark = desk.journal.mark()
    assert deskkit.bring_to_front(win.handle) is False
    assert len(calls(desk, mark)) == 9


# ---------------------------------------------------------------- bring_to_front_force

def force_start(h):
    flags = 0x0043
    return [("show_window", (h, 9)), ("show_window", (h, 5)),
            ("set_window_pos", (h, TOPMOST, 0, 0, 0, 0, flags)),
            ("set_window_pos", (h, NOTOPMOST, 0, 0, 0, 0, flags))]


def one_pass(sim, h):
    fg = sim.foreign.window.handle
    own = None  # the thread id the sim reports for the calling thread; checked separately
    return [("foreground_window", ()), ("foreground_window", ()),
            ("window_thread_process_id", (fg,)), ("current_thread_id", ()),
            ("attach_thread_input", (own, 8001, True)), ("set_foreground_window", (h,)),
            ("bring_window_to_top", (h,)), ("set_active_window", (h,)),
            ("attach_thread_input", (own, 8001, False)), ("foreground_window", ())]


def with_own_thread(expected, got):
    """Fills the calling thread's id, as the journal shows it, into the expected attach calls."""
    own = next((res for op, res in got if op == "current_thread_id"), None)
    return [(op, tuple(own if a is None else a for a in args)) for op, args in expected]


def results(sim, since, op):
    return [(r.op, r.result) for r in sim.journal(op=op, since=since)]


@pytest.mark.parametrize("policy", ["open", "attach"])
def test_force_attaches_once_and_succeeds_in_the_first_pass(desk, win, policy):
    desk.knobs.foreground_policy = policy
    mark = desk.journal.mark()
    assert deskkit.bring_to_front_force(win.handle) is True
    got = calls(desk, mark)
    expected = force_start(win.handle) + one_pass(desk, win.handle)
    assert got == with_own_thread(expected, results(desk, mark, "current_thread_id"))
    assert sleeps(desk, mark) == []
    assert desk.foreground() == win.handle
    assert win.topmost is False


def test_force_of_a_window_in_front_after_the_toggle_returns_at_once(desk, win):
    desk.set_foreground(win.handle)
    desk.knobs.foreground_policy = "locked"
    mark = desk.journal.mark()
    assert deskkit.bring_to_front_force(win.handle) is True
    assert calls(desk, mark) == force_start(win.handle) + [("foreground_window", ())]
    assert sleeps(desk, mark) == []


@pytest.mark.parametrize("timeout, in_front", [(0, False), (-1, False), (0, True), ("0", True)])
def test_force_with_no_time_left_only_looks(desk, win, timeout, in_front):
    desk.knobs.foreground_policy = "open"
    if in_front:
        desk.set_foreground(win.handle)
    mark = desk.journal.mark()
    assert deskkit.bring_to_front_force(win.handle, timeout_sec=timeout) is in_front
    assert calls(desk, mark) == force_start(win.handle) + [("foreground_window", ())]


def expected_passes(start, timeout):
    # the same double arithmetic as the virtual clock: one pass per 30 ms sleep until the deadline
    deadline, t, n = start + timeout, start, 0
    while t < deadline:
        n += 1
        t += 0.03
    return n


@pytest.mark.parametrize("timeout", [0.1, 0.5, "0.25", 1.2, None])
def test_force_that_never_succeeds_polls_every_30ms_until_the_deadline(desk, win, timeout):
    desk.knobs.foreground_policy = "locked"
    desk.clock.use_virtual()
    start = desk.clock.now()
    mark = desk.journal.mark()
    if timeout is None:
        assert deskkit.bring_to_front_force(win.handle) is False
        timeout = 1.2
    else:
        assert deskkit.bring_to_front_force(win.handle, timeout_sec=timeout) is False
    passes = expected_passes(start, float(timeout))
    attaches = [args for op, args in calls(desk, mark) if op == "attach_thread_input"]
    assert [a[2] for a in attaches] == [True, False] * passes
    assert sleeps(desk, mark) == [0.03] * passes
    elapsed = desk.clock.now() - start
    assert float(timeout) <= elapsed < float(timeout) + 0.03 + 1e-6


def test_force_restores_a_minimised_window(desk, win):
    win.iconic = True
    assert deskkit.bring_to_front_force(win.handle) is True
    assert win.iconic is False
    assert desk.foreground() == win.handle


def test_force_with_a_timeout_that_is_no_number_restores_and_reports_false(desk, win):
    desk.set_foreground(win.handle)
    mark = desk.journal.mark()
    assert deskkit.bring_to_front_force(win.handle, timeout_sec="soon") is False
    assert calls(desk, mark) == force_start(win.handle)


@pytest.mark.parametrize(
    "op, nth, detached, result",
    [
        ("attach_thread_input", 1, True, False),     # attaching fails: still detached, then false
        ("set_foreground_window", 1, True, False),   # a call while attached fails: detached, false
        ("bring_window_to_top", 1, True, False),
        ("attach_thread_input", 2, True, True),      # a failed detachment is ignored
        ("show_window", 1, False, False),
        ("set_window_pos", 2, False, False),
        ("foreground_window", 1, False, False),
        ("window_thread_process_id", 1, False, False),
    ],
)
def test_force_failures(desk, win, op, nth, detached, result):
    desk.knobs.foreground_policy = "open"
    desk.fault(op, nth=nth, error="platform")
    mark = desk.journal.mark()
    assert deskkit.bring_to_front_force(win.handle) is result
    attaches = [args[2] for o, args in calls(desk, mark) if o == "attach_thread_input"]
    if detached:
        assert attaches == [True, False]
    else:
        assert attaches == []
    assert sleeps(desk, mark) == []
