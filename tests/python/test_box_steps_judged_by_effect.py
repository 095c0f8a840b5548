"""The steps that write into an input box are judged by what the box shows: a paste that SendInput
cut short after its keys went in may have pasted, and is looked for in the box, never made again;
a clear that failed, went in part, or after which the box still reads something stops the send
before anything is pasted or typed, leaving what the box holds (the user's draft) where it was.
What the box held before a clear (the user's draft) is said to have been removed, never sent; Enter
goes only into a box that holds exactly what was written, and again only while it still does; a
read that failed is neither. On every road that clears and pastes or types: the text send, the
facade's sends, a listener's text, typed and file replies, the file send."""

import logging

import pytest

from box_scene import (ALL_ROADS, DRAFT, FILE_ROADS, TEXT, box_of, facade_file, facade_send, file_reply, file_send,
                       inserts, into, main_box, ours, popout_box, read_fault, reply, scene, sent, text_send,  # noqa: F401
                       typed_reply, user_at_read, write_of)
from keystrokes import chord_text
from pellix.infra.uia import driver

# Ctrl and V went down, then SendInput stopped: the library let go of them, which completed the
# paste. It is not made again (nor the text typed): the text, or the file, leaves once.
@pytest.mark.parametrize("road, box, kind", [
    (text_send, main_box, "text"),
    (facade_send, main_box, "text"),
    (file_send, main_box, "file"),
    (file_reply, popout_box, "file"),
], ids=["text-send", "facade", "file-send", "file-reply"])
def test_a_paste_cut_short_after_its_keys_went_in_is_looked_for_not_made_again(sim, scene, road, box, kind):
    chat, popout, doc = scene
    into(sim, box, "^v", inserts(2)).popout = popout
    assert road(sim, popout, doc) is True
    sim.clock.advance(0.5)
    assert sent(chat) == [("file", [str(doc)]) if kind == "file" else ("text", TEXT)]


def user_types_after_the_clear(sim):
    """The clear's keys go whole; the user types into the box before it is read."""
    sim.knobs.send_input_inserts = None

    def once(args):
        if not once.done:
            once.done = True
            sim.user.type("又写")
        return False
    once.done = False
    sim.fault("value_get", times=None, when=once)


# The user's draft is in the box. A clear that does not empty it stops the send before the paste
# (or the typing): nothing leaves, and the box keeps the draft (or what the user typed after it).
@pytest.mark.parametrize("fault, left", [
    (inserts(0), DRAFT),                            # SendInput took none of the clear's keys
    (inserts(1), DRAFT),                            # Ctrl went down and up, nothing more
    (inserts(3), DRAFT),                            # Ctrl+A went in, its Backspace did not
    (user_types_after_the_clear, "又写"),            # the keys went whole; the box reads the user's text
], ids=["clear-fails", "cut-short-after-ctrl", "cut-short-after-ctrl-a", "box-not-empty"])
@pytest.mark.parametrize("road, box", [
    (text_send, main_box),
    (facade_send, main_box),
    (typed_reply, popout_box),
], ids=["text-send", "facade", "typed-reply"])
def test_a_clear_that_did_not_empty_the_box_stops_the_send_before_the_paste(sim, scene, caplog, road, box, fault,
                                                                            left):
    caplog.set_level(logging.ERROR)
    chat, popout, doc = scene
    into(sim, box, "^a{Back}", fault, DRAFT).popout = popout
    assert road(sim, popout, doc) is False
    sim.clock.advance(0.5)
    assert sent(chat) == []
    assert box(sim, popout).value == left and TEXT not in box(sim, popout).value
    assert [r for r in caplog.records if "没清空" in r.getMessage()]


def test_a_text_send_whose_clear_failed_says_why_and_may_be_tried_again(sim, scene, caplog):
    caplog.set_level(logging.ERROR, logger="pellix.infra.uia.driver")
    chat, popout, doc = scene
    into(sim, main_box, "^a{Back}", inserts(1), DRAFT).popout = popout
    d = driver.WeChatDriver()
    assert d.send_text_to_chat(chat_name="Ann", text=TEXT) is False
    assert d.last_send_fail_stage == "write_input"         # nothing left: a retry may go
    (line,) = [r for r in caplog.records if "没清空" in r.getMessage()]
    assert line.getMessage().startswith(
        "[send_text_to_chat] 失败原因=聊天输入框没清空（清空按键（Ctrl+A、删除）只进去了一部分，框内=None），"
        "为免正文接在原有内容后面一起发出，不粘贴，会话='Ann'，耗时 ")


