"""Attaching the driver: the main-window search with its accessibility pulse rules, and the
discovery of the client's windows among the desktop's top-level windows."""

import importlib.resources
import logging
import time

import pytest

from pellix.infra.uia import driver, focus_pulse

PULSE = focus_pulse.uia_event_pulse
LOGGER = "pellix.infra.uia.driver"
NO_CLIENT = "未找到微信主窗口，请先手动打开微信。"
SHELL = "检测到微信外壳窗口，但 UIA 主窗未启用。\n请在当前窗口完成登录（或关闭微信重开）后，再点击一次启动。"
SHELL_WARNING = "检测到微信 Qt51514QWindowIcon 外壳，但未发现 mmui::MainWindow。"


def settle(predicate, timeout=5.0):
    end = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < end, "condition not reached"
        time.sleep(0.01)


@pytest.fixture
def pulse(sim):
    """The shared pulse, running when the test starts; stopped afterwards."""
    PULSE.start()
    settle(PULSE.is_active)
    yield PULSE
    PULSE.stop()


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return lambda: [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


def test_no_client_raises_and_stops_an_active_pulse(sim, pulse, lines):
    sim.reset("none")
    with pytest.raises(RuntimeError) as info:
        driver.WeChatDriver()
    assert str(info.value) == NO_CLIENT
    assert not PULSE.is_active()
    assert lines() == []


def test_shell_only_starts_the_pulse_once(sim, lines):
    sim.reset("shell", wake_on_subscription=False)
    PULSE.stop()
    try:
        for _ in range(2):
            with pytest.raises(RuntimeError) as info:
                driver.WeChatDriver()
            assert str(info.value) == SHELL
            settle(PULSE.is_active)
        found = ("INFO", "✅️成功找到微信主窗口程序！！！")
        assert lines() == [found, ("WARNING", SHELL_WARNING), ("INFO", "请完成登录/重开微信后，再点一次启动。"),
                           found, ("WARNING", SHELL_WARNING),
                           ("INFO", "核心程序已在运行。请完成登录/重开微信后，再点一次启动。")]
        assert [h["op"] for h in sim.handler_log()] == ["add"]
    finally:
        PULSE.stop()


def test_main_window_attaches_after_stopping_the_pulse(sim, pulse, monkeypatch):
    seen = []

    class Recorder:
        def __getattr__(self, level):
            return lambda tmpl, *args, **kw: seen.append((level, tmpl % args, PULSE.is_active()))

    monkeypatch.setattr(driver, "logger", Recorder())
    sim.set_foreground(sim.foreign.window)
    d = driver.WeChatDriver()
    main = sim.main()
    assert ("info", "微信启动成功", False) in seen
    assert d._hwnd == main.handle and sim.foreground() == main.handle
    assert sim.focus() == main.root
    assert d._child_window_cache == {} and d._t_marks is None and d.last_send_fail_stage is None
    assert d._search_diag_done is False


def test_missing_selector_document_fails_before_any_window_search(sim, pulse, monkeypatch):
    def missing(package):
        raise ModuleNotFoundError(package)

    monkeypatch.setattr(importlib.resources, "files", missing)
    mark = sim.journal.mark()
    with pytest.raises(FileNotFoundError):
        driver.WeChatDriver()
    assert sim.journal(iface="windows", since=mark) == [] and sim.journal(iface="uia", since=mark) == []
    assert PULSE.is_active()


@pytest.mark.parametrize("weixin_name, kept", [("", None), ("微信", "微信"), (5, None), (None, None)])
def test_weixin_name_is_kept_only_as_a_non_empty_text(sim, weixin_name, kept):
    sim.clock.use_virtual()
    assert driver.WeChatDriver(weixin_name)._weixin_name == kept


@pytest.fixture
def detached(sim):
    """A driver whose client then hid its main window: the searches see only scripted windows."""
    sim.clock.use_virtual()
    d = driver.WeChatDriver()
    sim.client.hide_main()
    return d


# (pid, element class, element Name, window text) -> found by the main-window search
@pytest.mark.parametrize("pid, cls, name, text, found", [
    (4242, "mmui::MainWindow", "微信", "微信", True),
    (4242, "mmui::MainWindow", "WEIXIN", "", True),
    (4242, "mmui::MainWindow", "WeChat", "微信", False),          # the title only in the window text
    (4242, "mmui::ChatSingleWindow", "微信", "微信", False),      # another class
    (4300, "mmui::MainWindow", "微信", "微信", False),            # weixin_update.exe
    (4301, "mmui::MainWindow", "微信", "微信", False),            # Weixin.exe.old
])
def test_main_window_search_tests(sim, detached, pid, cls, name, text, found):
    w = sim.add_window(class_name="Qt51514QWindowIcon", title=text, pid=pid, element_class=cls, name=name)
    assert detached._find_wechat_hwnd() == (w.handle if found else None)
    assert detached._find_wechat_qt_shell_hwnd() is None


def test_client_image_in_any_folder_and_the_shell_search(sim, detached, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    sim.process(4242).image = r"E:\Apps\WeChat\WEIXIN.EXE"
    main = sim.add_window(class_name="Qt51514QWindowIcon", title="微信", pid=4242,
                          element_class="mmui::MainWindow", name="微信")
    shell = sim.add_window(class_name="Qt51514QWindowIcon", title="微信", pid=4242, name="Weixin")
    assert detached._find_wechat_hwnd() == main.handle
    assert detached._find_wechat_qt_shell_hwnd() == shell.handle
    assert "✅️成功找到微信主窗口程序！！！" in [r.getMessage() for r in caplog.records]
    assert detached._find_wechat_hwnd_fast() == main.handle


@pytest.mark.parametrize("knob, value, image", [
    ("open_mode", "limited_refused", r"C:\Program Files\Tencent\Weixin\Weixin.exe"),   # 0x0400 granted
    ("open_mode", "refused", None),
    ("query_fails", True, None),
    ("exits_before_query", True, None),
])
def test_process_image_and_its_handle(sim, detached, knob, value, image):
    setattr(sim.process(4242), knob, value)
    assert detached._get_image(4242) == image
    assert sim.open_process_handles() == []


def test_fast_search_swallows_every_error(sim, detached):
    sim.fault("find_first", times=None, error="platform")
    sim.fault("enum_windows", times=None, error="platform")
    assert detached._find_wechat_hwnd_fast() is None
