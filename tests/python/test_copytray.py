"""File lists on the clipboard (CF_HDROP with wide names) and the silent clear."""

import logging
import os
import struct

import pytest

from pellix.infra.uia import copytray as ct

LOGGER = "pellix.infra.uia.copytray"
CF_HDROP = 15


def dropfiles(paths):
    body = b"".join(p.encode("utf-16-le") + b"\x00\x00" for p in paths) + b"\x00\x00"
    return struct.pack("<IiiII", 20, 0, 0, 0, 1) + body


@pytest.fixture
def files(tmp_path):
    names = ["a.txt", "中文 图片.png", "\U0001F600.bin"]
    out = []
    for n in names:
        p = tmp_path / n
        p.write_bytes(b"x")
        out.append(str(p))
    (tmp_path / "folder").mkdir()
    return tmp_path, out


def test_existing_files_become_an_absolute_wide_file_list(sim, files, monkeypatch):
    base, (a, zh, emoji) = files
    monkeypatch.chdir(base / "folder")
    given = ["../a.txt", zh, str(base / "folder" / ".." / "folder" / ".." / os.path.basename(emoji)),
             "missing.txt", str(base / "folder"), a]
    expected = [a, zh, emoji, a]           # order and duplicates kept, absolute and normalised
    assert ct.set_clipboard_files(given) is True
    assert sim.clipboard.files() == expected
    assert sim.clipboard.raw(CF_HDROP) == dropfiles(expected)
    assert sim.clipboard.formats() == [CF_HDROP]
    assert sim.clipboard.holder() is None
    (alloc,) = sim.journal(op="global_alloc")
    assert alloc.args == (0x0002, len(dropfiles(expected)))
    assert sim.journal.count(op="global_free") == 0


def test_pasted_file_list_arrives_as_absolute_paths(sim, files, monkeypatch):
    from pellix.infra.uia import typepost

    base, (a, *_rest) = files
    monkeypatch.chdir(base)
    win = sim.add_window(title="Drop target")
    edit = win.root.add("EditControl", patterns=("Value",))
    sim.set_foreground(win.handle)
    sim.set_focus(edit)
    assert ct.set_clipboard_files(["a.txt"]) is True
    typepost.paste_via_ctrl_v()
    (event,) = sim.events(kind="paste_files")
    assert event["paths"] == [a]


def test_block_layout_for_one_short_path():
    # Eight code units give a 40-byte block ending in four zero bytes.
    block = dropfiles(["C:\\a.txt"])
    assert len(block) == 40 and block[:4] == b"\x14\x00\x00\x00" and block[-4:] == bytes(4)