def search_box(sim, popout):
    return sim.find(class_name="mmui::XValidatorTextEdit")


# The search box holds what the user typed there after the clear: the chat name is not pasted after
# it (the search would look for both), no chat is entered and no pop-out opened.
@pytest.mark.parametrize("enter", [
    lambda d: d.send_text_to_chat(chat_name="Bob", text=TEXT) is False and d.last_send_fail_stage == "enter_chat",
    lambda d: d.ensure_chat_window_open_fast("Bob") is False,
], ids=["text-send", "popout-opening"])
def test_a_search_box_that_does_not_read_empty_after_its_clear_gets_no_name(sim, scene, caplog, enter):
    chat, popout, doc = scene
    sim.add_chat("Bob")
    sim.add_chat("又写Bob")
    into(sim, search_box, "^a{Back}", user_types_after_the_clear).popout = popout
    mark = sim.journal.mark()
    assert enter(driver.WeChatDriver())
    sim.clock.advance(0.5)
    assert search_box(sim, popout).value == "又写" and sim.current_chat() not in ("Bob", "又写Bob")
    assert sim.popouts() == [popout]
    assert "{Enter}" not in [chord_text(r.args[0]) for r in sim.journal(op="send_input", since=mark)]
    assert "搜索框没清空" in caplog.text


# The text's paste is cut short after its Ctrl went down, and the release of Ctrl is refused: sent
# once more, it goes in (a Ctrl left down makes the user's next keys chords); refused twice, the key
# may be held down, and a warning says so. The paste did not happen: the box, read back, shows no
# text, and the text is written once more (its clear's own Ctrl release lets go of the key here).
@pytest.mark.parametrize("refused, held", [(1, 0), (2, 1)])
def test_a_release_refused_after_a_call_cut_short_is_sent_again_once_and_reported(sim, scene, caplog, refused,
                                                                                   held):
    chat, popout, doc = scene

    def cut_short_once(sim):
        if not cut_short_once.done:
            cut_short_once.done = True
            sim.knobs.send_input_inserts = 1
            sim.knobs.releases_refused = refused
    cut_short_once.done = False
    into(sim, main_box, "^v", cut_short_once).popout = popout
    mark = sim.journal.mark()
    assert text_send(sim, popout, doc) is True
    sim.clock.advance(0.5)
    assert sent(chat) == [("text", TEXT)]
    ups = [r for r in sim.journal(op="send_input", since=mark) if len(r.args[0]) == 1]
    assert [r.result for r in ups] == [0] * refused + [1] * (held == 0)
    warnings = [r for r in caplog.records if r.name == "pellix.infra.uia.typepost" and r.levelno == logging.WARNING]
    assert len(warnings) == held


# The user's draft is in the box when a send or a reply begins: it is cleared, with one warning
# that gives its length (never its text), and only the message leaves.
@pytest.mark.parametrize("road", ALL_ROADS, ids=lambda r: r.__name__)
def test_a_draft_is_cleared_said_and_never_sent(sim, scene, caplog, road):
    caplog.set_level(logging.WARNING)
    chat, popout, doc = scene
    draft = "草稿写了一半"
    if box_of(road) is main_box:
        def write_the_draft(args):   # into the chat entered, when the send focuses its box
            if args[0]["class_name"] == "mmui::ChatInputField" and not write_the_draft.done:
                write_the_draft.done = True
                main_box(sim, popout).value = draft
            return False
        write_the_draft.done = False
        sim.fault("set_focus", times=None, when=write_the_draft)
    else:
        popout_box(sim, popout).value = draft
    assert road(sim, popout, doc) is True
    sim.clock.advance(0.5)
    assert sent(chat) == ours(road, doc)
    assert box_of(road)(sim, popout).value == ""
    (line,) = [r.getMessage() for r in caplog.records if "原有" in r.getMessage()]
    assert "原有 6 个字" in line and draft not in line and r"\u" not in line


