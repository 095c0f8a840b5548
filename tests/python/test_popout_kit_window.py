"""ChatPopoutKit's operations on its own pop-out window: the lookup by title with the cached window,
the message list and its last child, full-height resize, wheel and key scrolling, closing, and the
one-try copy of the last message."""

import logging
import math

import pytest

from keystrokes import mouse_actions

from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from popout_scene import CF_DIB, log_lines

WM_CLOSE = 0x0010
LIST = (900, 160, 1880, 700)          # the default pop-out's message list
PICTURE = (3, 2, bytes(range(24)))


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    chat = sim.add_chat("Alice")
    for i in range(30):
        chat.deliver_text("Alice", f"消息 {i}")   # 78 px each: far more than the 540 px list
    return chat


@pytest.fixture
def win(sim, chat):
    return sim.open_popout("Alice")


def desktop_walks(sim, since=None):
    return len(sim.journal(op="desktop_root", since=since))


# ---------------------------------------------------------------- get_window

def test_get_window_finds_the_popout_and_keeps_it(sim, win, caplog):
    caplog.set_level(logging.INFO)
    kit = Kit("  Alice ")
    assert kit.title == "Alice" and kit._win is None
    found = kit.get_window()
    assert found == win.root.element() and kit._win is found
    assert log_lines(caplog) == [("INFO", "命中聊天子窗: cls=%s, name=%r", ("mmui::ChatSingleWindow", "Alice"))]
    mark = sim.journal.mark()
    assert kit.get_window() is found and desktop_walks(sim, mark) == 0   # the cached window, no search


@pytest.mark.parametrize("window_name, title, found", [
    ("Alice (3)", "Alice", True),     # the title inside the Name
    ("Ali", "Alice", True),           # the Name inside the title
    ("Bob", "Alice", False),
    ("", "Alice", False),             # an empty Name matches no title
    ("   ", "Alice", False),
])
def test_get_window_matches_names_and_titles_both_ways(sim, window_name, title, found):
    sim.clock.use_virtual()
    sim.add_chat("chat", window_name=window_name)
    popout = sim.open_popout("chat")
    window = Kit(title, timeout_sec=0).get_window()
    assert (window == popout.root.element() if found else window is None)


def test_an_empty_title_searches_nothing(sim, win, caplog):
    mark = sim.journal.mark()
    assert Kit("").get_window() is None
    assert desktop_walks(sim, mark) == 0
    assert log_lines(caplog) == [("WARNING", "get_window: title 为空", ())]


def test_a_search_runs_at_least_half_a_second_of_passes(sim, chat, caplog):
    kit = Kit("Nobody", timeout_sec=0.1)
    start, mark = sim.clock.now(), sim.journal.mark()
    assert kit.get_window() is None
    assert sim.clock.now() - start == pytest.approx(0.6)   # passes at 0, 0.2, 0.4, each followed by 0.2 s
    assert desktop_walks(sim, mark) == 3
    assert log_lines(caplog) == [("WARNING", "超时未找到 mmui::ChatSingleWindow, title=%r", ("Nobody",))]


@pytest.mark.parametrize("timeout", [math.nan, math.inf, "soon"])
def test_a_timeout_that_is_no_finite_number_is_refused(sim, chat, timeout):
    with pytest.raises((ValueError, TypeError)):
        Kit("Alice", timeout_sec=timeout).get_window()


def test_cached_window_that_no_longer_exists_stays_and_one_unreadable_is_dropped(sim, win):
    kit = Kit("Alice", timeout_sec=0)
    cached = kit.get_window()
    sim.fault("exists", times=None, result=False)
    win.root.name = "Zed"                                 # nothing else answers to the title now
    assert kit.get_window() is None and kit._win is cached
    sim.clear_faults()
    win.root.fail("BoundingRectangle", nth=1, times=1, error="platform")
    assert kit.get_window() is None and kit._win is None
    win.root.name = "Alice"
    assert kit.get_window() == cached and kit._win == cached
    win.root.name = "Zed"
    kit._win = "no window"                                # a cached value that is no element is dropped
    assert kit.get_window() is None and kit._win is None


def test_a_closed_window_is_searched_again(sim, chat, win):
    kit = Kit("Alice", timeout_sec=0)
    first = kit.get_window()
    sim.close_popout("Alice")
    second_win = sim.open_popout("Alice")
    found = kit.get_window()
    assert found == second_win.root.element() and found != first and kit._win is found


# ---------------------------------------------------------------- the list and its last child

def test_message_list_prefers_a_list_named_with_the_word(sim, chat, caplog):
    caplog.set_level(logging.DEBUG)
    sim.knobs.list_decoy = True
    sim.knobs.list_decorations = True
    win = sim.open_popout("Alice")
    kit = Kit("Alice")
    lst = kit._find_message_list(win.root.element())
    assert lst == sim.find(automation_id="chat_message_list", window=win).element()
    last = kit.get_last_message_item()
    assert last == sim.find(class_name="mmui::ChatListFooter", window=win).element()   # not a message: taken
    assert ("DEBUG", "使用消息列表: %r", ("消息",)) in log_lines(caplog)


