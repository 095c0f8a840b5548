"""Menu entries: choice by words, the topmost entry's text, the sent click near an entry's left end,
and closing a menu with an Escape aimed at the menu itself."""

import pytest

from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from popout_scene import (MENU_CLASS, VK_ESCAPE, WM_KEYDOWN, WM_KEYUP, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE,
                          WM_RBUTTONDOWN, WM_RBUTTONUP, escapes, lparam, posted, ratio_point, sent)


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def open_menu(sim, chat, entries=None, **shape):
    for knob, value in shape.items():
        setattr(sim.knobs, knob, value)
    item = chat.deliver_text("张三", "你好", menu=entries)
    win = sim.open_popout("张三")
    point = ratio_point(item.node.rect, 0.17, 0.25)
    lp = lparam(point[0] - win.rect[0], point[1] - win.rect[1])
    sim.post_message(win, WM_RBUTTONDOWN, 2, lp)
    sim.post_message(win, WM_RBUTTONUP, 0, lp)
    sim.clock.advance(0.05)
    return win, point, Kit._get_menu_items_near_point(*point)


@pytest.mark.parametrize(
    "entries,names,chosen",
    [
        (["复制链接", "复制"], None, 0),               # the first match wins, not the exact one
        (["copy", "Copy"], None, 1),                  # case-sensitive
        (["转发", "复制"], ["转发", "Forward"], 0),
        (["  ", "\u3000复制 "], None, 1),             # white space only is skipped; the name is trimmed
        (["转发"], ["", "复"], None),                  # an empty word matches nothing; 复 is not in 转发
        (["收藏"], None, None),
    ],
)
def test_the_first_entry_holding_a_word_is_chosen(sim, chat, entries, names, chosen):
    _, _, items = open_menu(sim, chat, entries)
    found = Kit._find_copy_item_in_menu(items, names)
    assert found == (None if chosen is None else items[chosen])
    assert Kit._find_copy_item_in_menu([], names) is None


def test_the_topmost_entry_gives_the_first_name(sim, chat):
    _, _, items = open_menu(sim, chat, [" 下载 ", "转发"])
    assert Kit._first_menu_item_name(list(reversed(items))) == "下载"
    first = sim.menus()[0].children[0]
    left, top, right, bottom = first.rect
    first.rect = (left + 150, top, right + 150, bottom)   # still the topmost, now right of the other
    assert Kit._first_menu_item_name(items) == "下载"
    assert Kit._first_menu_item_name([]) == ""
    for node in (item for item in sim.menus()[0].children):
        node.fail("BoundingRectangle", times=None)
    assert Kit._first_menu_item_name(list(reversed(items))) == "转发"   # all unreadable: list order


def test_list_entries_that_are_no_elements_count_as_unreadable(sim, chat):
    win, _, items = open_menu(sim, chat, ["复制", "转发"])
    menu_window = sim.menus()[0].window
    strays = [None, "复制", 7, object()]
    assert Kit._find_copy_item_in_menu(strays + items) == items[0]
    assert Kit._find_copy_item_in_menu(strays) is None
    assert Kit._first_menu_item_name(strays) == ""
    assert Kit._first_menu_item_name(strays + items[1:]) == "转发"   # unreadable entries sort last
    mark = sim.journal.mark()
    Kit._dismiss_menu_guarded(strays)                                # nothing leads to a menu
    assert posted(sim, mark) == []
    Kit._dismiss_menu_guarded(strays + items)                        # the menu is found from its entries
    assert escapes(sim, mark) == [menu_window.handle]
    sim.clock.advance(0.05)
    assert sim.menus() == [] and win.alive


