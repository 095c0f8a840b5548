"""Edit-box checks (read-back and comparison) and the step timing of a text send."""

import logging

import pytest

from pellix.infra.uia import driver

LOGGER = "pellix.infra.uia.driver"


@pytest.mark.parametrize("box, expected, result", [
    (None, "hello", True),              # unreadable box: go on as if the text were there
    ("anything", None, True),
    ("", "", True),
    ("", " \n\u3000", True),            # nothing but whitespace to look for
    ("", "hi", False),                  # an empty box
    ("a b\u2029c", "a b\nc", True),     # a paragraph separator for the line feed
    ("a\rb", "a\nb", True),
    ("xx hello yy", "hello", True),
    ("Hello", "hello", False),          # case counts
    ("other text", "hello", False),
])
def test_box_has_text(box, expected, result):
    assert driver._box_has_text(box, expected) is result


@pytest.fixture
def chat_input(sim):
    sim.clock.use_virtual()
    sim.add_chat("Ann")
    sim.client.open_chat("Ann")
    return sim.find(class_name="mmui::ChatInputField")


@pytest.mark.parametrize("linebreak", ["\n", "\r", "\u2029"])
def test_read_back_of_a_multi_line_text(sim, chat_input, linebreak):
    sim.knobs.value_linebreak = linebreak
    chat_input.value = "first\nsecond"
    read = driver._read_edit_text(chat_input.element())
    assert read == "first" + linebreak + "second"
    assert driver._box_has_text(read, "first\nsecond")


def test_read_edit_text_of_unreadable_boxes(sim, chat_input):
    assert driver._read_edit_text(None) is None
    assert driver._read_edit_text(chat_input.element()) == ""
    assert driver._read_edit_text(sim.main().root.element()) is None   # no Value pattern
    gone = chat_input.element()
    chat_input.vanish()
    assert driver._read_edit_text(gone) is None


@pytest.fixture
def timed(sim, caplog):
    sim.clock.use_virtual()
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    d = driver.WeChatDriver()
    caplog.clear()
    return d, lambda: [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


def test_marks_outside_a_send_are_dropped(sim, timed):
    d, lines = timed
    d._t_mark("找输入框")
    assert d._t_marks is None
    d._t_begin()
    d._t_report("Ann", True)          # only the start mark: no line, the marks end
    d._t_mark("找输入框")
    assert d._t_marks is None and lines() == []


def test_report_names_each_step(sim, timed):
    d, lines = timed
    d._t_begin()
    sim.clock.advance(0.12)
    d._t_mark("找输入框")
    sim.clock.advance(0.3)
    d._t_mark("写输入框")
    d._t_report("Ann", 0)
    assert lines() == [("DEBUG", "[发送耗时] 会话='Ann' 结果=失败 共 0.42s：找输入框 0.12s / 写输入框 0.30s")]
    assert d._t_marks is None


@pytest.fixture
def comma_locale(tmp_path):
    """A numeric locale that writes a decimal comma, set for the test as a caller's script may."""
    import locale
    import os
    import shutil
    import subprocess

    if not shutil.which("localedef"):
        pytest.skip("no localedef to build a comma-decimal locale")
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")],
                   check=False, capture_output=True)
    old_path, old_numeric = os.environ.get("LOCPATH"), locale.setlocale(locale.LC_NUMERIC)
    os.environ["LOCPATH"] = str(tmp_path)
    try:
        locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
    except locale.Error:
        pytest.skip("the comma-decimal locale could not be built")
    try:
        yield
    finally:
        locale.setlocale(locale.LC_NUMERIC, old_numeric)
        if old_path is None:
            del os.environ["LOCPATH"]
        else:
            os.environ["LOCPATH"] = old_path


def test_step_times_keep_a_decimal_point_under_a_comma_locale(sim, timed, comma_locale):
    d, lines = timed
    d._t_marks = [("开始", 10.0), ("找输入框", 10.125), ("写输入框", 11.625)]
    d._t_report("Ann", True)
    assert lines() == [("INFO", "[发送耗时] 会话='Ann' 结果=成功 共 1.62s：找输入框 0.12s / 写输入框 1.50s")]


@pytest.mark.parametrize("total, level", [(1.5, "INFO"), (1.49, "DEBUG")])
def test_slow_sends_report_at_info(sim, timed, total, level):
    d, lines = timed
    d._t_marks = [("开始", 10.0), ("回车确认", 10.0 + total)]
    d._t_report("Ann", True)
    assert lines()[0][0] == level


def test_slow_limit_is_read_through_the_object(sim, timed):
    d, lines = timed
    other = driver.WeChatDriver()
    d.SEND_SLOW_SEC = 0.1
    for each in (d, other):
        each._t_marks = [("开始", 0.0), ("x", 0.2)]
        each._t_report("Ann", True)
    assert [level for level, line in lines() if line.startswith("[发送耗时]")] == ["INFO", "DEBUG"]
    assert driver.WeChatDriver.SEND_SLOW_SEC == 1.5