def test_message_list_falls_back_to_the_first_list(sim, caplog):
    caplog.set_level(logging.DEBUG)
    other = sim.add_window(rect=(0, 0, 400, 300))
    first = other.root.add("ListControl", name="a")
    other.root.add("ListControl", name="b")
    assert Kit("x")._find_message_list(other.root.element()) == first.element()
    assert log_lines(caplog)[-1] == ("DEBUG", "使用第一个 ListControl 作为消息列表", ())
    assert Kit("x")._find_message_list(None) is None
    assert log_lines(caplog)[-1] == ("WARNING", "未找到 ListControl 消息列表", ())


def test_last_item_of_an_empty_list(sim, caplog):
    sim.clock.use_virtual()
    sim.add_chat("Empty")
    sim.open_popout("Empty")
    assert Kit("Empty").get_last_message_item() is None
    assert log_lines(caplog)[-1] == ("WARNING", "消息列表没有子项", ())


# ---------------------------------------------------------------- resize, scroll, close

def test_resize_full_height_keeps_the_left_edge_and_width(sim, chat, caplog):
    caplog.set_level(logging.INFO)
    win = sim.open_popout("Alice", rect=(100, 50, 900, 650))
    assert Kit("Alice").resize_full_height() is True
    assert win.rect == (100, 0, 900, 1080)
    assert log_lines(caplog)[-1] == ("INFO", "resize: hwnd=%s, old=(%s,%s,%s,%s), new=(%s,%s,%s,%s), ok=%s",
                                     (win.handle, 100, 50, 900, 650, 100, 0, 900, 1080, True))
    lst = sim.find(automation_id="chat_message_list", window=win)
    assert lst.rect == (100, 60, 900, 1080 - 200)          # the list follows the new size


# The height is that of the monitor the window is on, its work area (the task bar left free): a
# window on a second monitor, beside the primary or left of it, is not stretched to the primary's.
@pytest.mark.parametrize("rect, expected", [
    ((2000, 300, 2600, 700), (2000, 0, 2600, 1160)),       # right of the primary, taller
    ((-1500, 300, -900, 700), (-1500, 40, -900, 800)),     # left of it, shorter, its task bar on top
    ((100, 50, 900, 650), (100, 0, 900, 1040)),            # the primary, its task bar below
])
def test_resize_full_height_takes_the_work_area_of_the_windows_monitor(sim, chat, rect, expected):
    sim.knobs.monitors = [((0, 0, 1920, 1080), (0, 0, 1920, 1040)), (1920, 0, 3840, 1160),
                          ((-1920, 0, 0, 800), (-1920, 40, 0, 800))]
    win = sim.open_popout("Alice", rect=rect)
    assert Kit("Alice").resize_full_height() is True
    assert win.rect == expected


def test_nothing_found_nothing_done(sim, chat):
    kit = Kit("Nobody", timeout_sec=0)
    mark = sim.journal.mark()
    assert kit.resize_full_height() is False and kit.close_window() is False
    assert kit.get_last_message_item() is None and kit.copy_last_message_by_ratio() is False
    assert kit.scroll_message_list() is None
    assert sim.journal(op="move_window", since=mark) == [] and sim.journal(op="post_message", since=mark) == []