@pytest.mark.parametrize("paths", [[], ["nope.txt"], ["."]])
def test_no_valid_file_warns_and_touches_nothing(sim, caplog, paths, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    sim.clipboard.set_text("keep")
    mark = sim.journal.mark()
    assert ct.set_clipboard_files(paths) is False
    assert sim.journal.count(iface="clipboard", since=mark) == 0
    assert sim.clipboard.text() == "keep"
    assert [(r.levelname, r.msg) for r in caplog.records if r.name == LOGGER] == [
        ("WARNING", "set_clipboard_files: 没有有效文件")]


@pytest.mark.parametrize(
    "op,fault,message,freed,traceback",
    [
        ("global_alloc", dict(result=0), "GlobalAlloc 失败", 0, False),
        ("global_lock", dict(result=0), "GlobalLock 失败", 1, False),
        ("open", dict(result=False, times=None), "设置剪贴板 CF_HDROP 失败: %s", 1, True),
        ("empty", dict(result=False), "设置剪贴板 CF_HDROP 失败: %s", 1, True),
        ("set_data", dict(result=0), "设置剪贴板 CF_HDROP 失败: %s", 1, True),
        ("set_data", dict(error="platform"), "设置剪贴板 CF_HDROP 失败: %s", 1, True),
        ("close", dict(result=False), "设置剪贴板 CF_HDROP 失败: %s", 0, True),
    ],
)
def test_failures_log_free_the_block_unless_the_clipboard_took_it(
        sim, caplog, files, op, fault, message, freed, traceback):
    _, paths = files
    sim.clock.use_virtual()   # a clipboard that never opens is tried for the whole budget
    sim.fault(op, **fault)
    mark = sim.journal.mark()
    assert ct.set_clipboard_files(paths[:1]) is False
    (rec,) = [r for r in caplog.records if r.name == LOGGER]
    assert (rec.levelname, rec.msg) == ("ERROR", message)
    assert bool(rec.exc_info) is traceback
    assert sim.journal.count(op="global_free", since=mark) == freed
    assert sim.events(kind="freed_owned_block") == []
    if traceback:
        assert rec.args and str(rec.args[0])
        # the clipboard is closed once more after the failure
        assert sim.clipboard.holder() is None
    if op == "close":
        assert sim.clipboard.files() == paths[:1]   # the list stays with the system


def slept(sim, since):
    return sum(r.args[0] for r in sim.journal(op="sleep", since=since))


@pytest.mark.parametrize("held,written", [(3, True), (10**6, False)])
def test_open_waits_for_a_clipboard_held_within_its_budget(sim, files, held, written):
    # Right after a copy other programs' listeners hold the clipboard for a moment.
    _, paths = files
    sim.clock.use_virtual()
    sim.clipboard.set_text("keep")
    sim.knobs.clipboard_held = held
    mark = sim.journal.mark()
    assert ct.set_clipboard_files(paths) is written
    sim.knobs.clipboard_held = 0
    if written:
        assert sim.journal.count(op="open", since=mark) == held + 1
        assert sim.clipboard.files() == paths
    else:
        assert slept(sim, mark) == pytest.approx(0.5)
        assert sim.clipboard.text() == "keep"
    assert sim.clipboard.holder() is None


@pytest.mark.parametrize("held", [0, 3, 10**6])
def test_clear_clipboard_silent(sim, held):
    sim.clock.use_virtual()
    sim.clipboard.set_text("content")
    sim.knobs.clipboard_held = held
    assert ct.clear_clipboard_silent() is None
    sim.knobs.clipboard_held = 0
    assert sim.clipboard.text() == ("content" if held > 3 else None)
    assert sim.clipboard.holder() is None


@pytest.mark.parametrize("op", ["empty", "close"])
def test_clear_clipboard_silent_swallows_raising_calls(sim, op):
    sim.fault(op, error="platform")
    ct.clear_clipboard_silent()
    assert sim.clipboard.holder() is None


def test_trailing_separator_is_normalised_away(sim, files, monkeypatch):
    base, (a, *_rest) = files
    monkeypatch.chdir(base)
    assert ct.set_clipboard_files(["a.txt/", "./a.txt/.", "folder/"]) is True
    assert sim.clipboard.files() == [a, a]


@pytest.mark.parametrize("op", ["open", "empty", "close"])
def test_clear_clipboard_silent_lets_an_interruption_pass_and_closes(sim, op, interrupt_once):
    sim.fault(op, when=interrupt_once())
    with pytest.raises(KeyboardInterrupt):
        ct.clear_clipboard_silent()
    assert sim.clipboard.holder() is None


@pytest.mark.parametrize("op", ["global_unlock", "empty", "set_data", "close", "global_free"])
def test_interrupted_file_write_passes_and_leaves_the_clipboard_closed(sim, caplog, files, op, interrupt_once):
    _, paths = files
    if op == "global_free":
        sim.fault("set_data", result=0)       # the refused block is freed, and that is interrupted
    sim.fault(op, when=interrupt_once())
    with pytest.raises(KeyboardInterrupt):
        ct.set_clipboard_files(paths[:1])
    assert sim.clipboard.holder() is None
    # an interruption is not logged as a failed write
    logged = [r.msg for r in caplog.records if r.name == LOGGER]
    assert logged == (["设置剪贴板 CF_HDROP 失败: %s"] if op == "global_free" else [])
