"""ChatPopoutKit's frame and its virtual clicks: posted right clicks and bounded sent left clicks in
client coordinates, never the real cursor."""

import logging
import threading

import pytest

from pellix.infra.uia import deskkit, popout_kit
from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from popout_scene import (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP,
                          cursor_untouched, log_lines, lparam, sent)

WINDOW = (100, 50, 600, 450)


@pytest.fixture
def win(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    return sim.add_window(title="Target", rect=WINDOW)


@pytest.mark.parametrize(
    "args,kwargs,title,timeout",
    [
        ((None,), {}, "", 1.5),
        (("",), {}, "", 1.5),
        ((" \u3000张三 \n",), {}, "张三", 1.5),
        ((42,), {"timeout_sec": "slow"}, "", "slow"),   # not a text: empty; the timeout is kept as given
    ],
)
def test_construction_keeps_a_stripped_title_and_the_timeout_as_given(args, kwargs, title, timeout):
    kit = Kit(*args, **kwargs)
    assert (kit.title, kit.timeout_sec, kit._win) == (title, timeout, None)


def test_the_timeout_is_keyword_only_and_the_module_carries_its_shared_parts():
    with pytest.raises(TypeError):
        Kit("张三", 3.0)
    assert Kit.FILE_PENDING_MARKERS == ("对方上传中", "上传中", "发送中", "接收中")
    assert popout_kit.logger is logging.getLogger("pellix.infra.uia.popout_kit")
    assert popout_kit.iter_bfs is deskkit.iter_bfs


@pytest.mark.parametrize(
    "screen,client",
    [
        ((105, 57), (5, 7)),
        ((99, 48), (-1, -2)),          # left of and above the window: 16-bit two's complement
        ((599, 449), (499, 399)),
    ],
)
def test_right_click_posts_down_and_up_at_the_client_point(sim, win, screen, client):
    # WindowFromPoint answers with the target even for points outside it, as for a captured window
    sim.fault("window_from_point", times=None, result=win.handle)
    t0 = sim.clock.now()
    mark = sim.journal.mark()
    assert Kit._right_click_at(*screen) is True
    assert sim.clock.now() - t0 == pytest.approx(0.02)
    sim.clock.advance(0.01)           # posted: handled after the client's latency
    lp = lparam(*client)
    assert win.messages() == [(WM_RBUTTONDOWN, 2, lp), (WM_RBUTTONUP, 0, lp)]
    assert 0 <= lp < 2 ** 32
    assert cursor_untouched(sim, mark)


def test_right_click_without_a_window_posts_nothing_and_names_the_point(sim, win, caplog):
    caplog.set_level(logging.DEBUG)
    assert Kit._right_click_at(1800, 1000) is False
    assert sim.journal.count(op="post_message") == 0
    assert log_lines(caplog) == [("WARNING", "右键失败: WindowFromPoint 返回空句柄, point=(%s,%s)", (1800, 1000))]


def test_right_click_is_made_only_when_its_posts_went(sim, win, caplog):
    sim.fault("post_message", result=False)                 # the button-down is refused
    assert Kit._right_click_at(150, 60) is False
    assert [r.result for r in sim.journal(op="post_message")] == [False, True]
    assert [t for _, t, _ in log_lines(caplog)] == ["右键失败: 点 (%s,%s) 投递到窗口 0x%X 没成功（按下=%s，抬起=%s）"]


@pytest.mark.parametrize("x,y,fault", [(150, 60, "post_message"), (150.5, 60, None)])
def test_right_click_turns_an_error_into_false_with_its_warning(sim, win, caplog, x, y, fault):
    if fault:
        sim.fault(fault, error="platform")
    assert Kit._right_click_at(x, y) is False
    (level, template, args), = log_lines(caplog)
    assert (level, template) == ("WARNING", "右键失败(PostMessageW): %s")


@pytest.mark.parametrize("hwnd", [0, None])
def test_left_click_without_a_window_sends_nothing_and_logs_nothing(sim, win, caplog, hwnd):
    assert Kit._left_click_at_virtual(hwnd, 150, 60) is False
    assert sent(sim) == [] and log_lines(caplog) == []


@pytest.mark.parametrize(
    "screen,kwargs,messages,elapsed",
    [
        ((150, 60), {}, [(WM_MOUSEMOVE, 0), (WM_LBUTTONDOWN, 1), (WM_LBUTTONUP, 0)], 0.03),
        ((150, 60), {"pre_move": False}, [(WM_LBUTTONDOWN, 1), (WM_LBUTTONUP, 0)], 0.02),
        ((150, 60), {"pre_move": False, "down_up_gap": -1}, [(WM_LBUTTONDOWN, 1), (WM_LBUTTONUP, 0)], 0.0),
        ((100.7, 200.2), {"pre_move": False}, [(WM_LBUTTONDOWN, 1), (WM_LBUTTONUP, 0)], 0.02),
    ],
)
def test_left_click_sends_bounded_messages_at_the_client_point(sim, win, screen, kwargs, messages, elapsed):
    t0 = sim.clock.now()
    assert Kit._left_click_at_virtual(win.handle, *screen, **kwargs) is True
    lp = lparam(int(screen[0]) - WINDOW[0], int(screen[1]) - WINDOW[1])
    assert win.messages() == [(msg, wp, lp) for msg, wp in messages]
    assert [(h, flags, timeout) for h, _, _, _, flags, timeout in sent(sim)] == [(win.handle, 2, 2000)] * len(messages)
    assert sim.clock.now() - t0 == pytest.approx(elapsed)


def test_left_click_on_a_hung_window_fails_within_the_bound(sim, win, caplog):
    win.knobs.hung = True
    t0 = sim.clock.now()
    assert Kit._left_click_at_virtual(win.handle, 150, 60) is False
    assert sim.clock.now() - t0 == pytest.approx(2.0)          # the first message, then no more
    assert len(sent(sim)) == 1
    (level, template, _), = log_lines(caplog)
    assert (level, template) == ("WARNING", "_left_click_at_virtual 失败: %s")


@pytest.mark.parametrize("gap, error", [(float("nan"), ValueError), (None, TypeError)])
def test_left_click_refuses_a_gap_that_is_no_finite_number_before_pressing_anything(sim, win, caplog, gap, error):
    assert Kit._left_click_at_virtual(win.handle, 150, 60, down_up_gap=gap) is False
    assert sent(sim) == [] and win.messages() == []           # no button left pressed in the client
    (_, template, (raised,)), = log_lines(caplog)
    assert template == "_left_click_at_virtual 失败: %s" and isinstance(raised, error)


def test_a_probe_lets_other_threads_run(sim):
    """The menu probe's platform calls run without the GIL: another thread opens the menu while a
    point lookup of the probe is under way, and the probe comes back with its entry."""
    sim.reset(scene="none")            # real clock: the probe polls until the menu shows
    mark = sim.journal.mark()
    slow = sim.fault("element_from_point", times=None, delay=0.02)    # counts each lookup as it begins
    found = []
    worker = threading.Thread(target=lambda: found.extend(Kit._get_menu_items_near_point(500, 400, timeout_sec=30)))
    worker.start()

    def lookup_under_way():
        # begun before the journal is read and not recorded yet: a thread that kept the GIL through
        # its lookups would have finished and recorded any of them before this code could run
        begun = slow.hits
        return begun > sim.journal.count(op="element_from_point", since=mark)

    assert sim.wait_for(lookup_under_way, 30)
    menu = sim.add_window(rect=(450, 350, 650, 550), element_class="mmui::XMenu")
    menu.root.add("MenuItemControl", name="复制")
    worker.join()
    assert [e.Name for e in found] == ["复制"]