@pytest.mark.parametrize("width,offset", [(20, 12), (100, 25), (400, 30)])
def test_the_click_lands_near_the_entry_left_end_at_half_its_height(sim, chat, width, offset):
    _, point, _ = open_menu(sim, chat)
    menu = sim.menus()[0]
    copy = menu.children[0]
    left, top, _, bottom = copy.rect
    copy.rect = (left, top, left + width, bottom)
    mark = sim.journal.mark()
    assert Kit._click_copy_near_point(*point) is True
    client = lparam(left + offset - menu.window.rect[0], (top + bottom) // 2 - menu.window.rect[1])
    assert [(h, msg, wp, lp) for h, msg, wp, lp, _, _ in sent(sim, mark)] == [
        (menu.window.handle, WM_MOUSEMOVE, 0, client), (menu.window.handle, WM_LBUTTONDOWN, 1, client),
        (menu.window.handle, WM_LBUTTONUP, 0, client)]
    assert [e["name"] for e in sim.events("menu_entry")] == ["复制"]


def test_without_clicking_or_with_a_flat_entry_nothing_is_sent(sim, chat):
    _, point, _ = open_menu(sim, chat)
    assert Kit._click_copy_near_point(*point, click=False) is True
    assert Kit._click_copy_near_point(*point, ["收藏"], 0.5, click=False) is True
    assert Kit._click_copy_near_point(*point, ["不存在"], 0.2) is False
    copy = sim.menus()[0].children[0]
    left, top, right, _ = copy.rect
    copy.rect = (left, top, right, top)
    assert Kit._click_copy_near_point(*point) is False
    assert sent(sim) == [] and sim.menus()


@pytest.mark.parametrize("shape,target", [("no_hwnd", "menu"), ("in_popout", "popout")])
def test_a_menu_without_its_own_handle_is_clicked_through_the_window_under_the_point(sim, chat, shape, target):
    win, point, _ = open_menu(sim, chat, menu_shape=shape)
    menu = sim.menus()[0]
    mark = sim.journal.mark()
    assert Kit._click_copy_near_point(*point) is True
    expected = menu.window.handle if target == "menu" else win.handle
    assert {h for h, *_ in sent(sim, mark)} == {expected}
    assert [e["name"] for e in sim.events("menu_entry")] == ["复制"]


def test_no_menu_means_no_click(sim, chat):
    assert Kit._click_copy_near_point(500, 400, timeout_sec=0) is False
    assert sent(sim) == []


def test_dismissal_posts_escape_to_the_menu_window_only(sim, chat):
    win, _, items = open_menu(sim, chat)
    menu_window = sim.menus()[0].window
    mark = sim.journal.mark()
    Kit._dismiss_menu_guarded(items)
    assert [(h, msg, wp, lp) for h, msg, wp, lp in posted(sim, mark)] == [
        (menu_window.handle, WM_KEYDOWN, VK_ESCAPE, 0), (menu_window.handle, WM_KEYUP, VK_ESCAPE, 0)]
    assert menu_window.class_name == MENU_CLASS
    sim.clock.advance(0.05)
    assert sim.menus() == [] and win.alive


@pytest.mark.parametrize("case,to_menu", [
    ("empty", False), ("none", False),
    ("closed", False),          # the menu closed before the dismissal
    ("in_popout", False),       # a menu inside the pop-out: the window under it is the pop-out's own
    ("first_gone", True),       # the menu root is still reached from a later entry
    ("nothing_under", True),    # no window under the entry: the menu root's own window
    ("process_unknown", False),  # no entry's process can be read: no window is known for the menu's
])
def test_dismissal_sends_escape_only_to_a_window_verified_as_the_menu(sim, chat, case, to_menu):
    win, _, items = open_menu(sim, chat, menu_shape="in_popout" if case == "in_popout" else "normal")
    menu_window = sim.menus()[0].window
    if case == "closed":
        Kit._dismiss_menu_guarded(items)
        sim.clock.advance(0.05)
        assert sim.menus() == []
    elif case == "first_gone":
        sim.menus()[0].children[0].vanish()
    elif case == "nothing_under":
        sim.fault("window_from_point", result=0)
    elif case == "process_unknown":
        sim.fault("process_id", times=None, error="platform")
    mark = sim.journal.mark()
    Kit._dismiss_menu_guarded({"empty": [], "none": None}.get(case, items))
    assert escapes(sim, mark) == ([menu_window.handle] if to_menu else [])
    assert sim.journal(op="send_input", since=mark) == [] and win.handle not in [h for h, *_ in posted(sim, mark)]
    sim.clock.advance(0.05)
    assert win.alive and (sim.menus() == []) == (to_menu or case == "closed")
