"""Delivery of new messages by a running listener: records built oldest first with their tags,
senders and saved media, the caller's own messages and system items skipped, the echo of a reply
dropped, and each item delivered at most once through bursts, vanished boundaries and items
without a key. Real clock, sim.wait_for."""

import logging
import os
import re
import time

import pytest

from pellix.infra.uia.bubble_text import MessageType as T
from listener_scene import LOGGER, log_lines, make_listener, open_chat, start, stop, wait_passes


def texts(got):
    return [m.text for m in got]


def test_group_messages_arrive_oldest_first_with_sender_and_saved_media(sim, tmp_path, monkeypatch, hook_errors, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    monkeypatch.chdir(tmp_path)
    chat, window = open_chat(sim, rect=(100, 50, 1000, 850))
    got = []
    listener = start(sim, chat, got, need_nickname=True, auto_save_image=True, auto_save_file=True, poll_sec=0.2)
    assert window.rect == (100, 50, 1080, 850)
    assert ("INFO", "[%s] 监听成功（need_nickname=%s, auto_save_image=%s, auto_save_file=%s)",
            ("工作群", True, True, True)) in log_lines(caplog)
    blind = sim.fault("children", times=None)   # no pass sees a part of what follows
    chat.deliver_system("张三 邀请 王五 加入了群聊")
    chat.deliver_text("张三", "大家好")
    chat.deliver_image("张三")
    chat.deliver_file("张三", "报告.pdf", data=b"%PDF-1", states=[("接收中", 1.0), ("done", 0)])
    blind.clear()
    assert sim.wait_for(lambda: len(got) == 3, 20)
    chat.user_sends("我自己发的")
    assert sim.wait_for(lambda: [i for i in chat.items() if i.own], 5)
    own = [i for i in chat.items() if i.own][0]
    assert sim.wait_for(lambda: listener._last_key == own.key, 5)   # probed and skipped
    stop(listener)
    assert [(m.mtype, m.internal_tag, m.sender, m.is_self, m.group) for m in got] == [
        (T.TEXT, "backfill", "张三", False, "工作群"),
        (T.IMAGE, "backfill", "张三", False, "工作群"),
        (T.FILE, None, "张三", False, "工作群")]
    assert got[0].text == "大家好" and got[2].file_name == "报告.pdf"
    # saved below the current directory (the listener gives no base folder)
    assert re.fullmatch(r"weixin_file[\\/]img_\d{13}\.png", os.path.relpath(got[1].file_path, str(tmp_path)))
    assert os.path.relpath(got[2].file_path, str(tmp_path)).replace("\\", "/") == "weixin_file/报告.pdf"
    assert (tmp_path / "weixin_file" / "报告.pdf").read_bytes() == b"%PDF-1"
    assert all(m.msg_id == m._key and m._key for m in got) and hook_errors == []
    assert len(got) == 3   # neither the system item nor the own message


def test_a_failing_save_is_logged_and_the_message_still_arrives(sim, tmp_path, monkeypatch, caplog, hook_errors):
    from pellix.infra.uia import item_chores
    from pellix.infra.uia.copytray import MEDIA_CLIPBOARD_LOCK

    held = []

    def broken(**kwargs):
        held.append(MEDIA_CLIPBOARD_LOCK.locked())
        raise OSError("磁盘已满")

    monkeypatch.setattr(item_chores, "save_from_clipboard_to_weixin_file", broken)
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, auto_save_image=True, save_base_dir=str(tmp_path), poll_sec=0.1)
    chat.deliver_image("张三")
    assert sim.wait_for(lambda: len(got) == 1, 10)
    stop(listener)
    assert held == [True] and not MEDIA_CLIPBOARD_LOCK.locked()
    assert got[0].mtype == T.IMAGE and got[0].file_path is None
    assert [(l[1], str(l[2][1])) for l in log_lines(caplog, logging.ERROR)] == [("[%s] auto_save 异常：%s", "磁盘已满")]
    assert [r.exc_info[0] for r in caplog.records if r.levelno >= logging.ERROR] == [OSError]
    assert hook_errors == []


