"""The main window's session list and its rows: the row of a chat by its title (the direct search,
then the scan with its order of matches), the double click on a row, and the double click posted
where the first row stands."""

import logging

import pytest

from pellix.infra.uia import driver

LOGGER = "pellix.infra.uia.driver"
DOWN, UP = 0x0201, 0x0202


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    seen = [len(caplog.records)]

    def new_lines():
        """The driver's lines since the last call."""
        records, seen[0] = caplog.records[seen[0]:], len(caplog.records)
        return [r.getMessage() for r in records if r.name == LOGGER]
    return new_lines


def make_driver(sim, rows, **knobs):
    """A driver over a session list that shows `rows` top first."""
    sim.reset(**knobs)
    sim.clock.use_virtual()
    for title in reversed(rows):   # each new chat takes the top row
        sim.add_chat(title)
    return driver.WeChatDriver()


def without_direct_search(sim):
    """The search by AutomationId fails, so the scan of the rows decides."""
    sim.fault("find_first", times=None,
              when=lambda args: (args[1]["automation_id"] or "").startswith("session_item_"))


def row_clicks(sim):
    return [m for m in sim.main().messages() if m[0] in (DOWN, UP)]


# rows top first, title, fuzzy -> Name of the row found, scan line (None: not found)
@pytest.mark.parametrize("rows, title, fuzzy, found, line", [
    (["Lily", "Li"], "Li", False, "Li", "find_session_item: 遍历命中 AutomationId -> session_item_Li"),
    (["Joanna", "Ann (2)", "Ann"], "Ann", False, "Ann", "find_session_item: 遍历命中 AutomationId -> session_item_Ann"),
    (["Lily", "LI"], "Li", False, "LI", "find_session_item: 兜底命中 Name -> LI"),   # equal Name, case ignored
    (["Lily", "Bob"], "li", False, "Lily", "find_session_item: 兜底命中 Name -> Lily"),   # prefix, no better row
    (["Bob", "Alice"], "Li", False, None, "find_session_item: 未找到会话项 -> Li"),
    (["Bob", "Alice"], "Li", True, "Alice", "find_session_item: 兜底命中 Name -> Alice"),   # not by its id
    (["Joanna", "Ann"], "nn", True, "Joanna", "find_session_item: 模糊命中 AutomationId -> session_item_Joanna"),
    (["Ann"], "Ann ", False, "Ann", "find_session_item: 遍历命中 AutomationId -> session_item_Ann"),
    (["Ann"], " Ann", False, None, "find_session_item: 未找到会话项 ->  Ann"),   # the blank stays in the key
])
def test_the_scan_prefers_the_chats_own_row(sim, lines, rows, title, fuzzy, found, line):
    d = make_driver(sim, rows)
    without_direct_search(sim)
    item = d.find_session_item(title, fuzzy=fuzzy)
    assert (item.Name if item else None) == found
    assert lines()[-1] == line


def test_direct_search_finds_the_row_beyond_the_scan(sim, lines):
    titles = [f"chat{i:02}" for i in range(45)]
    d = make_driver(sim, titles)
    lines()
    assert d.find_session_item("chat44", max_scan=0).AutomationId == "session_item_chat44"
    assert d.find_session_item("chat00 ").Name == "chat00"   # a trailing blank leaves the key
    assert lines() == []                                      # the direct search logs nothing
    without_direct_search(sim)
    assert d.find_session_item("chat44") is None              # row 44: past the 40 rows scanned
    assert d.find_session_item("chat39").Name == "chat39"
    assert d.find_session_item("chat00", max_scan=0) is None


def test_no_title_or_no_list_finds_nothing(sim, lines):
    d = make_driver(sim, ["Ann"])
    mark = sim.journal.mark()
    assert d.find_session_item("") is None and d.find_session_item(None) is None
    assert sim.journal(since=mark) == []
    assert d.get_session_list().AutomationId == "session_list"
    sim.client.hide_main()
    lines()
    assert d.get_session_list() is None
    assert d.find_session_item("Ann") is None
    assert "find_session_item: 未找到会话项 -> Ann" not in lines()


def test_double_click_on_a_row_opens_its_popout(sim):
    d = make_driver(sim, ["Bob", "Ann"])
    item = d.find_session_item("Bob")
    assert d.activate_session_item(item, d._hwnd, False) is True
    lp = (96 << 16) | 180   # centre of the first row, (60, 64, 300, 128) in the client area
    assert row_clicks(sim) == [(DOWN, 1, lp), (UP, 0, lp), (DOWN, 1, lp), (UP, 0, lp)]
    sim.clock.advance(0.1)
    assert [w.title for w in sim.popouts()] == ["Bob"]


