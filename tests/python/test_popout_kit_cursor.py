"""ChatPopoutKit's real-cursor clicks, the row-corner click, the diagnostic hover copy and the
keyboard copy."""

import logging
import math

import pytest

from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from keystrokes import mouse_events, one_call_clicks
from popout_scene import (CF_DIB, WM_KEYDOWN, WM_LBUTTONDOWN, WM_LBUTTONUP, cursor_untouched, log_lines, lparam,
                          ratio_point, sent)

PICTURE = (3, 2, bytes(range(24)))
MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP = 0x2, 0x4, 0x8, 0x10
VK_DOWN, VK_RETURN, VK_ESCAPE = 0x28, 0x0D, 0x1B


@pytest.fixture(autouse=True)
def debug_lines(caplog):
    caplog.set_level(logging.DEBUG, logger="pellix.infra.uia.popout_kit")


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def keys_pressed(sim, since):
    """Virtual keys pressed through SendInput since the mark."""
    out = []
    for r in sim.journal(op="send_input", since=since):
        for rec in r.args[0]:
            kind, vk, flags = int.from_bytes(rec[:4], "little"), int.from_bytes(rec[8:10], "little"), \
                int.from_bytes(rec[12:16], "little")
            if kind == 1 and not flags & 2:
                out.append(vk)
    return out


def open_menu(sim, item, x_ratio=0.17, y_ratio=0.18):
    x, y = ratio_point(item.node.rect, x_ratio, y_ratio)
    assert Kit._right_click_at(x, y) is True
    sim.clock.advance(0.05)
    assert sim.menus()
    return x, y


# ---------------------------------------------------------------- the real cursor

@pytest.mark.parametrize("x, y, fault, result, moved_to, warned", [
    (10.9, 20.2, None, True, (10, 20), False),
    (10, 20, {"result": False}, False, None, False),      # refused: a plain false, the caller logs
    (10, 20, {"error": "platform"}, False, None, True),
    (math.nan, 20, None, False, None, True),
])
def test_move_cursor_to(sim, caplog, x, y, fault, result, moved_to, warned):
    before = sim.cursor()
    if fault:
        sim.fault("set_cursor_pos", **fault)
    assert Kit._move_cursor_to(x, y) is result
    assert sim.cursor() == (moved_to or before)
    assert [r[1] for r in log_lines(caplog)] == (["_move_cursor_to 失败: %s"] if warned else [])


def test_real_right_click_opens_the_menu_and_puts_the_cursor_back(sim, chat):
    image = chat.deliver_image("张三", picture=PICTURE)
    sim.open_popout("张三")
    sim.move_cursor(5, 5)
    x, y = ratio_point(image.node.rect, 0.17, 0.18)
    mark, start = sim.journal.mark(), sim.clock.now()
    assert Kit._right_click_at_real(x, y) is True
    # press and release go together, in one call with a move to the point: no gap between them
    assert sim.clock.now() - start == pytest.approx(0.04)
    assert [tuple(r.args[0]) for r in sim.journal(op="set_cursor_pos", since=mark)] == [(x, y), (5, 5)]
    assert [flags for _, flags in one_call_clicks(sim, mark)] == [[MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP]]
    sim.clock.advance(0.05)
    assert sim.menus() and sim.cursor() == (5, 5)


# Besides the read of where the cursor was, it is read back at the click right before the button.
@pytest.mark.parametrize("restore, cursor_fault, reads, moves", [
    (False, None, 1, 1),                  # the cursor is left at the click
    (True, {"result": None}, 2, 1),       # its position could not be read: it stays at the click
])
def test_real_right_click_leaves_the_cursor_when_it_cannot_or_need_not_go_back(sim, chat, restore, cursor_fault,
                                                                                reads, moves):
    sim.move_cursor(5, 5)
    if cursor_fault:
        sim.fault("cursor_pos", **cursor_fault)
    mark = sim.journal.mark()
    assert Kit._right_click_at_real(300, 400, restore_cursor=restore) is True
    assert len(sim.journal(op="cursor_pos", since=mark)) == reads
    assert len(sim.journal(op="set_cursor_pos", since=mark)) == moves
    assert sim.cursor() == (300, 400)


