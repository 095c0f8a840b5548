"""A listener under the client's faults: a listing that fails delivers nothing and keeps the
boundary (during the passes and at the start), so nothing comes twice, nothing that is not a
message comes at all, and nothing is lost once the list reads again; an error inside a pass is
logged once per run of failing passes and passed over; a window that fails its liveness test is
looked up again, and only a window gone for good ends the listener, with its line. Single and
batch listeners share the body."""

import collections
import logging
import threading
import time

import pytest

from listener_scene import (LOGGER, attached_facade, listen, listen_in_batch, log_lines, make_listener, open_chat,
                            patient, start, stop, wait_passes)

FAILED_PASS = "[%s] 本轮监听出错，下一轮重试：%s"
GONE = "[%s] 聊天子窗口已关闭，未能重新找到，监听结束"
OPENED_AGAIN = "[%s] 聊天子窗口已重新打开，在新窗口中继续监听"
FRESH_IN_REOPENED = "[%s] 重新打开的聊天子窗口中找不到上次处理到的消息，从当前最新的消息开始监听"


def every_listing(sim):
    return sim.fault("children", times=None).clear


def the_lists_children(sim):
    # the window's other parts still list: a whole-window search would meet its title, list, input box
    return sim.fault("children", times=None, when=lambda a: a[0]["class_name"] == "mmui::RecyclerListView").clear


def the_items_keys(sim):
    def text_item(args):
        return args[0]["class_name"] == "mmui::ChatTextItemView"

    faults = [sim.fault(op, times=None, when=text_item) for op in ("runtime_id", "runtime_id_property")]
    return lambda: [f.clear() for f in faults]


SPELLS = [every_listing, the_lists_children, the_items_keys]


def texts_to(got):
    return lambda title, msg: got.append(msg.text)


def warnings_and_errors(caplog):
    return [(level, tmpl, args[0]) for level, tmpl, args in log_lines(caplog, logging.WARNING)]


@pytest.mark.parametrize("spell", SPELLS)
def test_a_listing_that_fails_for_a_spell_delivers_nothing_then_each_message_once(sim, caplog, hook_errors, spell):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, on_message=texts_to(got), poll_sec=0.1)
    chat.deliver_text("张三", "前")
    assert sim.wait_for(lambda: got == ["前"], 5)
    clear = spell(sim)
    chat.deliver_text("张三", "中1")
    assert wait_passes(sim, listener, 3)
    chat.deliver_text("李四", "中2")
    assert wait_passes(sim, listener, 3)
    assert got == ["前"] and listener.is_alive()   # passes that fail deliver nothing
    clear()
    chat.deliver_text("张三", "后")
    assert sim.wait_for(lambda: len(got) >= 4, 5)
    assert wait_passes(sim, listener, 3)
    stop(listener)
    assert got == ["前", "中1", "中2", "后"] and hook_errors == []
    assert warnings_and_errors(caplog) == [("WARNING", FAILED_PASS, "工作群")]   # once for the spell


@pytest.mark.parametrize("spell", SPELLS[:2])
def test_a_listener_started_while_the_listing_fails_starts_from_the_first_list_it_reads(sim, caplog, hook_errors,
                                                                                         spell):
    chat, window = open_chat(sim)
    for i in range(3):
        chat.deliver_text("张三", "旧%d" % i)
    got = []
    clear = spell(sim)
    listener = make_listener(on_message=texts_to(got), need_nickname=False, poll_sec=0.1)
    starter = threading.Thread(target=listener.start)
    starter.start()
    assert sim.wait_for(lambda: listener._win is not None, 5)
    assert wait_passes(sim, listener, 4)
    assert starter.is_alive() and listener._last_key is None   # start() waits for a starting point
    clear()
    starter.join(5)
    assert not starter.is_alive() and listener._last_key == chat.items()[-1].key
    chat.deliver_text("李四", "新")
    assert sim.wait_for(lambda: got, 5)
    assert wait_passes(sim, listener, 3)
    stop(listener)
    assert got == ["新"] and hook_errors == []   # no old message again, no element's name
    assert warnings_and_errors(caplog) == [("WARNING", FAILED_PASS, "工作群")]


@pytest.mark.parametrize("error", ["gone", "platform"])
def test_a_name_read_that_fails_for_a_moment_is_logged_once_and_its_message_still_arrives(sim, caplog, hook_errors,
                                                                                          error):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, on_message=texts_to(got), poll_sec=0.1)
    unreadable = sim.fault("name", times=6, error=error, when=lambda a: a[0]["name"] == "读不了")
    chat.deliver_text("张三", "读不了")
    assert sim.wait_for(lambda: unreadable.hits == 6, 5)
    chat.deliver_text("李四", "后")
    assert sim.wait_for(lambda: len(got) >= 2, 5)
    assert wait_passes(sim, listener, 3)
    stop(listener)
    assert got == ["读不了", "后"] and hook_errors == []
    assert warnings_and_errors(caplog) == [("WARNING", FAILED_PASS, "工作群")]


