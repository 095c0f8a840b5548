"""Pop-out windows by chat title: the lookup and its cache (shared with listener threads), the
exact-title preference, clearing the cache, and the focus operation on a chat window."""

import itertools
import logging
import threading

import pytest

from pellix import _platform
from pellix.infra.uia import driver

LOGGER = "pellix.infra.uia.driver"
CACHE_LINE = "从缓存中找到子窗口：%s"


@pytest.fixture
def d(sim):
    sim.clock.use_virtual()
    for title in ("Ann", "Joanna", "Ann (2)", "Bob"):
        sim.add_chat(title)
    return driver.WeChatDriver()


def test_second_thread_gets_the_cached_window_without_ui_automation(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    sim.add_chat("Ann")
    popout = sim.open_popout("Ann")
    d = driver.WeChatDriver()
    found, marks = [], []

    def listener():
        found.append(d.find_chat_subwindow("Ann", timeout_sec=1.5))
        marks.append(sim.journal.mark())
        found.append(d.find_chat_subwindow("Ann", timeout_sec=1.5))
        marks.append(sim.journal.mark())

    t = threading.Thread(target=listener)
    t.start()
    while t.is_alive():   # the caller's thread works on the main window meanwhile
        d._focus_main()
        d._poke_chat_input_area()
    t.join()
    walk = sim.journal(op="enum_windows", since=0)
    thread = [r.thread for r in walk if r.seq < marks[0]][-1]
    hit = [r for r in sim.journal(thread=thread, since=marks[0]) if r.seq < marks[1]]
    assert found[0] == found[1] and found[0].Name == "Ann"
    assert [(r.iface, r.op) for r in hit] == [("windows", "window_thread_process_id")]
    assert [r.getMessage() for r in caplog.records if r.msg == CACHE_LINE] == ["从缓存中找到子窗口：Ann"]
    assert d._child_window_cache["Ann"]["hwnd"] == popout.handle


def test_a_popout_closed_by_hand_leaves_the_cache_on_the_next_lookup(sim, d):
    first = sim.open_popout("Ann")
    assert d.find_chat_subwindow("Ann").Name == "Ann"
    sim.close_popout("Ann")
    assert d.find_chat_subwindow("Ann") is None
    assert d._child_window_cache == {}
    again = sim.open_popout("Ann")
    assert again.handle != first.handle
    assert d.find_chat_subwindow("Ann") is not None
    assert d._child_window_cache["Ann"]["hwnd"] == again.handle


@pytest.mark.parametrize("order", list(itertools.permutations(("Joanna", "Ann", "Ann (2)"))))
def test_only_exact_titles_are_cached_and_an_exact_window_wins_as_soon_as_it_is_open(sim, d, order):
    opened = []
    for title in order:
        sim.open_popout(title)
        opened.append(title)
        for asked in ("Ann", "Ann (2)", "Joanna"):
            found = d.find_chat_subwindow(asked)
            containing = [t for t in opened if asked in t]
            if asked in opened:
                assert found.Name == asked
            elif containing:                      # a name the client decorated still answers
                assert found.Name in containing
            else:
                assert found is None
        assert {t: e["window"].Name for t, e in d._child_window_cache.items()} == {t: t for t in opened}
    assert d.find_chat_subwindow("oan").Name == "Joanna" and "oan" not in d._child_window_cache


@pytest.mark.parametrize("title", [None, "", "ann", " Ann ", "Bob"])
def test_lookups_that_find_nothing(sim, d, title):
    sim.open_popout("Ann")
    sim.add_window(class_name="Qt51514QWindowIcon", title="Bob", pid=5151,
                   element_class="mmui::ChatSingleWindow", name="Bob")   # not the client's
    mark = sim.journal.mark()
    assert d.find_chat_subwindow(title, timeout_sec=5) is None
    if not title:
        assert sim.journal(since=mark) == []
    assert d._child_window_cache == {}


def test_handle_lookup(sim, d):
    assert d.find_wechat_child_hwnd() is None
    bob = sim.open_popout("Bob")
    assert d.find_wechat_child_hwnd() == bob.handle
    assert d.find_wechat_child_hwnd("微信") is None   # the main window is never a pop-out


def test_an_error_of_an_unrelated_window_ends_the_lookup(sim, d):
    sim.open_popout("Ann")
    sim.open_popout("Bob")                             # on top: met first
    sim.fault("element_from_handle", nth=1)
    with pytest.raises(_platform.PlatformError):
        d.find_chat_subwindow("Ann")
    sim.fault("element_from_handle", nth=2)           # Ann fails after Bob, which contains "o"
    assert d.find_chat_subwindow("o").Name == "Bob"


# (title, hwnd of) -> titles left
@pytest.mark.parametrize("title, hwnd_of, left", [
    ("Ann", "Bob", ["Bob", "Joanna"]),     # the title alone decides
    (None, "Bob", ["Ann", "Joanna"]),
    (None, None, []),
    ("", 0, []),
    ("Nobody", None, ["Ann", "Bob", "Joanna"]),
])
def test_clearing_the_cache(sim, d, title, hwnd_of, left):
    windows = {t: sim.open_popout(t) for t in ("Ann", "Bob", "Joanna")}
    for t in windows:
        d.find_chat_subwindow(t)
    hwnd = windows[hwnd_of].handle if isinstance(hwnd_of, str) else hwnd_of
    d._clear_child_window_cache(hwnd=hwnd, title=title)
    assert sorted(d._child_window_cache) == left


def test_switch_to_a_chat_window_by_its_exact_name(sim, d, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    ann = sim.open_popout("Ann")
    sim.set_foreground(sim.main())
    assert d.switch_to_chat_window("An") is False
    assert d.switch_to_chat_window("Ann") is True and sim.foreground() == ann.handle
    d._hwnd = None
    assert d.switch_to_chat_window("Ann") is False
    assert [r.getMessage() for r in caplog.records if r.name == LOGGER][-3:] == [
        "未找到与 An 的聊天窗口。", "已切换到与 Ann 的聊天窗口。", "主窗口未找到，无法切换聊天窗口。"]
