"""What a box shows decides each Enter and the verdict, on every road that writes into an input box
and presses Enter (the text send, the facade's sends, a listener's text, typed and file replies, the
watcher's reply, the file send): the look that finds exactly the library's text is the last thing
before Enter; after Enter the box is the library's only while it has shown exactly that at every
look, and the text has left once a look showed it gone, whatever the user writes after; a box of
another chat tells nothing; where the box cannot tell, the chat's list does. Line breaks are
written in one form, and the read before a clear is made twice."""

import logging

import pytest

from box_scene import (ALL_ROADS, FILE_ROADS, MAIN_ROADS, TEXT_ROADS, box_of, file_reply, file_send,  # noqa: F401
                       in_a_chat_input, ours, read_fault, reply, scene, sent, text_send, typed_reply,
                       user_at_read, watcher_reply, write_of)
from keystrokes import chord_text, chords
from pellix.infra.uia import driver

POPOUT_ROADS = [road for road in ALL_ROADS if road not in MAIN_ROADS]


def name(road):
    return road.__name__


def enters(sim, road, since=None):
    """The Enters pressed since the mark after the road's write (the main window's search has an
    Enter of its own before it)."""
    keys = chords(sim, since)
    write = write_of(road) if road in TEXT_ROADS else "^v"
    written = max([i for i, k in enumerate(keys) if k == write], default=-1)
    return keys[written + 1:].count("{Enter}")


def shown(sim, box):
    """What the box shows, as the library reads it (an attachment as U+FFFC)."""
    return driver._read_edit_text(box.element())


def user_at_step(sim, road, op):
    """The user types "又写" into the box at the first `op` call (a focus move, a pause, the test of
    the window in front or of the focus) after the road's last look at what it wrote, the one that
    decides its Enter. Returns the state, whose "done" tells that the user typed."""
    state = {"written": False, "looked": False, "done": False}
    write = write_of(road) if road in TEXT_ROADS else "^v"

    def written(args):
        if (write == "value_set" or chord_text(args[0]) == write) and in_a_chat_input(sim):
            state["written"] = True
        return False
    sim.fault("value_set" if write == "value_set" else "send_input", times=None, when=written)
    sim.fault("value_get", times=None, when=lambda args: state.update(looked=state["written"]) or False)

    def at_step(args):
        if state["looked"] and not state["done"]:
            state["done"] = True
            sim.user.type("又写")
        return False
    sim.fault(op, times=None, when=at_step)
    return state


STEPS_AFTER_THE_LOOK = [
    (road, op) for road in ALL_ROADS for op in ("set_focus", "sleep", "foreground_window", "is_focused")
    if op in ("foreground_window", "is_focused")                          # every road tests the keys
    or (op == "set_focus" and road not in (typed_reply, file_reply))      # the box focused again
    or (op == "sleep" and road in FILE_ROADS and road is not file_reply)  # the pause before Enter
]


# Whatever comes between the road's check of what it wrote and its Enter (the focus moved to the
# box, a pause, the tests of the window in front and of the focus), the user may type into the box
# then: the look that decides Enter comes after all of it, sees more than the library's text, and
# presses nothing. Nothing leaves; the user's words stay in the box.
@pytest.mark.parametrize("road, op", STEPS_AFTER_THE_LOOK, ids=[f"{name(r)}-{op}" for r, op in STEPS_AFTER_THE_LOOK])
def test_the_look_that_finds_the_text_alone_is_the_last_thing_before_enter(sim, scene, road, op):
    chat, popout, doc = scene
    state = user_at_step(sim, road, op)
    assert road(sim, popout, doc) is False
    assert state["done"]
    sim.clock.advance(0.5)
    assert sent(chat) == [] and "{Enter}" not in chords(sim)[-1:]
    assert box_of(road)(sim, popout).value.endswith("又写")


def pastes_a_picture(sim):
    sim.user.paste()


# Right after Enter the user writes into the box, before the client has taken the text out of it:
# their own words, even the same short text, or a picture after a file (every attachment shows as
# one U+FFFC). The box has shown more than the library's text: no second Enter, whatever it shows
# later. It showed the text leave (what followed it, without it), so the send is True, once.
AFTER_ENTER = ([(road, "same text", "好", None) for road in TEXT_ROADS]
               + [(road, "text that begins with it", "好的，我看看", None) for road in TEXT_ROADS]
               + [(road, "a picture", None, pastes_a_picture) for road in FILE_ROADS])


@pytest.mark.parametrize("road, what, typed, act", AFTER_ENTER,
                         ids=[f"{name(r)}-{w}" for r, w, _, _ in AFTER_ENTER])
def test_what_the_user_writes_after_enter_gets_no_enter_and_the_send_is_seen_to_leave(sim, scene, road, what, typed,
                                                                                       act):
    chat, popout, doc = scene
    sim.fault("value_get", times=None, when=user_at_read(sim, "{Enter}", text=typed, act=act))
    mark = sim.journal.mark()
    result = road(sim, popout, doc) if road in FILE_ROADS else road(sim, popout, doc, text="好")
    assert enters(sim, road, mark) == 1
    assert result is True
    sim.clock.advance(0.5)
    assert sent(chat) == (ours(road, doc) if road in FILE_ROADS else [("text", "好")])
    assert shown(sim, box_of(road)(sim, popout)) == (typed or "\ufffc")