@pytest.mark.parametrize("how", ["a name read fails", "the pop-out opens late"])
def test_binding_looks_for_the_window_for_a_while(sim, caplog, hook_errors, how):
    chat = sim.add_chat("工作群", kind="group", members=("张三", "李四"))
    got = []
    listener = make_listener(on_message=texts_to(got), need_nickname=False, poll_sec=0.1)
    if how == "a name read fails":
        sim.open_popout("工作群")
        failing = sim.fault("name", times=3, error="gone",
                            when=lambda a: a[0]["class_name"] == "mmui::ChatSingleWindow")
    else:
        lookups = sim.journal.mark()
        threading.Thread(target=lambda: sim.wait_for(lambda: sim.journal(op="enum_windows", since=lookups), 5)
                         and sim.open_popout("工作群")).start()
    listener.start()   # returns once it has bound the window and taken its starting point
    assert listener._win is not None and (how != "a name read fails" or failing.hits == 3)
    chat.deliver_text("张三", "到了")
    assert sim.wait_for(lambda: got, 5)
    stop(listener)
    assert got == ["到了"] and hook_errors == [] and log_lines(caplog, logging.WARNING) == []


@pytest.mark.parametrize("how", ["its test fails for a moment", "the user opens it again"])
def test_a_window_that_fails_its_liveness_test_is_looked_up_again(sim, caplog, hook_errors, how):
    caplog.set_level(logging.INFO, logger=LOGGER)
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, on_message=texts_to(got), poll_sec=0.1)
    chat.deliver_text("张三", "前")
    assert sim.wait_for(lambda: got == ["前"], 5)
    if how == "its test fails for a moment":
        window.root.fail("BoundingRectangle", times=3, error="platform")
        assert wait_passes(sim, listener, 3) and listener._win == window.root.element()
    else:
        sim.close_popout("工作群")
        window = sim.open_popout("工作群", rect=(100, 50, 1000, 850))
        assert sim.wait_for(lambda: listener._win == window.root.element(), 5)
        # its items are elements of their own: they are where it starts, none of them comes again
        assert sim.wait_for(lambda: listener._last_key == chat.items()[-1].key, 5)
    chat.deliver_text("李四", "后")
    assert sim.wait_for(lambda: len(got) >= 2, 5)
    assert wait_passes(sim, listener, 3)
    assert listener.is_alive()
    stop(listener)
    assert got == ["前", "后"] and hook_errors == []
    lines = [line for line in log_lines(caplog, logging.INFO) if "监听成功" not in line[1]]
    assert lines == ([] if how == "its test fails for a moment" else [("INFO", OPENED_AGAIN, ("工作群",))])


@pytest.mark.parametrize("reopened_after", [0.3, 1.0])
@pytest.mark.parametrize("m2", ["unseen", "delivered"])
def test_messages_around_a_close_and_reopen_are_each_delivered_once(sim, caplog, hook_errors, m2, reopened_after):
    # m2 arrives just before the user closes the pop-out, m3 while it is closed; the user opens
    # it again: the listener goes on from where it was, in a window whose keys are all new.
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, on_message=texts_to(got), poll_sec=0.1)
    chat.deliver_text("张三", "m1")
    assert sim.wait_for(lambda: got == ["m1"], 5)
    blind = the_lists_children(sim) if m2 == "unseen" else lambda: None
    chat.deliver_text("张三", "m2")
    assert m2 == "unseen" or sim.wait_for(lambda: got == ["m1", "m2"], 5)
    sim.close_popout("工作群")
    blind()
    chat.deliver_text("李四", "m3")
    time.sleep(reopened_after)
    window = sim.open_popout("工作群", rect=(100, 50, 1000, 850))
    assert sim.wait_for(lambda: len(got) >= 3, 5)
    chat.deliver_text("李四", "m4")
    assert sim.wait_for(lambda: len(got) >= 4, 5)
    assert wait_passes(sim, listener, 3)
    stop(listener)
    assert got == ["m1", "m2", "m3", "m4"] and hook_errors == []
    assert listener._win == window.root.element() and warnings_and_errors(caplog) == []


