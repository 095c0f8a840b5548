"""Keyboard chords: each chord is one SendInput call of 40-byte records, byte for byte."""

import pytest

from pellix import _platform
from pellix.infra.uia import typepost as tp


def key(vk, up=False):
    rec = bytearray(40)
    rec[0] = 1
    rec[8] = vk & 0xFF
    rec[9] = vk >> 8
    if up:
        rec[12] = 0x02
    return bytes(rec)


def press_release(*vks):
    return [key(v) for v in vks] + [key(v, up=True) for v in reversed(vks)]


CTRL, ENTER, ESC, BACK, A, V = 0x11, 0x0D, 0x1B, 0x08, 0x41, 0x56

CHORDS = [
    ("send_enter", (), press_release(ENTER)),
    ("send_escape", (), press_release(ESC)),
    ("send_ctrl_v", (), press_release(CTRL, V)),
    ("paste_via_ctrl_v", (), press_release(CTRL, V)),
    ("send_ctrl_enter", (), press_release(CTRL, ENTER)),
    ("send_ctrl_a_then_backspace", (), press_release(CTRL, A) + press_release(BACK)),
    ("send_vk", (0x7B,), press_release(0x7B)),
    ("send_vk", (0x1234,), press_release(0x1234)),
]


@pytest.mark.parametrize("name,args,expected", CHORDS, ids=[f"{c[0]}{c[1]}" for c in CHORDS])
def test_chord_is_one_sendinput_call_with_exact_records(sim, name, args, expected):
    mark = sim.journal.mark()
    getattr(tp, name)(*args)
    calls = sim.journal(op="send_input", since=mark)
    assert len(calls) == 1
    (records,) = calls[0].args
    assert [bytes(r) for r in records] == expected


def test_ctrl_pressed_record_matches_the_documented_bytes():
    rec = tp._key_input(tp.VK_CONTROL, True)
    assert len(rec) == 40
    assert rec[0] == 1 and rec[8] == 0x11
    assert rec[:1] + rec[1:8] + rec[9:] == b"\x01" + bytes(38)
    up = tp._key_input(tp.VK_RETURN, False)
    assert up == key(ENTER, up=True)


def test_send_inputs_passes_records_in_order_and_skips_empty_lists(sim):
    mark = sim.journal.mark()
    tp._send_inputs([])
    assert sim.journal.count(op="send_input", since=mark) == 0
    records = [tp._key_input(0x41, True), tp._key_input(0x42, False)]
    tp._send_inputs(records)
    (call,) = sim.journal(op="send_input", since=mark)
    assert [bytes(r) for r in call.args[0]] == records


def test_module_constants():
    assert (tp.INPUT_KEYBOARD, tp.KEYEVENTF_KEYUP) == (1, 2)
    assert (tp.VK_BACK, tp.VK_RETURN, tp.VK_CONTROL, tp.VK_ESCAPE, tp.VK_A, tp.VK_V) == (
        0x08, 0x0D, 0x11, 0x1B, 0x41, 0x56)


# SendInput says how many events it inserted: a chord inserted in part (or not at all) did not go,
# and the caller hears it as an error rather than a chord taken for sent.
@pytest.mark.parametrize("arrange", ["nothing inserted", "three of six inserted"])
def test_a_chord_that_sendinput_inserted_only_in_part_raises(sim, arrange):
    if arrange == "nothing inserted":
        sim.fault("send_input", result=0)
    else:
        sim.knobs.send_input_inserts = 3
    with pytest.raises(_platform.PlatformError):
        tp.send_ctrl_a_then_backspace()
    sim.clear_faults()
    sim.knobs.send_input_inserts = None
    tp.send_ctrl_a_then_backspace()