def leftover_search_popover(sim, d):
    d._enter_chat_via_search("Jo", True)   # no exact match: the pop-over stays over the rows


def foreign_window_in_front(sim, d):
    sim.foreign.activate()                 # the editor lies over the rows until the main window comes forward


def foreign_window_on_top(sim, d):
    sim.foreign.activate()
    sim.foreign.window.topmost = True      # it stays over the rows when the main window comes forward


# What covers the row's point -> the halves sent, whether the chat's pop-out opens, the line.
@pytest.mark.parametrize("cover, halves, opens, line", [
    (None, 2, True, None),
    (leftover_search_popover, 0, False, None),
    (foreign_window_in_front, 2, True, None),
    (foreign_window_on_top, 0, False,
     "[double_click_session_row] 会话 'Ann' 的会话项所在处被别的窗口（0x%X）盖住，主窗置前台后仍然如此，没有双击"),
])
def test_the_confirmed_double_click_goes_only_where_the_row_lies(sim, lines, cover, halves, opens, line):
    d = make_driver(sim, ["Ann", "Joanna"])
    if cover is not None:
        cover(sim, d)
    lines()
    assert d._double_click_session_row("Ann") == halves
    sim.clock.advance(0.2)
    assert len(row_clicks(sim)) == 2 * halves
    assert [w.title for w in sim.popouts()] == (["Ann"] if opens else [])
    assert sim.events("candidate_clicked") == []
    if line is not None:
        assert line % sim.foreign.window.handle in lines()
    assert d._double_click_session_row("Nobody") == 0 and d._session_row("Ann", 1) is None


# The client rebuilds every row at each change of the list: a row gone when its place is read is
# found again, not taken for a row out of sight.
@pytest.mark.parametrize("rebuilt", [1, 2], ids=["once", "twice"])
def test_a_row_rebuilt_under_the_reading_of_its_place_is_double_clicked_all_the_same(sim, lines, rebuilt):
    d = make_driver(sim, ["Bob", "Ann"])
    sim.fault("bounding_rectangle", times=rebuilt, error="gone",
              when=lambda args: args[0]["class_name"] == "mmui::ChatSessionCell" and args[0]["name"] == "Ann")
    assert d._double_click_session_row("Ann") == 2
    sim.clock.advance(0.2)
    assert [w.title for w in sim.popouts()] == ["Ann"]
    assert not [m for m in lines() if "不在会话列表的可见部分" in m]


def test_double_click_refused_without_a_live_row_or_a_window(sim, lines):
    d = make_driver(sim, ["Bob", "Ann"])
    item = d.find_session_item("Ann")
    lines()
    assert d.activate_session_item(item, None) is False
    assert d.activate_session_item(None, d._hwnd) is False
    sim.find(automation_id="session_item_Ann").vanish()
    assert d.activate_session_item(item, d._hwnd) is False
    assert row_clicks(sim) == [] and lines() == []


def test_double_click_on_a_hung_client_gives_up_within_its_bound(sim, caplog):
    d = make_driver(sim, ["Ann"])
    item = d.find_session_item("Ann")
    sim.main().knobs.hung = True
    caplog.set_level(logging.WARNING)
    t0 = sim.clock.now()
    assert d.activate_session_item(item, d._hwnd) is False
    assert sim.clock.now() - t0 == pytest.approx(2.0)
    assert [r.msg for r in caplog.records] == ["[_mouse_double_click_center] 发送双击消息失败: %s"]


def test_double_click_where_the_first_row_stands(sim, lines):
    d = make_driver(sim, ["Bob", "Ann"])
    sim.client.set_main_rect((100, 50, 1100, 850))
    t0 = sim.clock.now()
    assert d._double_click_first_session_by_offset() is True
    assert sim.clock.now() - t0 == pytest.approx(0.23)
    sim.clock.advance(0.1)
    lp = (84 << 16) | 170
    assert row_clicks(sim) == [(DOWN, 1, lp), (UP, 0, lp), (DOWN, 1, lp), (UP, 0, lp)]
    assert [w.title for w in sim.popouts()] == ["Bob"]
    assert lines()[-1] == "双击成功"
    d._hwnd = None
    assert d._double_click_first_session_by_offset() is False
    d._hwnd = sim.main().handle
    sim.client.hide_main()                       # a handle that names no window
    assert d._double_click_first_session_by_offset() is False
    got = lines()
    assert got[-2] == "双击失败：主窗口句柄不存在" and got[-1].startswith("双击失败：")
