"""Edit-box writing: focus, clear, paste; typed literally when the clipboard cannot be filled."""

import pytest

from pellix.infra.uia import typepost as tp

CF_UNICODETEXT = 13


@pytest.fixture
def box(sim):
    """A focused edit box holding old text, in a window in front, on the virtual clock."""
    sim.reset(scene="none")
    sim.clock.use_virtual()
    win = sim.add_window(title="Editor", rect=(0, 0, 400, 300))
    edit = win.root.add("EditControl", name="input", rect=(10, 10, 390, 60), patterns=("Value",))
    edit.value = "old text"
    sim.set_foreground(win.handle)
    return edit


def unicode_units(records):
    """The UTF-16 units typed by KEYEVENTF_UNICODE key-down records."""
    out = []
    for rec in records:
        rec = bytes(rec)
        flags = int.from_bytes(rec[12:16], "little")
        if flags & 0x4 and not flags & 0x2:
            out.append(int.from_bytes(rec[10:12], "little"))
    return out


@pytest.mark.parametrize(
    "text,expected",
    [
        ("  hello  ", "hello"),
        ("\tline one\nline two \r\n", "line one\nline two"),
        ("a^b{c}+%~", "a^b{c}+%~"),
        ("中文 \U0001F600", "中文 \U0001F600"),
    ],
)
def test_paste_leaves_exactly_the_trimmed_text(sim, box, text, expected):
    assert tp.safe_set_edit_text(box.element(), text) is True
    assert box.value == expected
    assert sim.clipboard.text() == expected


@pytest.mark.parametrize("text", ["a^b{c}", "  ^ { } \u00e9\U0001F600 x  ", "{Enter}^v"])
def test_typing_fallback_types_every_character_literally(sim, box, text):
    sim.knobs.clipboard_held = 8    # every try of the clipboard write fails
    mark = sim.journal.mark()
    assert tp.safe_set_edit_text(box.element(), text) is True
    assert box.value == text.strip()
    # no key-string notation was read: nothing but the clear chord carries a virtual key
    typed = [r.args[0] for r in sim.journal(op="send_input", since=mark)]
    units = [u for recs in typed for u in unicode_units(recs)]
    assert units == list(memoryview(text.strip().encode("utf-16-le")).cast("H"))


def test_typing_fallback_when_the_clipboard_open_call_raises(sim, box):
    sim.fault("open", times=None, error="platform")
    assert tp.safe_set_edit_text(box.element(), "x^y") is True
    assert box.value == "x^y"


def test_typing_fallback_paces_each_character(sim, box):
    sim.knobs.clipboard_held = 8
    t0 = sim.clock.now()
    tp.safe_set_edit_text(box.element(), "abcd")
    # focus 0.02 + clear 0.02 + 8 open pauses of 0.01 + 4 x 0.002 + 0.02
    assert sim.clock.now() - t0 == pytest.approx(0.02 + 0.02 + 0.08 + 4 * 0.002 + 0.02)


def test_typing_stops_with_false_at_a_character_sendinput_did_not_insert(sim, box):
    sim.knobs.clipboard_held = 8                     # the typing road
    typed = []

    def third_character(args):
        units = unicode_units(args[0])
        typed.extend(units)
        return len(typed) == 3                       # "c" is not inserted
    sim.fault("send_input", times=None, result=0, when=third_character)
    assert tp.safe_set_edit_text(box.element(), "abcde") is False
    assert box.value == "ab"                         # never "abde": the rest is not typed without it


def test_failed_ctrl_v_keystrokes_fall_back_to_one_key_string_paste(sim, box):
    # The clear chord goes through; the Ctrl+V chord raises; the "^v" key string pastes once.
    sim.fault("send_input", nth=2, error="platform")
    assert tp.safe_set_edit_text(box.element(), "pasted once") is True
    assert box.value == "pasted once"


# A text holding U+0000 cannot be written whole: the clipboard's text, and what a box takes typed,
# end there.
@pytest.mark.parametrize("text", ["", "   \n\t ", None, "a\0b"], ids=["empty", "blank", "none", "nul"])
def test_blank_text_touches_nothing(sim, box, text):
    mark = sim.journal.mark()
    assert tp.safe_set_edit_text(box.element(), text) is False
    assert box.value == "old text"
    assert [r.op for r in sim.journal(since=mark) if r.iface != "clock"] == []


@pytest.mark.parametrize("how", ["none", "vanished", "exists_raises"])
def test_missing_box_returns_false_without_keystrokes(sim, box, how):
    element = box.element()
    if how == "none":
        element = None
    elif how == "vanished":
        box.vanish()
    else:
        box.fail("exists", error="platform")
    mark = sim.journal.mark()
    assert tp.safe_set_edit_text(element, "text") is False
    assert sim.journal.count(op="send_input", since=mark) == 0
    assert sim.journal.count(iface="clipboard", since=mark) == 0


@pytest.mark.parametrize(
    "knob,clicks",
    [("ok", 0), ("ignore", 0), ("raise", 1)],
)
def test_focus_control_clicks_only_when_set_focus_raises(sim, box, knob, clicks):
    box.knobs.focus = knob
    mark = sim.journal.mark()
    tp.focus_control(box.element())
    assert sim.journal.count(op="set_cursor_pos", since=mark) == clicks


# The click of a box that refuses the focus is made with the real cursor, which clicks whatever
# lies there: only with the box's window in front and nothing over the box's centre.
@pytest.mark.parametrize("arrange, clicked", [
    ("in front", True),
    ("under a window on top", False),
    ("behind another window", False),
])
def test_focus_controls_click_lands_only_in_the_boxs_window(sim, box, arrange, clicked):
    box.knobs.focus = "raise"
    if arrange == "under a window on top":
        other = sim.add_window(title="on top", rect=(100, 0, 300, 100), pid=5252)
        other.topmost = True
    elif arrange == "behind another window":
        other = sim.add_window(title="other", rect=(500, 500, 900, 900), pid=5252)
        sim.set_foreground(other.handle)
    mark = sim.journal.mark()
    tp.focus_control(box.element())
    assert len(sim.events("real_click")) == int(clicked)
    assert sim.journal.count(op="send_input", since=mark) == int(clicked)


def test_focus_control_swallows_a_failing_click(sim, box):
    box.knobs.focus = "raise"
    sim.fault("set_cursor_pos", error="platform")
    tp.focus_control(box.element())
    tp.focus_control(None)
