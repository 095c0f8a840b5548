"""Copy of a message item through its context menu: the right click at a ratio point, the probe, the
click on the copy entry, and the decisions of a try (Escape only while a menu is known to be open)."""

import logging
import math

import pytest

from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from popout_scene import (CF_DIB, MENU_CLASS, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE, WM_RBUTTONDOWN,
                          WM_RBUTTONUP, cursor_untouched, escapes, log_lines, lparam, ratio_point, right_clicks, sent)

PICTURE = (3, 2, bytes(range(24)))
FINAL = ("ERROR", "copy_item_via_menu: 多次尝试仍未复制成功", ())


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def window_from_point_args(sim, since=None):
    return [tuple(r.args[0]) for r in sim.journal(op="window_from_point", since=since)]


def test_an_image_is_copied_as_its_picture_without_moving_the_cursor(sim, chat, caplog):
    caplog.set_level(logging.INFO)
    image = chat.deliver_image("张三", picture=PICTURE)
    win = sim.open_popout("张三")
    cursor = sim.cursor()
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    assert Kit.copy_item_via_menu(image.element()) is True
    assert sim.clock.now() - t0 == pytest.approx(0.02 + 0.22 + 0.01 + 0.02)   # nothing beyond the fixed waits
    sim.clock.advance(0.05)                                                     # the client writes copy_delay later
    assert sim.clipboard.formats() == [CF_DIB] and sim.clipboard.picture() == PICTURE
    x, y = ratio_point(image.node.rect, 0.17, 0.18)
    assert right_clicks(sim, mark) == [(win.handle, WM_RBUTTONDOWN, 2), (win.handle, WM_RBUTTONUP, 0)]
    menu_window = sim.window(sim.events("menu_opened")[0]["window"])
    assert [(h, msg) for h, msg, *_ in sent(sim, mark)] == [
        (menu_window.handle, WM_MOUSEMOVE), (menu_window.handle, WM_LBUTTONDOWN), (menu_window.handle, WM_LBUTTONUP)]
    assert cursor_untouched(sim, mark) and sim.cursor() == cursor
    assert log_lines(caplog) == [("INFO", "copy_item_via_menu: 成功复制 (try=%s/%s, point=(%s,%s))", (1, 3, x, y))]


def test_a_voice_item_without_copy_entry_gets_three_menus_each_closed_on_itself(sim, chat, caplog):
    voice = chat.deliver_voice("张三")
    win = sim.open_popout("张三")
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    assert Kit.copy_item_via_menu(voice.element()) is False
    assert sim.clock.now() - t0 == pytest.approx(3 * (0.02 + 0.22 + 0.08) + 2 * 0.4)
    assert right_clicks(sim, mark) == [(win.handle, WM_RBUTTONDOWN, 2), (win.handle, WM_RBUTTONUP, 0)] * 3
    targets = escapes(sim, mark)
    assert len(set(targets)) == 3 and win.handle not in targets
    assert {sim.window(h).class_name for h in targets} == {MENU_CLASS}
    sim.clock.advance(0.05)
    assert [e["how"] for e in sim.events("menu_closed")] == ["escape_posted"] * 3
    assert win.alive and sim.menus() == []
    template = "copy_item_via_menu: 菜单存在但无“复制” (try=%s/%s) -> Esc 收菜单，下一轮"
    assert log_lines(caplog) == [("WARNING", template, (n, 3)) for n in (1, 2, 3)] + [FINAL]


def test_no_menu_on_any_try_sends_no_escape_and_describes_the_point(sim, chat, caplog):
    sim.knobs.menu_delay = "never"
    image = chat.deliver_image("张三")
    sim.open_popout("张三")
    assert Kit.copy_item_via_menu(image.element(), max_tries=-5) is False
    assert escapes(sim) == [] and sim.journal(op="send_input") == []
    x, y = ratio_point(image.node.rect, 0.17, 0.18)
    warning, final = log_lines(caplog)
    assert warning == ("WARNING", "copy_item_via_menu: 菜单未弹出 (try=%s/%s, 右键点=(%s,%s), 落点=%s, "
                       "消息矩形=(%s,%s,%s,%s))，不按 Esc，下一轮",
                       (1, 1, x, y, "cls='mmui::XImageView' pid=4242", *image.node.rect))
    assert final == FINAL


@pytest.mark.parametrize("operation", [Kit.copy_item_via_menu, Kit.forward_item_via_menu], ids=["copy", "forward"])
def test_a_failed_entry_click_closes_the_menu_with_an_escape_on_itself(sim, chat, operation):
    text = chat.deliver_text("张三", "你好")          # its menu offers both 复制 and 转发
    win = sim.open_popout("张三")
    sim.fault("send_message_timeout", times=None, error="platform")
    assert operation(text.element(), max_tries=2) is False
    targets = escapes(sim)
    assert len(targets) == 2 and win.handle not in targets
    sim.clock.advance(0.05)
    assert [e["how"] for e in sim.events("menu_closed")] == ["escape_posted"] * 2 and win.alive


@pytest.mark.parametrize("x_ratio,y_ratio,edge", [(1.5, 0.18, "right"), (-0.2, 0.18, "left"), (0.17, 9, "bottom")])
def test_ratios_are_clamped_to_the_item(sim, chat, x_ratio, y_ratio, edge):
    image = chat.deliver_image("张三")
    sim.open_popout("张三")
    left, top, right, bottom = image.node.rect
    Kit.copy_item_via_menu(image.element(), x_ratio, y_ratio, max_tries=1)
    x, y = window_from_point_args(sim)[0]
    assert {"right": x == right, "left": x == left, "bottom": y == bottom}[edge]


