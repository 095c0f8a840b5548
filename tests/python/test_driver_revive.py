"""Bringing back a main window hidden in the tray by starting the running client's program file."""

import logging

import pytest

from pellix.infra.uia import driver, typepost

LOGGER = "pellix.infra.uia.driver"
PROGRAM = "C:\\Program Files\\Tencent\\Weixin\\Weixin.exe"
NO_CLIENT = "[唤起主窗] 没找到正在运行的微信进程,无法唤起——微信可能是真的退出了,需要人工启动"


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    seen = [len(caplog.records)]

    def new_lines():
        """(level, text) of the driver's lines since the last call."""
        records, seen[0] = caplog.records[seen[0]:], len(caplog.records)
        return [(r.levelname, r.getMessage()) for r in records if r.name == LOGGER]
    return new_lines


@pytest.fixture
def d(sim):
    sim.clock.use_virtual()
    return driver.WeChatDriver()


def started(sim, since):
    return [r.args[0] for r in sim.journal(op="shell_execute", since=since)]


def test_escape_hides_the_main_window_and_revival_brings_it_back(sim, d, lines):
    sim.add_chat("Ann")
    sim.client.open_chat("Ann")
    old = d._hwnd
    sim.set_focus(sim.find(class_name="mmui::ChatInputField"))   # the focus in the main window
    typepost.send_escape()
    assert sim.main() is None and [e["cause"] for e in sim.events("main_hidden")] == ["escape"]
    lines()
    mark = sim.journal.mark()
    assert d.revive_main_window() is True
    assert started(sim, mark) == [PROGRAM]
    new = sim.main().handle
    assert d._hwnd == new != old
    got = lines()
    assert ("WARNING", f"[唤起主窗] 主窗口不见了(多半被收进托盘),重新拉起: {PROGRAM}") in got
    assert ("INFO", f"[唤起主窗] 已恢复, hwnd=0x{new:08X}") in got
    assert [e["window"] for e in sim.events("activation_click")] == [new]
    assert d._root().ClassName == "mmui::MainWindow"   # later operations work on the new window


def test_a_present_main_window_is_taken_as_it_is(sim, d, lines):
    d._hwnd = None
    lines()
    mark = sim.journal.mark()
    assert d.revive_main_window(timeout_sec=0) is True
    assert d._hwnd == sim.main().handle
    assert started(sim, mark) == [] and sim.events("activation_click") == []
    assert [text for _, text in lines()] == [
        f"[_find_wechat_hwnd] 命中主窗: hwnd=0x{d._hwnd:08X}, class=mmui::MainWindow, title='微信'"]


@pytest.mark.parametrize("case", ["quit", "look-alike only"])
def test_no_running_client_starts_nothing(sim, d, lines, case):
    sim.client.quit()
    if case == "look-alike only":   # its image name only begins with weixin
        sim.add_window(class_name="Qt51514QWindowIcon", title="微信", pid=4300)
    lines()
    mark = sim.journal.mark()
    assert d.revive_main_window() is False
    assert started(sim, mark) == []
    assert lines() == [("ERROR", NO_CLIENT)]


def test_program_file_that_cannot_be_started(sim, d, lines):
    sim.client.hide_main()
    sim.knobs.program_file_missing = True
    lines()
    assert d.revive_main_window() is False
    assert lines()[-1] == ("ERROR", "[唤起主窗] 启动失败: the system cannot find the file specified")


@pytest.mark.parametrize("timeout, waited, shown", [(0, 1.0, "0.0"), (-3, 1.0, "-3.0"), (1.55, 1.55, "1.6")])
def test_main_window_later_than_the_wait(sim, d, lines, timeout, waited, shown):
    sim.client.hide_main()
    old = d._hwnd
    sim.knobs.revive_delay = 5.0
    t0 = sim.clock.now()
    assert d.revive_main_window(timeout_sec=timeout) is False
    assert waited <= sim.clock.now() - t0 < waited + 0.3 + 1e-9   # searched every 0.3 s
    assert lines()[-1] == ("ERROR", f"[唤起主窗] 等了 {shown}s 主窗仍未出现")
    assert d._hwnd == old
    sim.clock.advance(5.0)
    mark = sim.journal.mark()
    assert d.revive_main_window() is True and started(sim, mark) == []