def test_a_reopened_window_without_the_last_message_starts_afresh_with_a_line(sim, caplog, hook_errors):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, on_message=texts_to(got), poll_sec=0.1)
    last = chat.deliver_text("张三", "m1")
    assert sim.wait_for(lambda: got == ["m1"], 5)
    sim.close_popout("工作群")
    last.vanish()   # recalled while the window was closed
    chat.deliver_text("李四", "m2")
    sim.open_popout("工作群", rect=(100, 50, 1000, 850))
    assert sim.wait_for(lambda: listener._last_key == chat.items()[-1].key, 5)
    chat.deliver_text("李四", "m3")
    assert sim.wait_for(lambda: len(got) >= 2, 5)
    assert wait_passes(sim, listener, 3)
    stop(listener)
    assert got == ["m1", "m3"]
    assert warnings_and_errors(caplog) == [("WARNING", FRESH_IN_REOPENED, "工作群")]


def test_a_stop_while_the_window_is_looked_up_ends_the_listener_without_a_line(sim, caplog, hook_errors):
    chat, window = open_chat(sim)
    listener = start(sim, chat, [], poll_sec=0.1)
    lookups = sim.journal.mark()
    sim.close_popout("工作群")
    assert sim.wait_for(lambda: len(sim.journal(op="enum_windows", since=lookups)) >= 2, 5)
    stop(listener)
    assert hook_errors == [] and log_lines(caplog, logging.WARNING) == []


def test_an_interrupt_inside_a_pass_still_ends_the_listener(sim, caplog, hook_errors, interrupt_once):
    chat, window = open_chat(sim)
    got = []
    listener = start(sim, chat, got, on_message=texts_to(got), poll_sec=0.1)
    sim.fault("children", times=None, when=interrupt_once())
    listener.join(5)
    assert not listener.is_alive() and [a.exc_type for a in hook_errors] == [KeyboardInterrupt]
    assert log_lines(caplog, logging.WARNING) == []


@pytest.fixture
def facade(sim):
    w = attached_facade(sim, ("A", "B"))
    yield w
    w.stop_listen(timeout=5)


def test_replacing_and_stopping_listeners_whose_passes_fail(sim, facade, caplog):
    # Each listener that replaces the one before takes its boundary over while the passes fail;
    # once the list reads, each message arrives once, by one of them; a stop ends them at once.
    got = []

    def by(name):
        return lambda title, msg: got.append((name, msg.text))

    first = listen(sim, facade, "A", by(0))
    a = facade.chats["A"]
    clear = the_lists_children(sim)
    texts = []
    for n in range(1, 4):
        texts.append("A%d" % n)
        a.deliver_text("张三", texts[-1])
        assert facade.add_listen_chat("A", by(n))
        assert sim.wait_for(lambda: facade._single_listeners["A"]._win is not None, patient(sim, 5))
    last = facade._single_listeners["A"]
    assert wait_passes(sim, last, 3) and got == []
    clear()
    texts.append("A4")
    a.deliver_text("李四", texts[-1])
    assert sim.wait_for(lambda: len(got) >= 4, patient(sim, 10))
    assert wait_passes(sim, last, 3)
    assert collections.Counter(t for _, t in got) == collections.Counter(texts)
    assert {name for name, _ in got} == {3} and not first.is_alive()
    clear = the_lists_children(sim)
    assert wait_passes(sim, last, 2)
    facade.stop_listen(timeout=5)
    clear()
    assert not last.is_alive()


def test_batch_listeners_ride_out_faults_and_end_only_with_their_window(sim, fast_clock, facade, caplog):
    a, b = facade.chats["A"], facade.chats["B"]
    manager = listen_in_batch(sim, facade, ("A", "B"), need_nickname=False)
    clear = the_lists_children(sim)
    unreadable = sim.fault("name", times=4, when=lambda args: args[0]["name"] == "b1")
    a.deliver_text("张三", "a1")
    b.deliver_text("张三", "b1")
    assert wait_passes(sim, manager._listeners["A"], 3)
    clear()

    def polled():
        return {h.title: [m.text for m in ms] for h, ms in facade.get_listen_messages(clear=False).items()}

    assert sim.wait_for(lambda: polled() == {"A": ["a1"], "B": ["b1"]}, 10) and unreadable.hits == 4
    sim.close_popout("A")
    b.deliver_text("李四", "b2")
    assert sim.wait_for(lambda: polled() == {"A": ["a1"], "B": ["b1", "b2"]}, 10)
    manager._listeners["A"].join(10)
    assert manager.alive() == {"A": False, "B": True}
    assert log_lines(caplog, logging.ERROR) == [("ERROR", GONE, ("A",))]