# The client keeps the text in the box at the first Enter, and the user opens another chat in the
# main window: that chat's box is no sign that the text left. False, nothing sent anywhere, and no
# Enter into the other chat.
@pytest.mark.parametrize("road", MAIN_ROADS, ids=name)
def test_a_box_of_another_chat_is_no_verdict(sim, scene, caplog, road):
    chat, popout, doc = scene
    bob = sim.add_chat("Bob")
    sim.knobs.keep_text_enters = 1
    sim.fault("value_get", times=None, when=user_at_read(sim, "{Enter}", act=lambda s: s.client.open_chat("Bob")))
    mark = sim.journal.mark()
    assert road(sim, popout, doc) is False
    assert enters(sim, road, mark) == 1
    sim.clock.advance(0.5)
    assert sent(chat) == [] and sent(bob) == []
    assert "主窗显示的已是别的会话" in caplog.text


# A caller's "\r\n" is one line break, whatever form the client's box reads a break in (as written,
# "\r", U+2029): the text goes, is seen alone in the box, and arrives with one break.
@pytest.mark.parametrize("linebreak", ["\n", "\r", "\u2029"], ids=["lf", "cr", "paragraph"])
@pytest.mark.parametrize("road", TEXT_ROADS, ids=name)
@pytest.mark.parametrize("text", ["a\r\nb", "a\rb\r\n\r\nc"], ids=["crlf", "cr-and-blank-line"])
def test_a_line_break_is_written_in_one_form(sim, scene, caplog, road, linebreak, text):
    chat, popout, doc = scene
    sim.knobs.value_linebreak = linebreak
    assert road(sim, popout, doc, text=text) is True
    sim.clock.advance(0.5)
    assert sent(chat) == [("text", text.replace("\r\n", "\n").replace("\r", "\n"))]
    assert "键盘焦点" not in caplog.text


def test_a_listener_knows_the_callers_own_text_with_a_crlf_as_its_own(sim):
    from listener_scene import attached_facade, listen
    facade = attached_facade(sim, ["Team"])
    got = []
    listen(sim, facade, "Team", lambda title, msg: got.append(msg.text))
    assert facade.send_message("Team", "first\r\nsecond") is True
    facade.chats["Team"].deliver_text("李四", "after")
    assert sim.wait_for(lambda: got, 5)
    assert sim.wait_for(lambda: len(facade.chats["Team"].transcript()) >= 3, 5)
    facade.shutdown()
    assert got == ["after"]


DRAFT = "草稿写了一半"


def draft_in(sim, road, popout):
    """The user's draft in the road's box: in the pop-out's now, in the main window's when the send
    focuses the chat it entered (the client keeps a draft per chat)."""
    if box_of(road).__name__ == "popout_box":
        box_of(road)(sim, popout).value = DRAFT
        return

    def write_the_draft(args):
        if args[0]["class_name"] == "mmui::ChatInputField" and not write_the_draft.done:
            write_the_draft.done = True
            box_of(road)(sim, popout).value = DRAFT
        return False
    write_the_draft.done = False
    sim.fault("set_focus", times=None, when=write_the_draft)


def reads_of_the_draft_fail(times):
    """The reads that would find the draft fail: the first, or (None) every one."""
    def arm(sim):
        left = {"n": times}

        def failing(args):
            if left["n"] != 0 and in_a_chat_input(sim) and sim.focus().value == DRAFT:
                if left["n"] is not None:
                    left["n"] -= 1
                return True
            return False
        sim.fault("value_get", times=None, when=failing)
    return arm


# The read that tells what a clear removes is made twice, like every read of a box: a first read
# that fails still gives the draft's line with its length; a box that cannot be read while it holds
# the draft gives the line that says it could not be read before it was cleared. Either way the
# draft is never sent.
@pytest.mark.parametrize("fails, line", [(1, "原有 6 个字"), (None, "清空前读不出")], ids=["once", "every-time"])
@pytest.mark.parametrize("road", ALL_ROADS, ids=name)
def test_a_draft_removed_always_has_its_line(sim, scene, caplog, road, fails, line):
    caplog.set_level(logging.WARNING)
    chat, popout, doc = scene
    draft_in(sim, road, popout)
    reads_of_the_draft_fail(fails)(sim)
    assert road(sim, popout, doc) is True
    sim.clock.advance(0.5)
    assert sent(chat) == ours(road, doc)
    lines = [r.getMessage() for r in caplog.records if "原有" in r.getMessage() or "清空前" in r.getMessage()]
    assert len(lines) == 1 and line in lines[0] and DRAFT not in lines[0]


