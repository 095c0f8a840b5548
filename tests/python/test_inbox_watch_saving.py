"""Automatic saving of a delivered image or file: the copy at its ratio point (moving right with
each further attempt), the save into weixin_file, and the ways a save ends with nothing."""

import logging
import os
import re

import pytest

from pellix.infra.uia import inbox_watch as iw
from pellix.infra.uia.bubble_text import MessageType as T
from listener_scene import LOGGER, log_lines, make_listener, open_chat
from popout_scene import WM_RBUTTONDOWN, lparam, posted, ratio_point


@pytest.fixture
def scene(sim, tmp_path):
    sim.clock.use_virtual()
    chat, window = open_chat(sim)
    listener = make_listener(save_base_dir=str(tmp_path))
    listener._win = window.root.element()
    return chat, window, listener


def right_click_points(sim, window, since):
    return [lp for h, msg, wp, lp in posted(sim, since) if h == window.handle and msg == WM_RBUTTONDOWN]


def client_point(window, x, y):
    left, top, _, _ = window.rect
    return lparam(x - left, y - top)


@pytest.mark.parametrize("deliver, mtype, y_ratio, name", [
    (lambda chat: chat.deliver_image("张三"), T.IMAGE, 0.25, r"img_\d{13}\.png"),
    (lambda chat: chat.deliver_file("张三", "报告.pdf", data=b"%PDF"), T.FILE, 0.36, r"报告\.pdf"),
])
def test_one_copy_at_the_first_ratio_point_and_the_saved_path(sim, scene, tmp_path, deliver, mtype, y_ratio, name):
    chat, window, listener = scene
    item = deliver(chat)
    mark = sim.journal.mark()
    path = listener._auto_save_media_if_needed(item.element(), mtype)
    assert re.fullmatch(re.escape(os.path.join(str(tmp_path), "weixin_file", "")) + name, path)
    assert right_click_points(sim, window, mark) == [client_point(window, *ratio_point(item.node.rect, 0.15, y_ratio))]


def test_further_attempts_click_further_right_up_to_three_tenths(sim, scene, monkeypatch):
    chat, window, listener = scene
    monkeypatch.setattr(iw, "AUTO_SAVE_MAX_TRY", 10)
    sim.knobs.copy_fails = True   # every copy is clicked, and the clipboard stays empty
    item = chat.deliver_image("张三")
    mark = sim.journal.mark()
    assert listener._auto_save_media_if_needed(item.element(), T.IMAGE) is None
    ratios = [min(0.15 + (n - 1) * 0.02, 0.3) for n in range(1, 11)]
    assert right_click_points(sim, window, mark) == [
        client_point(window, *ratio_point(item.node.rect, x, 0.25)) for x in ratios]


def test_nothing_is_saved_from_a_gone_item_or_a_file_still_arriving(sim, scene, caplog):
    chat, window, listener = scene
    gone = chat.deliver_image("张三")
    element = gone.element()
    gone.vanish()
    arriving = chat.deliver_file("张三", "a.zip", states=[("接收中", 100.0)])
    mark = sim.journal.mark()
    assert listener._auto_save_media_if_needed(element, T.IMAGE) is None
    assert log_lines(caplog) == []
    assert listener._auto_save_media_if_needed(arriving.element(), T.FILE) is None
    assert log_lines(caplog) == [("WARNING", "[%s] auto_save: 文件仍在传输中，本次跳过保存", ("工作群",))]
    assert right_click_points(sim, window, mark) == []


def test_a_failing_bring_to_front_ends_the_save_with_its_line(sim, scene, caplog, monkeypatch):
    chat, window, listener = scene
    item = chat.deliver_image("张三")
    sim.foreign.activate()
    monkeypatch.setattr(iw, "OPEN_STABILIZE_TRY", "eight")   # int() of it raises inside the settle
    mark = sim.journal.mark()
    assert listener._auto_save_media_if_needed(item.element(), T.IMAGE) is None
    assert [(l[0], l[1]) for l in log_lines(caplog)] == [("ERROR", "[%s] auto_save: bring_front 失败：%s")]
    assert [r.exc_info[0] for r in caplog.records if r.name == LOGGER] == [ValueError]
    assert right_click_points(sim, window, mark) == []


@pytest.mark.parametrize("settings, message", [
    ((3, 0.1, "x"), "too many values to unpack (expected 2)"),
    ((3,), "not enough values to unpack (expected 2, got 1)"),
])
def test_file_ready_settings_of_another_length_fail_as_the_hosts_unpacking(sim, scene, monkeypatch, settings, message):
    import pellix.config

    chat, window, listener = scene
    monkeypatch.setattr(pellix.config, "resolve_file_ready", lambda tries, interval: settings)
    item = chat.deliver_file("张三", "a.zip", data=b"PK")
    with pytest.raises(ValueError) as raised:
        listener._auto_save_media_if_needed(item.element(), T.FILE)
    assert str(raised.value) == message