def test_the_echo_of_a_reply_is_dropped_and_the_next_message_arrives(sim, hook_errors):
    chat, window = open_chat(sim)
    got, results, replies = [], [], []

    def answer(title, msg, reply):
        got.append(msg)
        replies.append(reply)
        if msg.text == "在吗":
            results.append(reply("好的"))

    listener = start(sim, chat, got, on_message=answer, poll_sec=0.15)
    chat.deliver_text("张三", "在吗")
    assert sim.wait_for(lambda: results == [True], 5)
    assert sim.wait_for(lambda: [i.name for i in chat.items() if i.own] == ["好的"], 5)
    echo = [i for i in chat.items() if i.own][0]
    assert sim.wait_for(lambda: listener._last_key == echo.key, 5)
    chat.deliver_text("张三", "收到")
    assert sim.wait_for(lambda: len(got) == 2, 5)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert texts(got) == ["在吗", "收到"] and hook_errors == []
    assert listener._recent_sent == []
    assert replies[0] is replies[1] and replies[0].__self__ is listener   # one reply function per run


def test_a_burst_of_600_delivers_the_newest_500_once(sim, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.2)
    blind = sim.fault("children", times=None)   # no pass sees a part of the burst
    for i in range(600):
        chat.deliver_text("张三", "m%d" % i)
    blind.clear()
    assert sim.wait_for(lambda: len(got) == 500, 20)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert texts(got) == ["m%d" % i for i in range(100, 600)]
    assert [m.internal_tag for m in got].count("backfill") == 499 and got[-1].internal_tag is None


