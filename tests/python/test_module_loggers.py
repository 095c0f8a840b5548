"""Each module that logs took its logger once at import, keeps it as its `logger` attribute, and
every line goes through that object: a replaced attribute receives the lines. A Ctrl+C that comes
while a line is logged still interrupts what logged it."""

import _thread
import importlib
import logging

import pytest


class Recorder:
    def __init__(self):
        self.lines = []

    def __getattr__(self, level):
        return lambda tmpl, *args, **kw: self.lines.append((level, tmpl % args))


def typepost_line(sim):
    from pellix.infra.uia import typepost
    typepost.enable_screen_reader_flag(True)


def copytray_line(sim):
    from pellix.infra.uia import copytray
    copytray.set_clipboard_files([])


def resolver_line(sim):
    from pellix.infra.uia.selectors import resolver
    sim.reset("none")
    sim.clock.use_virtual()
    resolver.SelectorResolver().get_session_list()


def focus_pulse_line(sim):
    from pellix.infra.uia import focus_pulse
    focus_pulse.UIAEventPulse(debug=True)._log("pulse", "line")


def driver_line(sim):
    from pellix.infra.uia import driver
    sim.clock.use_virtual()
    driver.WeChatDriver()


def pane_glide_line(sim):
    from pellix.infra.uia import pane_glide
    pane_glide.avatar_in_view(None, None, avatar_offset_y="x").__enter__()


def popout_kit_line(sim):
    from pellix.infra.uia.popout_kit import ChatPopoutKit
    sim.clock.use_virtual()
    item = sim.add_chat("张三").deliver_file("张三", "a.txt", states=["接收中"])
    sim.open_popout("张三")
    ChatPopoutKit.wait_file_transfer_done(item.element(), max_tries=2, interval=30)


LINES = pytest.mark.parametrize("module, make_line, expected", [
    ("pellix.infra.uia.typepost", typepost_line, ("debug", "[enable_screen_reader_flag] 当前屏幕阅读器状态: False")),
    ("pellix.infra.uia.copytray", copytray_line, ("warning", "set_clipboard_files: 没有有效文件")),
    ("pellix.infra.uia.selectors.resolver", resolver_line, ("warning", "get_session_list: main_window is None")),
    ("pellix.infra.uia.focus_pulse", focus_pulse_line, ("debug", "pulse line")),
    ("pellix.infra.uia.driver", driver_line, ("info", "微信启动成功")),
    ("pellix.infra.uia.pane_glide", pane_glide_line,
     ("warning", "头像滚入可视区失败（继续按原坐标尝试）：invalid literal for int() with base 10: 'x'")),
    ("pellix.infra.uia.popout_kit", popout_kit_line, ("debug", "文件仍在传输中（接收中），第 1/2 次检查，等待 30.0s")),
])


@LINES
def test_replaced_module_logger_receives_the_lines(sim, monkeypatch, module, make_line, expected):
    mod = importlib.import_module(module)
    assert mod.logger is logging.getLogger(module)
    recorder = Recorder()
    monkeypatch.setattr(mod, "logger", recorder)
    make_line(sim)
    assert expected in recorder.lines


class CtrlC:
    """A logger during whose every line the user presses Ctrl+C."""

    def __getattr__(self, level):
        return lambda tmpl, *args, **kw: _thread.interrupt_main()


@LINES
def test_a_ctrl_c_that_comes_while_a_line_is_logged_interrupts_what_logged_it(sim, monkeypatch, module, make_line, expected):
    monkeypatch.setattr(importlib.import_module(module), "logger", CtrlC())
    mark = sim.journal.mark()
    with pytest.raises(KeyboardInterrupt):
        make_line(sim)
    assert sim.journal.count(op="name", since=mark) <= 1   # the transfer wait's second check never came
