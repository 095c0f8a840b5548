"""Saving an image or file message of a record: the item re-found, up to max_try attempts of
front, scroll, then clear, copy and save under MEDIA_CLIPBOARD_LOCK; the saved path or None."""

import glob
import logging
import os
import re
import threading

import pytest

from pellix.infra.uia import copytray
from pellix.infra.uia.bubble_text import MessageType
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.item_chores import DefaultItemChores
from pellix.infra.uia.popout_kit import ChatPopoutKit

from chores_scene import chores_lines, escape_targets, log_lines, read_png, record  # noqa: F401 (fixture)

PICTURE = (2, 3, bytes(range(100, 124)))
WM_RBUTTONDOWN = 0x0204


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


@pytest.fixture
def chores(sim, chat, tmp_path):
    sim.open_popout("张三")
    return DefaultItemChores(WeChatDriver(), "张三", base_dir=str(tmp_path))


def probe_from_another_thread(lock):
    """Whether another thread could take the lock now."""
    free = []

    def probe():
        free.append(lock.acquire(blocking=False))
        if free[0]:
            lock.release()

    t = threading.Thread(target=probe)
    t.start()
    t.join()
    return free[0]


def test_save_image_writes_the_pictures_pixels_as_png(sim, chat, chores, tmp_path, caplog):
    image = chat.deliver_image("张三", picture=PICTURE)
    path = chores.save_image(record(image, MessageType.IMAGE))
    assert re.fullmatch(re.escape(os.path.join(str(tmp_path / "weixin_file"), "")) + r"img_\d{13}\.png", path)
    assert read_png(path) == PICTURE
    assert log_lines(caplog, logging.INFO) == [("INFO", "save_image 完成(第 %s 次): %s", (1, path))]


def test_save_file_keeps_the_files_time_and_never_overwrites_an_earlier_save(sim, chat, chores, tmp_path):
    report = chat.deliver_file("张三", "report.pdf", data=b"%PDF-1.7 report")
    chores._prepare_for_context_menu(report.element())
    assert ChatPopoutKit.copy_item_via_menu(report.element()) is True      # the client writes its file
    source, = glob.glob(os.path.join(sim.download_dir(), "*", "report.pdf"))
    os.utime(source, ns=(1_600_000_000_000_000_000, 1_500_000_000_111_222_300))
    msg = record(report, MessageType.FILE)
    first = chores.save_file(msg)
    assert first == str(tmp_path / "weixin_file" / "report.pdf")
    assert os.stat(first).st_mtime_ns == 1_500_000_000_111_222_300
    second = chores.save_file(msg)
    assert re.fullmatch(r"report_\d{13}\.pdf", os.path.basename(second))
    assert open(first, "rb").read() == open(second, "rb").read() == b"%PDF-1.7 report"
    # a picture copy on the clipboard when a file was asked for
    image = chat.deliver_image("张三", picture=PICTURE)
    assert re.fullmatch(r"file_\d+\.png", os.path.basename(chores.save_file(record(image, MessageType.FILE))))


def test_the_lock_is_held_exactly_around_clear_copy_and_save(sim, chat, chores):
    image = chat.deliver_image("张三", picture=PICTURE)
    lock = copytray.MEDIA_CLIPBOARD_LOCK
    free = {}
    for op in ("scroll_into_view", "empty", "post_message", "make_dirs"):
        sim.fault(op, times=None, when=lambda args, op=op: free.setdefault(op, probe_from_another_thread(lock)) and False)
    assert chores.save_image(record(image, MessageType.IMAGE)) is not None
    assert free == {"scroll_into_view": True, "empty": False, "post_message": False, "make_dirs": False}
    assert probe_from_another_thread(lock)


def test_the_lock_is_released_when_a_locked_step_raises(sim, chat, chores, tmp_path):
    image = chat.deliver_image("张三", picture=PICTURE)
    (tmp_path / "weixin_file").write_text("a file where the folder belongs")
    with pytest.raises(Exception):
        chores.save_image(record(image, MessageType.IMAGE))
    assert probe_from_another_thread(copytray.MEDIA_CLIPBOARD_LOCK)


def test_a_copy_that_never_succeeds_gives_none_after_three_attempts(sim, chat, chores, caplog):
    image = chat.deliver_image("张三", picture=PICTURE)
    sim.knobs.menu_delay = "never"
    mark = sim.journal.mark()
    assert chores.save_image(record(image, MessageType.IMAGE)) is None
    lines = log_lines(caplog, logging.WARNING)
    ours = [l for l in lines if not l[1].startswith("copy_item_via_menu")]
    assert ours == [("WARNING", "save_image: 第 %s 次未成功触发『复制』菜单", (k,)) for k in (1, 2, 3)] + [
        ("ERROR", "save_image: 连续 %s 次失败，最后原因=%s", (3, "no_copy"))]
    assert len(sim.events("scrolled_into_view")) == 3
    assert escape_targets(sim, mark) == []           # no menu was open: no key


def test_a_record_of_another_kind_is_saved_all_the_same_and_fails_on_an_empty_clipboard(sim, chat, chores, caplog):
    text = chat.deliver_text("张三", "不是图片")
    assert chores.save_image(record(text, MessageType.TEXT), max_try=2, retry_delay=0.5) is None
    ours = [l for l in log_lines(caplog) if l[2] != () or l[1].startswith("save_image")]
    assert ours[0] == ("WARNING", "save_image: ChatMessage.mtype 不是 IMAGE，但仍按图片处理", ())
    assert ours[-1] == ("ERROR", "save_image: 连续 %s 次失败，最后原因=%s", (2, "empty_clipboard"))
    assert ("WARNING", "save_image: 第 %s 次剪贴板中没有图片或保存失败", (2,)) in ours