def test_success_on_the_second_try_makes_no_third_right_click(sim, chat, caplog):
    caplog.set_level(logging.INFO)
    image = chat.deliver_image("张三")
    sim.open_popout("张三")
    # the first button-up never reaches the client: no menu on the first try
    sim.fault("post_message", when=lambda args: args[1] == WM_RBUTTONUP, result=True)
    assert Kit.copy_item_via_menu(image.element()) is True
    assert len(right_clicks(sim)) == 4
    assert [(level, args[:2]) for level, _, args in log_lines(caplog)] == [("WARNING", (1, 3)), ("INFO", (2, 3))]


@pytest.mark.parametrize("case", ["zero_width", "rect_raises", "right_click_fails"])
def test_an_unusable_item_rectangle_ends_the_copy_at_once(sim, chat, caplog, case):
    image = chat.deliver_image("张三")
    sim.open_popout("张三")
    left, top, _, bottom = image.node.rect
    if case == "zero_width":
        image.node.rect = (left, top, left, bottom)
    elif case == "rect_raises":
        image.fail("BoundingRectangle", error="platform")
    else:
        sim.fault("window_from_point", times=None, result=0)
    assert Kit.copy_item_via_menu(image.element()) is False
    lines = log_lines(caplog)
    if case == "zero_width":
        assert lines == [("WARNING", "copy_item_via_menu: 矩形异常 w=%s, h=%s", (0, bottom - top))]
    elif case == "rect_raises":
        (_, template, _), = lines
        assert template == "copy_item_via_menu: 获取矩形失败: %s"
    else:                                   # a failed right click goes on with the next try
        assert [t for _, t, _ in lines].count("copy_item_via_menu: 右键失败 (try=%s/%s)") == 3
    if case != "right_click_fails":
        assert right_clicks(sim) == []


@pytest.mark.parametrize("item", ["none", "gone"])
def test_a_missing_item_is_false_without_a_line_or_a_click(sim, chat, caplog, item):
    image = chat.deliver_image("张三")
    sim.open_popout("张三")
    element = image.element()
    if item == "gone":
        image.vanish()
    assert Kit.copy_item_via_menu(None if item == "none" else element, x_ratio="not a number") is False
    assert log_lines(caplog) == [] and right_clicks(sim) == []


@pytest.mark.parametrize("readable", [True, False])
def test_a_menu_of_another_process_never_counts_also_without_the_item_process(sim, chat, readable):
    sim.knobs.foreign_decoys = True          # a foreign menu window with "复制", away from the item
    sim.knobs.menu_delay = "never"           # the item's own menu never opens
    image = chat.deliver_image("张三")
    sim.open_popout("张三")
    if not readable:
        image.fail("ProcessId", times=None, error="platform")
    assert Kit.copy_item_via_menu(image.element(), max_tries=1) is False
    assert sim.find(class_name="mmui::XMenu").window.messages() == []


@pytest.mark.parametrize(
    "call",
    [
        lambda item: Kit.copy_item_via_menu(item, x_ratio=math.nan),
        lambda item: Kit.copy_item_via_menu(item, retry_interval=math.inf),
        lambda item: Kit.copy_item_via_menu(item, max_tries=math.nan),
        lambda item: Kit.forward_item_via_menu(item, y_ratio=-math.inf),
        lambda item: Kit._get_menu_items_near_point(10, 10, timeout_sec=math.nan),
        lambda item: Kit.copy_file_item_via_menu_with_download_guard(item, x_ratio=math.nan),
    ],
)
def test_numbers_that_are_not_finite_are_refused_before_any_click(sim, chat, call):
    image = chat.deliver_image("张三")
    sim.open_popout("张三")
    with pytest.raises(ValueError):
        call(image.element())
    assert right_clicks(sim) == []


def test_a_menu_closed_before_its_dismissal_gets_no_key_and_the_listener_lives_on(sim):
    from listener_scene import make_listener, open_chat
    from popout_scene import lparam as pack

    chat, win = open_chat(sim)                 # real clock: the listener runs beside the copy
    image = chat.deliver_image("张三")          # before the listener's start: it takes no part
    listener = make_listener(poll_sec=0.05)
    listener.start()
    try:
        assert sim.wait_for(lambda: listener._win is not None, 5)
        win.topmost = True                     # its binding left the main window above it

        def the_user_clicks_elsewhere(_args):   # the menu closes, then the entry click fails
            sim.post_message(win, WM_LBUTTONDOWN, 1, pack(5, 5))
            assert sim.wait_for(lambda: sim.menus() == [], 5)
            return True

        sim.fault("send_message_timeout", when=the_user_clicks_elsewhere, error="platform")
        mark = sim.journal.mark()
        assert Kit.copy_item_via_menu(image.element(), 0.15, 0.25, max_tries=1) is False   # as a save calls it
        assert sim.journal(op="send_input", since=mark) == [] and escapes(sim, mark) == []
        assert [e["how"] for e in sim.events("menu_closed")] == ["click_outside"]
        assert win.alive and listener.is_alive()
    finally:
        listener.stop()
        listener.join(5)