# A slow client shows nothing of the paste at the first read-back: the text is written once more,
# and the clear before it removes the library's own first write, which is no draft.
@pytest.mark.parametrize("road", [road for road in MAIN_ROADS if road not in FILE_ROADS], ids=name)
def test_the_librarys_own_earlier_write_is_never_called_a_draft(sim, scene, caplog, road):
    caplog.set_level(logging.WARNING)
    chat, popout, doc = scene
    sim.fault("value_get", times=1, result="", when=user_at_read(sim, "^v", text=None))
    assert road(sim, popout, doc) is True
    sim.clock.advance(0.5)
    assert sent(chat) == ours(road, doc)
    assert "重新聚焦再写一次" in caplog.text
    assert "原有" not in caplog.text


def client_keeps_the_first_enter(sim):
    sim.knobs.keep_text_enters = 1


# After Enter no read of the box succeeds: the chat's list tells, the pop-out's or the main window's.
# A send that landed (its item of the caller's own is in the list) is True; one the client kept in
# the box is False, and gets no second Enter into a box it cannot see.
@pytest.mark.parametrize("kept", [False, True], ids=["landed", "kept"])
@pytest.mark.parametrize("road", ALL_ROADS, ids=name)
def test_where_the_box_cannot_be_read_after_enter_the_chats_list_tells(sim, scene, caplog, road, kept):
    chat, popout, doc = scene
    if kept:
        client_keeps_the_first_enter(sim)
    read_fault(sim, user_at_read(sim, "{Enter}", text=None), None)
    mark = sim.journal.mark()
    result = road(sim, popout, doc)
    assert enters(sim, road, mark) == 1
    sim.clock.advance(0.5)
    assert result is (not kept)
    assert sent(chat) == ([] if kept else ours(road, doc))
    if kept:
        assert "消息列表里也没看到" in caplog.text


# The client keeps the text in the box at the first Enter: a text that ends with blanks or a line
# break (which the box does not show) is still the text alone, gets its second Enter and leaves once.
@pytest.mark.parametrize("text", ["hello ", "x\n", " \ty\t\n"], ids=["trailing-blank", "trailing-line-break", "both-ends"])
@pytest.mark.parametrize("road", TEXT_ROADS, ids=name)
def test_a_text_with_blank_ends_whose_first_enter_was_kept_leaves_once(sim, scene, road, text):
    chat, popout, doc = scene
    client_keeps_the_first_enter(sim)
    mark = sim.journal.mark()
    assert road(sim, popout, doc, text=text) is True
    assert enters(sim, road, mark) == 2
    sim.clock.advance(0.5)
    # the main window's sends trim both ends, the replies the end only
    assert sent(chat) == [("text", text.strip() if road in MAIN_ROADS else text.rstrip())]


# The client keeps the text at the first Enter and the user types beside it: the box is no longer
# the library's, and gets no second Enter. Nothing leaves; the user's words stay.
@pytest.mark.parametrize("road", ALL_ROADS, ids=name)
def test_typing_beside_a_text_the_client_kept_gets_no_second_enter(sim, scene, road):
    chat, popout, doc = scene
    client_keeps_the_first_enter(sim)
    sim.fault("value_get", times=None, when=user_at_read(sim, "{Enter}"))
    mark = sim.journal.mark()
    assert road(sim, popout, doc) is False
    assert enters(sim, road, mark) == 1
    sim.clock.advance(0.5)
    assert sent(chat) == []
    assert box_of(road)(sim, popout).value.endswith("又写")


# No read of the box succeeds once the file is pasted: whether it is there alone cannot be told, and
# no Enter goes.
@pytest.mark.parametrize("road", FILE_ROADS, ids=name)
def test_a_pasted_file_whose_box_cannot_be_read_gets_no_enter(sim, scene, road):
    chat, popout, doc = scene
    read_fault(sim, user_at_read(sim, "^v", text=None), None)
    mark = sim.journal.mark()
    assert road(sim, popout, doc) is False
    assert enters(sim, road, mark) == 0
    sim.clock.advance(0.5)
    assert sent(chat) == []


def enter_keystroke_fails(sim):
    """SendInput refuses the Enter keystroke into a chat input: a reply posts its Enter instead."""
    sim.fault("send_input", times=None, when=lambda args: chord_text(args[0]) == "{Enter}" and in_a_chat_input(sim))


# A reply whose Enter had to be posted, which the client then kept in the box: not sent, False.
@pytest.mark.parametrize("road", POPOUT_ROADS, ids=name)
def test_a_posted_enter_the_client_kept_is_no_reply(sim, scene, road):
    chat, popout, doc = scene
    client_keeps_the_first_enter(sim)
    enter_keystroke_fails(sim)
    mark = sim.journal.mark()
    assert road(sim, popout, doc) is False
    assert [r.args[2] for r in sim.journal(op="post_message", since=mark) if r.args[1] == 0x0100] == [0x0D]
    sim.clock.advance(0.5)
    assert sent(chat) == []


def test_a_blind_send_writes_line_breaks_in_one_form(sim, scene):
    chat, popout, doc = scene
    sim.knobs.chat_input_absent = True      # no element for the box: the blind road pastes
    assert text_send(sim, popout, doc, text="a\r\nb") is True
    sim.clock.advance(0.5)
    assert sent(chat) == [("text", "a\nb")]
