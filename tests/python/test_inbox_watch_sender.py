"""Sender resolution of a listener: one avatar probe at a time under its nickname lock (2 s at
most), the window brought forward, an off-screen item scrolled into view, every failure an
undetermined verdict."""

import logging
import time

import pytest

from listener_scene import LOGGER, log_lines, make_listener, open_chat


@pytest.fixture
def scene(sim):
    chat, window = open_chat(sim)
    listener = make_listener()
    listener._win = window.root.element()
    return chat, window, listener


def test_verdicts_for_another_persons_message_and_an_own_one(sim, scene):
    chat, window, listener = scene
    theirs = chat.deliver_text("张三", "你好")
    chat.user_sends("我说的")
    assert sim.wait_for(lambda: any(i.own for i in chat.items()), 3)
    own = [i for i in chat.items() if i.own][0]
    assert listener._get_nickname(theirs.element()) == (False, "张三")
    assert listener._get_nickname(own.element()) == (True, None)
    assert not listener._nick_lock.locked()


def test_a_held_nickname_lock_gives_up_after_two_seconds(sim, scene, caplog):
    chat, window, listener = scene
    item = chat.deliver_text("张三", "你好")
    assert listener._nick_lock.acquire()
    try:
        t0 = time.monotonic()
        assert listener._get_nickname(None) == (None, None)   # no item: no wait
        assert time.monotonic() - t0 < 1.5
        t0 = time.monotonic()
        assert listener._get_nickname(item.element()) == (None, None)
        assert 1.9 <= time.monotonic() - t0 < 10   # gives up after its 2 s (generous on a busy machine)
    finally:
        listener._nick_lock.release()
    assert log_lines(caplog) == [] and sim.journal(op="post_message") == []


class Prober:
    def __init__(self, result):
        self.result, self.calls = result, []

    def resolve_by_click(self, win, item, *, close_after, chat_title):
        self.calls.append((close_after, chat_title))
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


@pytest.mark.parametrize("result, verdict, logged", [
    ([False, "李四"], (False, "李四"), None),
    ((None, None), (None, None), None),
    ((False, "a", "b"), (None, None), "too many values to unpack (expected 2)"),
    ((False,), (None, None), "not enough values to unpack (expected 2, got 1)"),
    (ValueError("probe"), (None, None), "probe"),
])
def test_probe_results_are_taken_as_exactly_two_values(sim, scene, caplog, result, verdict, logged):
    chat, window, listener = scene
    listener._resolver = prober = Prober(result)
    item = chat.deliver_text("张三", "你好")
    assert listener._get_nickname(item.element()) == verdict
    assert prober.calls == [(True, "工作群")]
    errors = log_lines(caplog, logging.ERROR)
    assert [(l[1], str(l[2][1])) for l in errors] == ([("[%s] 获取昵称失败: %s", logged)] if logged else [])
    assert all(r.exc_info[0] is ValueError for r in caplog.records if r.levelno >= logging.ERROR)
    assert not listener._nick_lock.locked()


def test_an_offscreen_item_is_scrolled_into_view_before_the_probe(sim, scene):
    chat, window, listener = scene
    old = chat.deliver_text("张三", "很早的消息")
    for i in range(40):
        chat.deliver_text("李四", "m%d" % i)
    listener._resolver = Prober((False, "张三"))
    mark = sim.journal.mark()
    listener._get_nickname(old.element())
    assert sim.journal(op="scroll_into_view", since=mark)
    mark = sim.journal.mark()
    listener._get_nickname(chat.items()[-1].element())
    assert not sim.journal(op="scroll_into_view", since=mark)


WM_RBUTTONDOWN = 0x0204


def arrives_at_right_clicks(sim, chat, times):
    """A message from 王五 arrives at each of the first `times` posted right clicks, before the
    client handles it: the list, kept at its bottom, moves up one item under the click."""
    fired = []

    def when(args):
        if args[1] == WM_RBUTTONDOWN and len(fired) < times:
            fired.append(chat.deliver_text("王五", "刚到的%d" % len(fired)))
        return False

    sim.fault("post_message", times=None, when=when)
    return fired


# The probed item, the item below it, and the verdict the probed item must get.
@pytest.mark.parametrize("probed, below, verdict", [
    ("own", "theirs", (True, None)),
    ("theirs", "own", (False, "张三")),
])
def test_a_message_arriving_at_the_probes_click_never_gives_the_next_items_verdict(sim, scene, probed, below, verdict):
    chat, window, listener = scene
    items = {}
    for kind in (probed, below):
        if kind == "own":
            chat.user_sends("我说的")
            assert sim.wait_for(lambda: any(i.own for i in chat.items()), 3)
            items[kind] = [i for i in chat.items() if i.own][-1]
        else:   # its name shown only on the avatar's focus: a click is needed
            items[kind] = chat.deliver_text("张三", "你好", avatar="focus")
    fired = arrives_at_right_clicks(sim, chat, times=1)
    assert listener._get_nickname(items[probed].element()) == verdict
    assert fired and sim.menus() == [] and not listener._nick_lock.locked()


def test_a_probe_whose_item_moves_at_every_click_gives_no_verdict(sim, scene, caplog):
    chat, window, listener = scene
    chat.user_sends("我说的")
    assert sim.wait_for(lambda: any(i.own for i in chat.items()), 3)
    own = [i for i in chat.items() if i.own][-1]
    chat.deliver_text("张三", "你好", avatar="focus")
    fired = arrives_at_right_clicks(sim, chat, times=10)
    assert listener._get_nickname(own.element()) == (None, None)
    assert len(fired) == 3 and sim.menus() == []


def test_with_another_program_kept_in_front_a_peers_message_gets_no_verdict(sim, scene):
    """The listener cannot bring its pop-out forward: its probe does not run, and a message whose
    sender shows only on a click is delivered undetermined, never taken for the caller's own."""
    chat, window, listener = scene
    item = chat.deliver_text("张三", "你好", avatar="focus")
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"
    mark = sim.journal.mark()
    assert listener._get_nickname(item.element()) == (None, None)
    assert [r for r in sim.journal(op="post_message", since=mark) if r.args[1] == WM_RBUTTONDOWN] == []
    assert not listener._nick_lock.locked()