def test_real_right_click_fails_quietly_when_the_cursor_cannot_move(sim, caplog):
    sim.fault("set_cursor_pos", result=False)
    mark = sim.journal.mark()
    assert Kit._right_click_at_real(300, 400) is False
    assert mouse_events(sim, mark) == [] and log_lines(caplog) == []


def test_real_right_click_delays(sim, caplog):
    sim.clock.use_virtual()
    start = sim.clock.now()
    assert Kit._right_click_at_real(300, 400, pre_delay=-1, down_up_gap=-1, post_delay=-0.5) is True
    assert sim.clock.now() == start
    mark = sim.journal.mark()
    assert Kit._right_click_at_real(300, 400, down_up_gap=math.nan) is False   # refused before anything moves
    assert sim.journal(since=mark, iface="input") == []
    assert log_lines(caplog)[-1][1] == "_right_click_at_real 失败: %s"


# ---------------------------------------------------------------- the row corner

def test_row_corner_click_takes_the_focus_from_the_input_box(sim, chat, caplog):
    text = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    assert sim.focus().class_name == "mmui::ChatInputField"
    left, top, _, _ = text.node.rect
    mark = sim.journal.mark()
    assert Kit.click_row_corner(text.element()) is True
    client = lparam(left + 1 - win.rect[0], top + 1 - win.rect[1])
    assert [(h, msg, lp) for h, msg, _, lp, *_ in sent(sim, mark)] == [
        (win.handle, WM_LBUTTONDOWN, client), (win.handle, WM_LBUTTONUP, client)]
    assert sim.focus() == sim.find(automation_id="chat_message_list", window=win)
    sim.clock.advance(0.05)
    assert sim.menus() == [] and cursor_untouched(sim, mark)
    assert log_lines(caplog) == [("DEBUG", "click_row_corner: 已在 (%s,%s) 取消输入框激活", (left + 1, top + 1))]


def test_row_corner_outside_the_right_or_bottom_edge_is_not_clicked(sim, chat, caplog):
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    left, top, right, bottom = text.node.rect
    mark = sim.journal.mark()
    assert Kit.click_row_corner(text.element(), dx=right - left) is False
    assert Kit.click_row_corner(text.element(), dy=bottom - top) is False
    assert sent(sim, mark) == [] and log_lines(caplog) == []
    # only those two edges bound it: a corner above the row is still clicked
    assert Kit.click_row_corner(text.element(), dy=-5) is True


def test_row_corner_of_a_vanished_item_reads_nothing(sim, chat):
    text = chat.deliver_text("张三", "你好")
    sim.open_popout("张三")
    element = text.element()
    text.vanish()
    mark = sim.journal.mark()
    assert Kit.click_row_corner(element) is False
    assert sim.journal(op="bounding_rectangle", since=mark) == []
    assert Kit.click_row_corner(None) is False


def test_row_corner_without_a_window_there(sim, chat, caplog):
    tall = chat.deliver_text("张三", "tall", height=3000)
    chat.deliver_text("张三", "below")
    sim.open_popout("张三")
    left, top, _, _ = tall.node.rect
    assert top < 0
    assert Kit.click_row_corner(tall.element()) is False
    assert log_lines(caplog) == [("DEBUG", "click_row_corner: (%s,%s) 下没有窗口", (left + 1, top + 1))]


# ---------------------------------------------------------------- keyboard copy

def test_keyboard_copy_presses_down_and_enter_on_the_copy_entry(sim, chat, caplog):
    caplog.set_level(logging.INFO)
    text = chat.deliver_text("张三", "复制我")
    sim.open_popout("张三")
    mark = sim.journal.mark()
    assert Kit.copy_item_via_menu_by_down(text.element()) is True
    sim.clock.advance(0.1)
    assert sim.clipboard.text() == "复制我"
    assert keys_pressed(sim, mark) == [VK_DOWN, VK_RETURN]
    assert [e["how"] for e in sim.events("menu_closed")] == ["entry"]
    assert cursor_untouched(sim, mark)
    assert log_lines(caplog) == [("INFO", "copy_item_via_menu_by_down: result=%s", (True,))]


