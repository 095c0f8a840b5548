"""Forward through the context menu: the right click on the content bubble's centre (a ratio point
without one), the click on the forward entry, and the bubble search."""

import logging

import pytest

from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from popout_scene import WM_RBUTTONDOWN, cursor_untouched, escapes, log_lines, lparam, right_clicks

FINAL = ("ERROR", "forward_item_via_menu: 多次尝试仍未转发成功", ())


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def bubble_of(item):
    return next(c for c in item.node.children if c.class_name in ("mmui::XTextView", "mmui::XImageView",
                                                                   "mmui::ChatFileItemView", "mmui::AppMessageItemView"))


def first_point(sim, since=None):
    return tuple(sim.journal(op="window_from_point", since=since)[0].args[0])


def test_forward_right_clicks_the_bubble_centre_and_the_dialog_opens(sim, chat, caplog):
    text = chat.deliver_text("张三", "转给李四")
    win = sim.open_popout("张三")
    mark = sim.journal.mark()
    # as the message item actions call it
    assert Kit.forward_item_via_menu(text.element(), 0.5, 0.5, 0.8) is True
    left, top, right, bottom = bubble_of(text).rect
    centre = ((left + right) // 2, (top + bottom) // 2)
    assert first_point(sim, mark) == centre
    down = next(r for r in sim.journal(op="post_message", since=mark) if r.args[1] == WM_RBUTTONDOWN)
    assert tuple(down.args) == (win.handle, WM_RBUTTONDOWN, 2, lparam(centre[0] - win.rect[0], centre[1] - win.rect[1]))
    assert [e["name"] for e in sim.events("menu_entry")] == ["转发"]
    sim.clock.advance(0.35)
    event, = sim.events("forward_dialog_opened")
    assert event["item"] == text.key and sim.window(sim.foreground()).title == "微信发送给"
    assert cursor_untouched(sim, mark) and log_lines(caplog) == []


@pytest.mark.parametrize("x_ratio,expected_ratio", [(0.5, 0.15), (0.3, 0.3), (0.7, 0.7), (0.69, 0.15)])
def test_without_a_bubble_the_ratio_point_avoids_the_middle(sim, chat, x_ratio, expected_ratio):
    voice = chat.deliver_voice("张三")              # no bubble element
    sim.open_popout("张三")
    left, top, right, bottom = voice.node.rect
    Kit.forward_item_via_menu(voice.element(), x_ratio, 0.5, max_tries=1)
    assert first_point(sim) == (int(left + (right - left) * expected_ratio), int(top + (bottom - top) * 0.5))


@pytest.mark.parametrize("case", ["bubble_rect_fails", "item_is_a_bubble"])
def test_a_bubble_that_gives_no_point_falls_back_to_the_ratio_point(sim, chat, case):
    if case == "item_is_a_bubble":
        item = chat.deliver_custom("mmui::XTextView", "自己就是气泡", children=[("TextControl", "x", "mmui::XTextView")])
        assert Kit._find_bubble_content(item.element()) == item.element()
    else:
        item = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    if case == "bubble_rect_fails":
        bubble_of(item).fail("BoundingRectangle", times=None, error="platform")
    left, top, right, bottom = item.node.rect
    Kit.forward_item_via_menu(item.element(), 0.5, 0.5, max_tries=1)
    assert first_point(sim) == (int(left + (right - left) * 0.15), int(top + (bottom - top) * 0.5))


def test_a_menu_without_the_forward_entry_is_dismissed_each_try_in_silence(sim, chat, caplog):
    packet = chat.deliver_red_packet("张三")         # menu: 多选, 删除
    win = sim.open_popout("张三")
    t0 = sim.clock.now()
    assert Kit.forward_item_via_menu(packet.element()) is False
    assert sim.clock.now() - t0 == pytest.approx(3 * (0.02 + 0.22 + 0.08) + 2 * 0.4)
    assert len([r for r in right_clicks(sim) if r[1] == WM_RBUTTONDOWN]) == 3
    targets = escapes(sim)
    assert len(set(targets)) == 3 and win.handle not in targets
    assert log_lines(caplog) == [FINAL]


def test_a_menu_of_another_process_near_the_point_is_never_clicked(sim, chat):
    sim.knobs.foreign_decoys = True
    sim.knobs.menu_delay = "never"
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三", rect=(100, 100, 1080, 900))      # leaves the foreign menu uncovered
    assert Kit.forward_item_via_menu(text.element(), max_tries=1) is False
    decoy = sim.find(class_name="mmui::XMenu").window
    assert decoy.pid == 5151 and decoy.messages() == []


@pytest.mark.parametrize("case", ["none", "gone", "zero_size"])
def test_missing_or_flat_items(sim, chat, caplog, case):
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    element = text.element()
    if case == "gone":
        text.vanish()
    if case == "zero_size":
        left, top, _, _ = text.node.rect
        text.node.rect = (left, top, left, top)
        bubble_of(text).rect = (left, top, left, top)
        assert Kit.forward_item_via_menu(element, max_tries=1) is False
        assert first_point(sim) == (left, top) and log_lines(caplog) == [FINAL]   # no warning for the size
        return
    assert Kit.forward_item_via_menu(None if case == "none" else element) is False
    assert log_lines(caplog) == [] and right_clicks(sim) == []


def test_an_unreadable_item_rectangle_ends_the_forward(sim, chat, caplog):
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    text.fail("BoundingRectangle", times=None, error="platform")
    assert Kit.forward_item_via_menu(text.element()) is False
    (level, template, _), = log_lines(caplog)
    assert (level, template) == ("WARNING", "forward_item_via_menu: 无法获取 item 矩形: %s")
    assert right_clicks(sim) == []


def test_the_bubble_search(sim, chat):
    text = chat.deliver_text("张三", "你好")
    voice = chat.deliver_voice("张三")
    sim.open_popout("张三")
    assert Kit._find_bubble_content(text.element()) == bubble_of(text).element()
    assert Kit._find_bubble_content(voice.element()) == voice.element()
    assert Kit._find_bubble_content(None) is None
    text.node.fail_children()
    assert Kit._find_bubble_content(text.element()) == text.element()   # a failed walk: the item itself


def test_the_cursor_scan_moves_only_when_no_bubble_is_built(sim, chat):
    text = chat.deliver_text("张三", "你好")
    voice = chat.deliver_voice("张三")
    sim.open_popout("张三")
    mark = sim.journal.mark()
    assert Kit._scan_and_find_bubble(text.element()) == bubble_of(text).element()
    assert sim.journal(op="set_cursor_pos", since=mark) == []
    t0 = sim.clock.now()
    assert Kit._scan_and_find_bubble(voice.element()) == voice.element()
    left, top, right, bottom = voice.node.rect
    moves = [tuple(r.args[0]) for r in sim.journal(op="set_cursor_pos", since=mark)]
    assert moves == [(int(left + (right - left) * rx), int(top + (bottom - top) * ry))
                     for ry in (0.33, 0.5) for rx in (0.15, 0.25, 0.35, 0.65, 0.75, 0.85)]
    assert sim.clock.now() - t0 == pytest.approx(12 * 0.06)
    assert sim.cursor() == moves[-1]