def test_wheel_scrolling_moves_the_real_cursor_to_the_list_and_scrolls(sim, win):
    mark, start = sim.journal.mark(), sim.clock.now()
    Kit("Alice").scroll_message_list("up", 3)
    sim.clock.advance(0.01)
    centre = ((LIST[0] + LIST[2]) // 2, (LIST[1] + LIST[3]) // 2)
    assert sim.cursor() == centre
    assert mouse_actions(sim, mark) == [(0x0800, 120)] * 3
    assert win.scroll_offset == 3 * 55
    assert sim.clock.now() - start >= 3 * (0.01 + 0.08)


@pytest.mark.parametrize("direction, steps, notches", [
    ("up", 2.9, 2), ("down", 0, -1), ("UP", -4, -1), ("", 1, -1), (None, 2, -2),
])
def test_direction_and_steps(sim, win, direction, steps, notches):
    win.scroll_offset = 500
    Kit("Alice").scroll_message_list(direction, steps)
    assert win.scroll_offset == 500 + 55 * notches


@pytest.mark.parametrize("steps", [2**63, 2**70])
def test_a_step_count_beyond_64_bits_is_refused_before_any_step(sim, win, steps):
    mark = sim.journal.mark()
    with pytest.raises(OverflowError):
        Kit("Alice").scroll_message_list(None, steps)
    assert sim.journal(op="mouse_event", since=mark) == [] and win.scroll_offset == 0


def test_key_scrolling_pages_the_focused_list(sim, win):
    mark = sim.journal.mark()
    Kit("Alice").scroll_message_list("up", 2, use_wheel=False)
    assert win.scroll_offset == 2 * (LIST[3] - LIST[1])
    assert sim.journal(op="set_cursor_pos", since=mark) == []
    Kit("Alice").scroll_message_list("down", 1, use_wheel=False)
    assert win.scroll_offset == LIST[3] - LIST[1]


def test_key_scrolling_pages_only_while_the_pop_out_is_in_front(sim, win, caplog):
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"
    Kit("Alice").scroll_message_list("up", 2, use_wheel=False)
    assert sim.keys(sim.foreign.window) == "" and win.scroll_offset == 0
    assert log_lines(caplog)[-1] == ("WARNING", "scroll: 聊天子窗不在前台，为免按键打到别的程序，不翻页", ())


def test_a_list_without_rectangle_is_not_scrolled(sim, win, caplog):
    sim.find(automation_id="chat_message_list", window=win).fail("BoundingRectangle", nth=1, times=None)
    mark = sim.journal.mark()
    Kit("Alice").scroll_message_list("up", 2, use_wheel=False)
    assert win.scroll_offset == 0 and sim.journal(op="send_input", since=mark) == []
    assert log_lines(caplog)[-1][:2] == ("WARNING", "scroll: 获取消息列表矩形失败: %s")


def test_a_bad_steps_value_reaches_the_caller(sim, win):
    with pytest.raises(ValueError):
        Kit("Alice").scroll_message_list("up", math.nan)


def test_close_through_the_window_pattern_posts_no_wm_close(sim, win, caplog):
    caplog.set_level(logging.INFO)
    mark = sim.journal.mark()
    assert Kit("Alice").close_window() is True
    assert not win.alive and [e["cause"] for e in sim.events("popout_closed")] == ["window_close"]
    assert [r for r in sim.journal(op="post_message", since=mark) if r.args[1] == WM_CLOSE] == []
    assert log_lines(caplog)[-1] == ("INFO", "close: 使用 WindowPattern.Close() 成功", ())


@pytest.mark.parametrize("pattern", ["missing", "unreadable", "close_raises"])
def test_close_falls_back_to_wm_close(sim, win, caplog, pattern):
    caplog.set_level(logging.INFO)
    if pattern == "missing":
        win.root.remove_pattern("Window")
    elif pattern == "unreadable":
        win.root.pattern_fault("Window", "platform")
    else:
        sim.fault("window_close", error="platform")
    assert Kit("Alice").close_window() is True
    sim.clock.advance(0.05)
    assert [e["cause"] for e in sim.events("popout_closed")] == ["wm_close"]
    lines = log_lines(caplog)
    assert lines[-1] == ("INFO", "close: PostMessageW WM_CLOSE, hwnd=%s, ok=%s", (win.handle, True))
    assert (lines[-2][:2] == ("WARNING", "close: WindowPattern.Close 失败: %s")) is (pattern == "close_raises")


# ---------------------------------------------------------------- copy of the last message

def test_copy_last_message_puts_the_last_item_on_the_clipboard(sim, chat, win, caplog):
    caplog.set_level(logging.INFO)
    chat.deliver_image("Alice", picture=PICTURE)
    start = sim.clock.now()
    assert Kit("Alice").copy_last_message_by_ratio() is True
    assert sim.clock.now() - start == pytest.approx(0.02 + 0.15 + 0.01 + 0.02)   # right click, settle, entry click
    sim.clock.advance(0.05)
    assert sim.clipboard.formats() == [CF_DIB] and sim.clipboard.picture() == PICTURE
    assert log_lines(caplog)[-1] == ("INFO", "copy_last: click copy result: %s", (True,))


def test_copy_last_of_a_flat_item_warns_without_a_click(sim, chat, win, caplog):
    chat.deliver_text("Alice", "flat", height=0)
    mark = sim.journal.mark()
    assert Kit("Alice").copy_last_message_by_ratio() is False
    assert sim.journal(op="post_message", since=mark) == []
    assert log_lines(caplog)[-1] == ("WARNING", "copy_last: 消息项矩形尺寸异常: w=%s, h=%s", (980, 0))


# The last item's process cannot be read: no menu could be told for the client's, so none is opened
# (no right click) and no entry clicked.
def test_copy_last_of_an_item_whose_process_cannot_be_read_clicks_nothing(sim, chat, win, caplog):
    last = chat.deliver_image("Alice", picture=PICTURE)
    sim.fault("process_id", times=None, error="platform", when=lambda args: args[0]["serial"] == last.node.serial)
    mark = sim.journal.mark()
    assert Kit("Alice").copy_last_message_by_ratio() is False
    assert sim.journal(op="post_message", since=mark) == [] and sim.journal(op="send_message_timeout", since=mark) == []
    assert sim.menus() == [] and sim.clipboard.formats() != [CF_DIB]
    assert log_lines(caplog)[-1] == ("WARNING", "%s: 读不出消息所属的进程，认不出哪个菜单是它的，不右键", ("copy_last",))