def test_a_vanished_boundary_redelivers_nothing(sim, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    items = [chat.deliver_text("张三", "m%d" % i) for i in range(3)]
    assert sim.wait_for(lambda: len(got) == 3, 5)
    items[-1].vanish()          # a recalled message: the boundary item is gone
    assert wait_passes(sim, listener, 3)
    chat.deliver_text("张三", "m3")
    assert sim.wait_for(lambda: len(got) == 4, 5)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert texts(got) == ["m0", "m1", "m2", "m3"]


def keyless(item):
    item.node.runtime_id_unreadable = True
    item.node.set_runtime_id_property(None)
    return item


def test_items_without_a_key_are_delivered_once(sim, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    blind = sim.fault("children", times=None)   # the first pass to see an item sees it without a key
    keyless(chat.deliver_text("张三", "无键"))
    blind.clear()
    assert sim.wait_for(lambda: len(got) == 1, 5)
    assert wait_passes(sim, listener, 3)   # passes with the keyless item newest
    # an echo without a key: consumed, and the newer item of the same pass still arrives
    listener._mark_recent_sent(window.handle, "回声", kind="text")
    blind = sim.fault("children", times=None)
    keyless(chat.deliver_text("我", "回声", own=True))
    newest = chat.deliver_text("张三", "后面的")
    blind.clear()
    assert sim.wait_for(lambda: len(got) == 2, 5)
    # the newest item is recalled: neither the keyless item nor the keyless echo comes back
    newest.vanish()
    assert wait_passes(sim, listener, 3)
    stop(listener)
    assert texts(got) == ["无键", "后面的"] and listener._recent_sent == []


@pytest.mark.parametrize("count, scan", [
    (1, None),   # the shipped scan
    (40, 64),    # more keyless items than the listener keeps across passes, and a scan that reaches them
], ids=["one", "beyond_memory"])
def test_the_backfill_before_an_echo_skips_keyless_items_of_its_own_pass(sim, monkeypatch, hook_errors, count, scan):
    from pellix.infra.uia import inbox_watch as iw

    if scan is not None:
        monkeypatch.setattr(iw, "BACKFILL_AFTER_REPLY_MAX_SCAN", scan)
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    # One pass meets them all: the keyless items are delivered first, then the echo's backfill
    # walks back over them to the starting boundary.
    blind = sim.fault("children", times=None)
    for i in range(count):
        keyless(chat.deliver_text("张三", "无键%d" % i))
    listener._mark_recent_sent(window.handle, "好的", kind="text")
    echo = chat.deliver_text("我", "好的", own=True)
    blind.clear()
    assert sim.wait_for(lambda: listener._last_key == echo.key, 10)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert texts(got) == ["无键%d" % i for i in range(count)] and hook_errors == []
    assert listener._recent_sent == []


def test_a_failing_callback_is_logged_for_every_message(sim, caplog, hook_errors):
    chat, window = open_chat(sim)
    calls = []

    def broken(title, msg):
        calls.append(msg.text)
        raise ValueError("boom")

    listener = start(sim, chat, [], on_message=broken, poll_sec=0.1)
    chat.deliver_text("张三", "a")
    chat.deliver_text("张三", "b")
    assert sim.wait_for(lambda: len(calls) == 2, 5)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    errors = [l for l in log_lines(caplog, logging.ERROR)]
    assert [l[1] for l in errors] == ["[%s] on_message 异常：%s"] * 2
    assert all(r.exc_info and r.exc_info[0] is ValueError for r in caplog.records if r.levelno >= logging.ERROR)
    assert calls == ["a", "b"] and hook_errors == []


def test_each_item_is_read_into_text_raw_text_type_and_file_name(sim, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    blind = sim.fault("children", times=None)   # one pass reads them all
    card = "mmui::ChatBubbleItemView"
    chat.deliver_custom(card, "文件\nx.pdf\n1K")
    chat.deliver_custom(card, "文件\nx.pdf\n1K ")     # ends in a blank: a text, the card never classified
    chat.deliver_custom("mmui::ChatTextItemView", "", legacy_name=" 全文 ")
    chat.deliver_custom("mmui::ChatTextItemView", " \n ", legacy_name="全文")
    blind.clear()
    assert sim.wait_for(lambda: len(got) == 4, 5)
    stop(listener)
    assert [(m.mtype, m.text, m.raw_text, m.file_name) for m in got] == [
        (T.FILE, "文件\nx.pdf\n1K", "文件\nx.pdf\n1K", "x.pdf"),
        (T.TEXT, "文件\nx.pdf\n1K", "文件\nx.pdf\n1K ", None),
        (T.TEXT, " 全文", " 全文 ", None),
        (T.TEXT, "全文", " \n ", None)]   # only blanks: the text is the whole accessible text


def test_system_items_switched_on_arrive_without_a_probe(sim, monkeypatch, hook_errors):
    from pellix.infra.uia import inbox_watch as iw

    monkeypatch.setattr(iw, "EMIT_SYSTEM_MESSAGES", True)
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, need_nickname=True, poll_sec=0.1)
    mark = sim.journal.mark()
    chat.deliver_system("张三 邀请 王五 加入了群聊")
    assert sim.wait_for(lambda: len(got) == 1, 5)
    stop(listener)
    assert (got[0].mtype, got[0].sender, got[0].is_self) == (T.SYSTEM, None, None)
    assert sim.journal(op="post_message", since=mark) == []   # no avatar click


def test_a_stop_during_a_callback_ends_the_pass_after_that_item(sim, hook_errors):
    chat, window = open_chat(sim)
    got = []

    def stop_at_once(title, msg):
        got.append(msg.text)
        listener.stop()

    listener = start(sim, chat, got, on_message=stop_at_once, poll_sec=0.1)
    blind = sim.fault("children", times=None)
    items = [chat.deliver_text("张三", "m%d" % i) for i in range(3)]
    blind.clear()
    listener.join(5)
    assert not listener.is_alive()
    # the rest stays after the boundary, for a listener that would replace this one
    assert got == ["m0"] and listener._last_key == items[0].key and hook_errors == []


def test_a_stop_before_the_items_below_an_echo_leaves_the_echo_with_its_registration(sim, hook_errors):
    chat, window = open_chat(sim)
    below = [chat.deliver_text("李四", "旧%d" % i) for i in range(25)]   # the oldest lie below what the start remembers
    got = []

    def stop_at_once(title, msg):
        got.append(msg.text)
        listener.stop()

    listener = start(sim, chat, got, on_message=stop_at_once, poll_sec=0.1)
    boundary = listener._last_key
    listener._collect_backfill_before_echo = lambda echo_item, **kw: [below[1].element(), below[0].element()]
    listener._mark_recent_sent(window.handle, "好的", kind="text")
    chat.deliver_text("我", "好的", own=True)
    listener.join(5)
    assert not listener.is_alive() and got == ["旧0"]
    # the echo stays after the boundary with what it used up, for whoever delivers 旧1
    assert listener._last_key == boundary and len(listener._recent_sent) == 1 and hook_errors == []


@pytest.mark.parametrize("where", ["callback", "save"])
@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_in_the_callback_or_the_save_ends_the_thread(sim, tmp_path, monkeypatch, caplog, hook_errors,
                                                                  where, error):
    from pellix.infra.uia import item_chores
    from pellix.infra.uia.copytray import MEDIA_CLIPBOARD_LOCK

    def interrupt(*args, **kwargs):
        raise error()

    if where == "save":
        monkeypatch.setattr(item_chores, "save_from_clipboard_to_weixin_file", interrupt)
    chat, window = open_chat(sim)
    got = []
    cb = interrupt if where == "callback" else (lambda title, msg: got.append(msg))
    listener = start(sim, chat, got, on_message=cb, auto_save_image=True, save_base_dir=str(tmp_path), poll_sec=0.1)
    chat.deliver_image("张三")
    chat.deliver_text("张三", "之后")
    listener.join(10)
    assert not listener.is_alive() and not MEDIA_CLIPBOARD_LOCK.locked()
    assert [a.exc_type for a in hook_errors] == [error]
    assert got == [] and log_lines(caplog, logging.WARNING) == []


def test_an_item_that_cannot_be_read_is_tried_again_each_pass_with_one_line(sim, caplog, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    chat.deliver_text("张三", "读不了").fail("Name", times=None, error="platform")
    assert wait_passes(sim, listener, 5)
    assert listener.is_alive() and got == []
    stop(listener)
    assert hook_errors == [] and [(level, tmpl) for level, tmpl, _ in log_lines(caplog)] == [
        ("WARNING", "[%s] 本轮监听出错，下一轮重试：%s")]


@pytest.mark.parametrize("answer", ["  好的", "好的  ", " \u3000好的 "])
def test_a_reply_with_blanks_around_it_is_not_delivered_back(sim, hook_errors, answer):
    chat, window = open_chat(sim)
    got, results = [], []

    def on_message(title, msg, reply):
        got.append(msg)
        if msg.text == "在吗":
            results.append(reply(answer))

    listener = start(sim, chat, got, on_message=on_message, poll_sec=0.1)
    chat.deliver_text("张三", "在吗")
    assert sim.wait_for(lambda: results == [True] and [i for i in chat.items() if i.own], 5)
    chat.deliver_text("张三", "收到")
    assert sim.wait_for(lambda: len(got) >= 2, 5)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert texts(got) == ["在吗", "收到"] and listener._recent_sent == []


def test_an_image_within_the_lifetime_of_a_picture_reply_is_its_echo(sim, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    listener._mark_recent_sent(window.handle, "图片", kind="image")
    echo = chat.deliver_image("我", own=True)
    assert sim.wait_for(lambda: listener._last_key == echo.key, 5)
    assert listener._recent_sent == []            # the entry is used up by its echo
    chat.deliver_image("张三")
    assert sim.wait_for(lambda: len(got) == 1, 5)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert [m.mtype for m in got] == [T.IMAGE]


def test_the_items_present_at_the_start_stay_old_when_the_newest_is_recalled(sim, hook_errors):
    chat, window = open_chat(sim)
    older = [chat.deliver_text("李四", "旧%d" % i) for i in range(3)]
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    boundary = chat.items()[-1]
    assert listener._last_key == boundary.key and boundary not in older
    boundary.vanish()
    assert wait_passes(sim, listener, 3)
    chat.deliver_text("张三", "新")
    assert sim.wait_for(lambda: got, 5)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert texts(got) == ["新"]


def test_a_new_item_that_reuses_a_handled_items_key_is_delivered_with_the_older_new_ones(sim, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    handled = [chat.deliver_text("张三", "m%d" % i) for i in range(3)]
    assert sim.wait_for(lambda: len(got) == 3, 5)
    assert wait_passes(sim, listener, 1)
    blind = sim.fault("children", times=None)     # one pass meets all three
    chat.deliver_text("张三", "n1")
    reused = chat.deliver_text("张三", "n2")
    reused.node.set_runtime_id(handled[0].node.runtime_id)   # the client recycled an element
    chat.deliver_text("张三", "n3")
    blind.clear()
    assert sim.wait_for(lambda: len(got) == 6, 5)
    assert wait_passes(sim, listener, 2)
    stop(listener)
    assert texts(got) == ["m0", "m1", "m2", "n1", "n2", "n3"]


SIGN_UP = "周六羽毛球接龙，请在下面报名并注明是否自带球拍：1. 张三 2. 李四 3. 王五"


@pytest.mark.parametrize("old, new", [("m", "n"), (SIGN_UP, SIGN_UP + " 4. 赵六")], ids=["short", "long common start"])
def test_a_new_item_that_reuses_the_boundary_items_key_is_delivered_without_waiting_for_another(sim, hook_errors,
                                                                                               old, new):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, poll_sec=0.1)
    boundary = chat.deliver_text("张三", old)
    assert sim.wait_for(lambda: texts(got) == [old], 5)
    assert wait_passes(sim, listener, 2)
    blind = sim.fault("children", times=None)
    chat.deliver_text("李四", new).node.set_runtime_id(boundary.node.runtime_id)   # the client recycled it
    blind.clear()
    assert sim.wait_for(lambda: len(got) == 2, 5)
    assert wait_passes(sim, listener, 3)
    stop(listener)
    assert texts(got) == [old, new]
