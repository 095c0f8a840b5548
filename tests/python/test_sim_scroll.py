"""The stand-in's scroll model: wheel notches at a point in the message list, acceleration, the
list's ends, real wheel turns, page keys and recycled items (pellix._sim)."""

import struct

import pytest

from pellix.infra.uia import deskkit, typepost

WM_MOUSEWHEEL = 0x020A
LIST = (900, 160, 1880, 700)          # the default pop-out's message list
CENTRE = (1390, 430)


def wheel_params(notches, x, y):
    delta = 120 * notches
    return (delta & 0xFFFF) << 16, ((y & 0xFFFF) << 16) | (x & 0xFFFF)


def wheel_record(delta):
    # an INPUT mouse record: MOUSEEVENTF_WHEEL with the delta in mouseData
    return struct.pack("<I4xiiiII4xQ", 0, 0, 0, delta, 0x0800, 0, 0)


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    for i in range(30):
        chat.deliver_text("张三", f"消息 {i}")   # 78 px each: 2340 px of content in a 540 px list
    return chat


@pytest.fixture
def win(sim, chat):
    return sim.open_popout("张三")


def post_wheel(sim, win, notches, at=CENTRE, gap=0.05):
    wp, lp = wheel_params(notches, *at)
    assert sim.post_message(win.handle, WM_MOUSEWHEEL, wp, lp)
    sim.clock.advance(gap)


def newest_bottom(chat):
    return chat.items()[-1].node.rect[3]


@pytest.mark.parametrize("dpi, notch", [(144, 55), (96, 37), (192, 73)])
def test_a_notch_inside_the_list_moves_the_items_down_by_the_scaled_step(sim, chat, win, dpi, notch):
    sim.set_dpi(win, dpi)
    item = chat.items()[-1]
    bottom = item.node.rect[3]
    post_wheel(sim, win, 1)
    assert item.node.rect[3] == bottom + notch
    post_wheel(sim, win, -1)
    assert item.node.rect[3] == bottom
    assert [e["by"] for e in sim.events("list_scrolled")] == [notch, -notch]


def test_the_list_stops_at_both_ends_and_items_stay_unclipped(sim, chat, win):
    post_wheel(sim, win, -3)                          # already at the newest end
    assert newest_bottom(chat) == LIST[3] and win.scroll_offset == 0
    for _ in range(40):
        post_wheel(sim, win, 1)
    oldest, newest = chat.items()[0], chat.items()[-1]
    assert oldest.node.rect[1] == LIST[1]             # the oldest item's top at the list's top
    assert win.scroll_offset == 30 * 78 - (LIST[3] - LIST[1])
    assert newest.node.rect[1] > LIST[3] and newest.node.offscreen
    assert not oldest.node.offscreen


@pytest.mark.parametrize("at", [(CENTRE[0], 100), (CENTRE[0], 750), (LIST[0] - 1, CENTRE[1])])
def test_a_wheel_outside_the_list_is_recorded_and_ignored(sim, chat, win, at):
    post_wheel(sim, win, 2, at=at)
    assert win.scroll_offset == 0
    assert [m[0] for m in win.messages()] == [WM_MOUSEWHEEL]
    assert [(e["x"], e["y"]) for e in sim.events("wheel_ignored")] == [at]


def test_notches_in_quick_succession_accelerate_up_to_110_px(sim, chat, win):
    sim.knobs.wheel_accel = True
    for _ in range(12):
        post_wheel(sim, win, 1, gap=0.004)            # 4 ms apart, as the library posts them
    sim.clock.advance(0.1)
    post_wheel(sim, win, 1)                           # after a pause: one plain notch again
    assert [e["by"] for e in sim.events("list_scrolled")] == [55, 62, 69, 76, 83, 90, 97, 104, 110, 110, 110, 110, 55]


def test_a_real_wheel_turn_scrolls_the_list_under_the_cursor(sim, chat, win):
    other = sim.add_window(rect=(0, 0, 800, 600))
    for cursor, moved in [((100, 100), 0), ((1390, 900 - 100), 0), (CENTRE, 2 * 55)]:
        sim.move_cursor(*cursor)
        before = win.scroll_offset
        sim.send_input([wheel_record(240)])
        assert win.scroll_offset - before == moved
    assert other.alive


def test_page_keys_scroll_by_one_list_height_with_the_focus_in_the_list(sim, chat, win):
    item = chat.items()[-2]
    sim.set_focus(item.node)
    key = typepost._key_input
    sim.send_input([key(0x21, True), key(0x21, False)])      # PageUp
    assert win.scroll_offset == LIST[3] - LIST[1]
    sim.send_input([key(0x22, True), key(0x22, False)])      # PageDown
    assert win.scroll_offset == 0
    sim.set_focus(sim.find(class_name="mmui::ChatInputField", window=win))
    sim.send_input([key(0x21, True), key(0x21, False)])
    assert win.scroll_offset == 0


@pytest.mark.parametrize("mode, same_element", [("rebuild", False), ("rekey", True)])
def test_items_far_out_of_view_are_recycled_when_they_come_back(sim, chat, win, mode, same_element):
    sim.knobs.recycling = mode
    newest = chat.items()[-1]
    element, key = newest.node.element(), newest.key
    win.scroll_offset = 3 * 540 + 100                 # more than two list heights below the list
    win.scroll_offset = 0
    assert 30 in [e["seq"] for e in sim.events("item_recycled")]
    assert deskkit.is_alive(element) is same_element
    assert (newest.key == key) is (mode == "rebuild")  # rebuilt: same RuntimeId; rekeyed: a new one


def test_without_recycling_items_keep_their_elements(sim, chat, win):
    element = chat.items()[-1].node.element()
    win.scroll_offset = 3 * 540 + 100
    win.scroll_offset = 0
    assert deskkit.is_alive(element) and sim.events("item_recycled") == []
