"""QT_ACCESSIBILITY registry value with its WM_SETTINGCHANGE broadcast, and the screen-reader flag."""

import logging

import pytest

from pellix.infra.uia import typepost as tp

LOGGER = "pellix.infra.uia.typepost"


def lines(caplog):
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER]


def test_broadcast_writes_the_value_and_announces_it(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    assert tp.broadcast_environment_change() is True
    assert sim.registry[r"HKCU\Environment"]["QT_ACCESSIBILITY"] == "1"
    (call,) = sim.journal(op="send_message_timeout")
    assert call.args == (0xFFFF, 0x001A, 0, "Environment", 0x0002, 5000)
    assert len(sim.settingchange_broadcasts()) == 1
    got = lines(caplog)
    assert [g[:2] for g in got] == [
        ("INFO", "[broadcast_environment_change] 已写入用户环境变量: QT_ACCESSIBILITY=1"),
        ("INFO", "[broadcast_environment_change] 广播 WM_SETTINGCHANGE(Environment), timeout=%sms"),
        ("INFO", "[broadcast_environment_change] 完成, ret=%s, result=%s"),
    ]
    assert got[1][2] == (5000,)
    assert got[2][2][0] == 1


def test_broadcast_rewrites_an_existing_value(sim):
    assert tp.broadcast_environment_change(250) is True
    assert tp.broadcast_environment_change(250) is True
    assert sim.journal.count(op="reg_set_string") == 2
    assert [r.args[-1] for r in sim.journal(op="send_message_timeout")] == [250, 250]


@pytest.mark.parametrize("op", ["reg_create_key", "reg_set_string", "reg_close"])
def test_registry_failure_still_broadcasts_and_closes_the_key(sim, caplog, op):
    sim.fault(op, error="platform")
    assert tp.broadcast_environment_change() is False
    assert sim.journal.count(op="send_message_timeout") == 1
    opened = [r.result for r in sim.journal(op="reg_create_key") if r.error is None]
    closed = [r.args[0] for r in sim.journal(op="reg_close") if r.error is None]
    assert closed == opened            # no key left open, whichever step failed
    warns = [g for g in lines(caplog) if g[0] == "WARNING"]
    assert [g[1] for g in warns] == ["[broadcast_environment_change] 写入 QT_ACCESSIBILITY 失败: %s"]


@pytest.mark.parametrize(
    "fault,expected_level,expected_msg",
    [
        (dict(result=None), "INFO", "[broadcast_environment_change] 完成, ret=%s, result=%s"),
        (dict(error="platform"), "WARNING", "[broadcast_environment_change] 异常: %s"),
    ],
)
def test_broadcast_failure_returns_false(sim, caplog, fault, expected_level, expected_msg):
    caplog.set_level(logging.INFO, logger=LOGGER)
    sim.fault("send_message_timeout", **fault)
    assert tp.broadcast_environment_change() is False
    last = lines(caplog)[-1]
    assert last[:2] == (expected_level, expected_msg)
    if expected_level == "INFO":
        assert last[2][0] == 0


def test_hung_windows_do_not_block_the_broadcast_beyond_its_timeout(sim):
    sim.clock.use_virtual()
    win = sim.add_window(title="Hung")
    win.knobs.hung = True
    t0 = sim.clock.now()
    tp.broadcast_environment_change(300)
    assert sim.clock.now() - t0 <= 0.3 + 1e-9


@pytest.mark.parametrize(
    "initial,enable,writes,result",
    [
        (True, True, [], True),
        (False, False, [], True),
        (False, True, [(0x47, 1, 3)], True),
        (True, False, [(0x47, 0, 3)], True),
    ],
)
def test_screen_reader_flag(sim, initial, enable, writes, result):
    if initial:
        assert tp.enable_screen_reader_flag(True) is True
    sim.journal.clear()
    assert tp.enable_screen_reader_flag(enable) is result
    assert sim.journal.count(op="spi_get_bool") == 1
    assert [tuple(r.args) for r in sim.journal(op="spi_set")] == writes
    assert sim.screen_reader() is enable


def test_screen_reader_read_failure_writes_nothing(sim, caplog):
    sim.fault("spi_get_bool", result=None)
    assert tp.enable_screen_reader_flag(True) is False
    assert sim.journal.count(op="spi_set") == 0
    assert lines(caplog)[-1][:2] == ("WARNING", "[enable_screen_reader_flag] SPI_GETSCREENREADER 调用失败")


def test_screen_reader_write_result_is_returned(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    sim.fault("spi_set", result=False)
    assert tp.enable_screen_reader_flag(True) is False
    assert lines(caplog)[-1] == ("INFO", "[enable_screen_reader_flag] SPI_SETSCREENREADER 设置结果: %s", (False,))