def test_success_on_the_second_attempt_and_one_attempt_for_max_try_below_one(sim, chat, chores, caplog):
    image = chat.deliver_image("张三", picture=PICTURE)
    sim.fault("post_message", times=3, when=lambda args: args[1] == WM_RBUTTONDOWN, error="platform")
    path = chores.save_image(record(image, MessageType.IMAGE))
    assert log_lines(caplog)[-2:] == [("WARNING", "save_image: 第 %s 次未成功触发『复制』菜单", (1,)),
                                      ("INFO", "save_image 完成(第 %s 次): %s", (2, path))]
    caplog.clear()
    sim.knobs.menu_delay = "never"
    t0 = sim.clock.now()
    assert chores.save_file(record(image, MessageType.FILE), max_try=0, retry_delay=5) is None
    assert log_lines(caplog)[-1] == ("ERROR", "save_file: 连续 %s 次失败，最后原因=%s", (1, "no_copy"))
    assert sim.clock.now() - t0 < 5                   # no wait after the last attempt


def test_no_item_touches_neither_window_nor_clipboard(sim, chat, chores, caplog):
    sim.clipboard.set_text("keep me")
    mark = sim.journal.mark()
    assert chores.save_file(record(None, MessageType.FILE)) is None
    assert [l[1] for l in log_lines(caplog)] == ["_resolve_node: item 和 msg._node 都为空", "save_file: 找不到文件消息节点"]
    assert sim.clipboard.text() == "keep me"
    assert sim.journal(iface="clipboard", since=mark) == [] and sim.journal(op="post_message", since=mark) == []


def test_an_empty_base_dir_falls_back_to_the_objects_and_then_to_the_current_directory(sim, chat, tmp_path, monkeypatch):
    image = chat.deliver_image("张三", picture=PICTURE)
    sim.open_popout("张三")
    own = DefaultItemChores(WeChatDriver(), "张三", base_dir=str(tmp_path / "own"))
    msg = record(image, MessageType.IMAGE)
    assert own.save_image(msg, base_dir="").startswith(str(tmp_path / "own" / "weixin_file"))
    assert own.save_image(msg, base_dir=str(tmp_path / "call")).startswith(str(tmp_path / "call" / "weixin_file"))
    monkeypatch.chdir(tmp_path)
    plain = DefaultItemChores(WeChatDriver(), "张三")
    assert plain.save_image(msg).startswith(os.path.join(str(tmp_path), "weixin_file"))


# Between attempts, a client menu left open gets an Escape posted to its own window (never typed:
# a typed key reaches whatever window is in front). The client's usual menu reports no MenuControl:
# no Escape for it.
@pytest.mark.parametrize("shape,escapes", [("normal", 0), ("menu_control", 2)])
def test_between_attempts_an_escape_only_for_a_menu_control_left_open(sim, chat, chores, caplog, shape, escapes):
    sim.knobs.menu_shape = shape
    sim.knobs.menu_ignores_escape = True             # the menu outlives the copy's own dismissal
    voice = chat.deliver_voice("张三")               # its menu has no copy entry
    mark = sim.journal.mark()
    assert chores.save_image(record(voice, MessageType.IMAGE)) is None
    targets = escape_targets(sim, mark)
    assert [t for t in targets if t[0] == "typed"] == []
    menus = {e["window"] for e in sim.events("menu_opened")}
    posted = [t for t in targets if t[0] == "posted" and t[1] in menus]
    dismissals = [r for r in caplog.records if r.name == "pellix.infra.uia.popout_kit" and "Esc 收菜单" in r.msg]
    assert len(posted) - len(dismissals) == escapes
    assert len(posted) == len(targets)               # every Escape went to a menu's own window


# A client menu without a window of its own (it lies inside the pop-out) can only have its Escape
# typed, which reaches whatever window is in front: only while the pop-out is.
@pytest.mark.parametrize("arrange, typed", [("pop-out in front", 2), ("another program in front", 0)])
def test_between_attempts_a_menu_inside_the_popout_gets_a_typed_escape_only_while_it_is_in_front(
        sim, chat, chores, arrange, typed):
    sim.knobs.menu_shape = "menu_control_in_popout"
    sim.knobs.menu_ignores_escape = True
    voice = chat.deliver_voice("张三")
    if arrange == "another program in front":
        sim.foreign.activate()
        sim.knobs.foreground_policy = "locked"
    mark = sim.journal.mark()
    assert chores.save_image(record(voice, MessageType.IMAGE)) is None
    assert len([t for t in escape_targets(sim, mark) if t[0] == "typed"]) == typed
    assert sim.keys(sim.foreign.window) == "" and sim.popouts()


def test_between_attempts_another_programs_menu_gets_no_escape(sim, chat, chores):
    """The user works in another program that shows a menu of its own: a save failing meanwhile
    sends that program no Escape (nor any other window)."""
    voice = chat.deliver_voice("张三")
    other = sim.foreign.window
    other.root.add("MenuControl", "XMenuBar", "菜单")
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"
    mark = sim.journal.mark()
    assert chores.save_image(record(voice, MessageType.IMAGE)) is None
    assert [t for t in escape_targets(sim, mark) if t[0] == "typed" or t[1] == other.handle] == []
    assert sim.keys(other) == "" and sim.popouts()