def test_keyboard_copy_closes_a_menu_without_copy_entry_with_escape(sim, chat, caplog):
    caplog.set_level(logging.INFO)
    voice = chat.deliver_voice("张三")
    win = sim.open_popout("张三")
    x, y = ratio_point(voice.node.rect, 0.17, 0.18)
    mark = sim.journal.mark()
    assert Kit.copy_item_via_menu_by_down(voice.element()) is False
    sim.clock.advance(0.1)
    assert keys_pressed(sim, mark) == [VK_DOWN, VK_ESCAPE]
    down = sim.journal(op="send_input", since=mark)[0].seq
    # the first entry is looked for right of and below the click point, after the Down
    probe = next(r for r in sim.journal(op="element_from_point", since=mark) if r.seq > down)
    assert tuple(probe.args[0]) == (x + 20, y + 16)
    assert sim.menus() == [] and win.alive                  # the Escape reached the menu, not the pop-out
    assert log_lines(caplog) == [("INFO", "copy_item_via_menu_by_down: result=%s", (False,))]


def test_keyboard_copy_types_only_while_the_pop_out_is_in_front(sim, chat, caplog):
    text = chat.deliver_text("张三", "复制我")
    sim.open_popout("张三")
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"
    mark = sim.journal.mark()
    assert Kit.copy_item_via_menu_by_down(text.element()) is False
    assert keys_pressed(sim, mark) == [] and sim.keys(sim.foreign.window) == ""
    assert log_lines(caplog)[-1] == (
        "WARNING", "copy_item_via_menu_by_down: 聊天子窗不在前台，为免按键打到别的程序，不再按键", ())


def menu_never_opens(sim, item):
    sim.knobs.menu_delay = "never"


def menu_of_another_process(sim, item):
    item.node.process_id = 7            # the menu that opens is the client's 4242


def menu_closed_after_the_down(sim, item):
    """The menu closes (the user clicked elsewhere) right after the first key went in."""
    def predicate(args):
        if not predicate.done and sim.menus() and sim.journal(op="send_input"):
            predicate.done = True
            sim.post_message(sim.menus()[0].window, WM_KEYDOWN, VK_ESCAPE, 0)
        return False
    predicate.done = False
    sim.fault("sleep", times=None, when=predicate)


# With no menu of the item's own open, the menu does not hold the keyboard: its keys would reach the
# pop-out, whose box holds the user's draft (Enter sends it, Escape closes the window).
@pytest.mark.parametrize("arrange, keys", [
    (menu_never_opens, []), (menu_of_another_process, []), (menu_closed_after_the_down, [VK_DOWN]),
], ids=["never-opens", "another-process", "closed-after-the-down"])
def test_keyboard_copy_types_only_while_its_menu_holds_the_keyboard(sim, chat, caplog, arrange, keys):
    text = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    box = sim.find(class_name="mmui::ChatInputField", window=win)
    box.value = "草稿"
    arrange(sim, text)
    mark = sim.journal.mark()
    assert Kit.copy_item_via_menu_by_down(text.element(), timeout_sec=0) is False
    assert keys_pressed(sim, mark) == keys
    sim.clock.advance(0.1)
    assert win.alive and box.value == "草稿" and chat.sent() == []
    assert log_lines(caplog)[-1] == (
        "WARNING", "copy_item_via_menu_by_down: 没看到它的右键菜单开着，按键会落到聊天子窗里，不再按键", ())


def test_keyboard_copy_refusals(sim, chat, caplog):
    tall = chat.deliver_text("张三", "tall", height=3000)   # its ratio point lies above the screen
    chat.deliver_text("张三", "below")
    sim.open_popout("张三")
    mark = sim.journal.mark()
    assert Kit.copy_item_via_menu_by_down(tall.element()) is False
    assert keys_pressed(sim, mark) == []
    assert log_lines(caplog)[-1] == ("WARNING", "copy_item_via_menu_by_down: 右键失败", ())
    flat = sim.add_window(rect=(0, 0, 400, 300)).root.add("ListItemControl", rect=(10, 10, 10, 60))
    assert Kit.copy_item_via_menu_by_down(flat.element()) is False
    assert log_lines(caplog)[-1] == ("WARNING", "copy_item_via_menu_by_down: 矩形异常 w=%s, h=%s", (0, 50))
    assert Kit.copy_item_via_menu_by_down(None) is False