# The user types into the box after the library wrote it, before Enter: the box holds more than
# what was written, and gets no Enter (False); the user's words stay in the box, and nothing leaves.
@pytest.mark.parametrize("road", ALL_ROADS, ids=lambda r: r.__name__)
def test_typing_beside_the_written_text_before_enter_stops_the_send(sim, scene, road):
    chat, popout, doc = scene
    sim.fault("value_get", times=None, when=user_at_read(sim, write_of(road)))   # the user types at the read
    mark = sim.journal.mark()
    assert road(sim, popout, doc) is False
    keys = [chord_text(r.args[0]) for r in sim.journal(op="send_input", since=mark)]
    written = max([i for i, k in enumerate(keys) if k == write_of(road)], default=-1)   # the search's keys before
    assert "{Enter}" not in keys[written + 1:]
    sim.clock.advance(0.5)
    assert sent(chat) == []
    assert box_of(road)(sim, popout).value.endswith("又写")


# The user types into the box right after Enter, while the library waits for the text to leave:
# what remains is the user's, and gets no second Enter; the message leaves once, alone.
@pytest.mark.parametrize("road", ALL_ROADS, ids=lambda r: r.__name__)
def test_typing_after_enter_is_not_sent(sim, scene, road):
    chat, popout, doc = scene
    sim.fault("value_get", times=None, when=user_at_read(sim, "{Enter}"))
    assert road(sim, popout, doc) is True
    sim.clock.advance(0.5)
    assert sent(chat) == ours(road, doc)
    assert box_of(road)(sim, popout).value == "又写"


def cut_short_paste(sim):
    """The paste's SendInput stops after Ctrl went down: no paste (Ctrl is let go of)."""
    def cut(args):
        sim.knobs.send_input_inserts = 1 if chord_text(args[0]) == "^v" else None
        return False
    sim.fault("send_input", times=None, when=cut)


def enter_ignored(sim):
    """The client takes the first Enter and leaves the box as it is."""
    sim.knobs.keep_text_enters = 1


def typing_cut_short(sim):
    """The typed text's SendInput stops after its first character went in (down and up)."""
    def cut(args):
        sim.knobs.send_input_inserts = 2 if chord_text(args[0]) == TEXT else None
        return False
    sim.fault("send_input", times=None, when=cut)


# A fault of the send and then reads of the box that fail: a failed read is neither "holds the text"
# nor "emptied". Each road is True exactly when its message reached the chat, and sends it at most
# once; a read that keeps failing before Enter stops the send there, and a typed reply cut short
# gets no Enter at all.
@pytest.mark.parametrize("times", [1, None], ids=["read-fails-once", "reads-keep-failing"])
@pytest.mark.parametrize("fault, arm, roads", [
    (cut_short_paste, "^v", [facade_send, facade_file, file_reply]),
    (enter_ignored, "{Enter}", [facade_send, facade_file, reply, file_reply]),
    (typing_cut_short, TEXT, [typed_reply]),
], ids=["paste-cut-short", "enter-ignored", "typing-cut-short"])
def test_a_fault_then_failed_reads_is_no_send_seen(sim, scene, fault, arm, roads, times):
    chat, popout, doc = scene
    for road in roads:
        sim.clear_faults()
        sim.knobs.send_input_inserts = None
        sim.clock.advance(1.0)
        before = len(chat.sent())
        fault(sim)
        read_fault(sim, user_at_read(sim, arm, text=None), times)
        mark = sim.journal.mark()
        result = road(sim, popout, doc)
        sim.clock.advance(0.5)
        got = [(s["kind"], s["files"] or s["text"]) for s in chat.sent()[before:]]
        assert got in ([], ours(road, doc)), road.__name__
        assert result is (got == ours(road, doc)), road.__name__
        if fault is typing_cut_short:
            assert result is False and "{Enter}" not in [chord_text(r.args[0]) for r in sim.journal(op="send_input", since=mark)]
        if times is None and fault is not enter_ignored:
            assert result is False, road.__name__
        sim.knobs.keep_text_enters = 0
        if box_of(road)(sim, popout) is not None:
            box_of(road)(sim, popout).value = ""