# ---------------------------------------------------------------- diagnostic hover copy

def test_hover_copy_rests_on_the_entry_and_clicks_slowly(sim, chat, caplog):
    image = chat.deliver_image("张三", picture=PICTURE)
    sim.open_popout("张三")
    x, y = open_menu(sim, image)
    entry = sim.menus()[0].children[0]
    assert entry.name == "复制"
    mark, start = sim.journal.mark(), sim.clock.now()
    assert Kit.debug_hover_copy_near_point(x, y) is True
    # the menu was found at once; press and release go in one call, with no hold between them
    assert sim.clock.now() - start == pytest.approx(1.5 + 0.35 + 0.35)
    assert [flags for _, flags in one_call_clicks(sim, mark)] == [[MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP]]
    sim.clock.advance(0.1)
    assert sim.clipboard.formats() == [CF_DIB] and sim.clipboard.picture() == PICTURE
    left, top, _, bottom = entry.rect
    assert sim.cursor() == (left + 30, top + (bottom - top) // 2)   # left where it clicked
    assert log_lines(caplog)[-1] == ("DEBUG", "[hover] 已执行真实左键点击（slow click）", ())


def test_hover_without_click_leaves_the_cursor_on_the_entry(sim, chat):
    image = chat.deliver_image("张三", picture=PICTURE)
    sim.open_popout("张三")
    x, y = open_menu(sim, image)
    mark = sim.journal.mark()
    assert Kit.debug_hover_copy_near_point(x, y, click=False, hold_sec=-1) is True
    assert mouse_events(sim, mark) == [] and sim.menus()
    assert sim.cursor() != (x, y)


def test_hover_finds_no_menu(sim, chat, caplog):
    start = sim.clock.now()
    assert Kit.debug_hover_copy_near_point(500, 500, timeout_sec=0.3) is False
    assert sim.clock.now() - start >= 0.3
    assert log_lines(caplog)[-1] == ("WARNING", "[hover] 未探测到菜单项（menu_items 为空）", ())


def test_hover_on_a_menu_without_copy_entry_previews_it(sim, chat, caplog):
    voice = chat.deliver_voice("张三")
    sim.open_popout("张三")
    x, y = open_menu(sim, voice)
    assert Kit.debug_hover_copy_near_point(x, y) is False
    warning, preview = log_lines(caplog)[-2:]
    assert warning == ("WARNING", "[hover] 菜单存在，但未找到“复制”项", ())
    assert preview == ("DEBUG", "[hover] menu preview: %s", (["转文字", "多选", "引用", "删除"],))


@pytest.mark.parametrize("width, text_area, dx", [(200, True, 30), (40, True, 12), (100, True, 25), (100, False, 50)])
def test_hover_point_on_the_entry(sim, width, text_area, dx):
    sim.clock.use_virtual()
    menu = sim.add_window(rect=(300, 300, 300 + width, 400), element_class="mmui::XMenu")
    entry = menu.root.add("MenuItemControl", name="复制", rect=(300, 304, 300 + width, 340))
    assert Kit.debug_hover_copy_near_point(305, 305, click=False, hold_sec=0,
                                           click_text_area=text_area) is True
    assert sim.cursor() == (300 + dx, 322)
    assert entry.alive


def test_a_lazy_bubble_is_built_once_the_real_cursor_rests_on_its_item(sim, chat):
    sim.knobs.lazy_bubbles = True
    image = chat.deliver_image("张三", picture=PICTURE)
    sim.open_popout("张三")
    assert Kit._find_bubble_content(image.element()) == image.element()     # not built yet
    bubble = Kit._scan_and_find_bubble(image.element())
    assert bubble.ClassName == "mmui::XImageView"
    assert [e["seq"] for e in sim.events("bubble_built")] == [1]
