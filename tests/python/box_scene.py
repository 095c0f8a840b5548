"""What the tests of the input-box roads share: the chat Ann in the main window and in a pop-out on
the virtual clock, each road that writes into a box and presses Enter (the text send, the facade's
sends, a listener's text, typed and file replies, the watcher's reply, the file send), the box it
writes into, and the user's hand at a chosen platform call."""

import pytest

from keystrokes import chord_text
from listener_scene import make_listener
from pellix.infra.uia import driver
from pellix.infra.uia import inbox_watch as iw

TEXT = "a b\nc"
DRAFT = "草稿"


@pytest.fixture
def scene(sim, monkeypatch, tmp_path):
    """The chat Ann in the main window and in a pop-out, on the virtual clock."""
    from pellix.config import settings

    monkeypatch.delattr(settings, "send_retries", raising=False)
    sim.clock.use_virtual()
    iw._EDIT_CACHE.clear()
    chat = sim.add_chat("Ann")
    popout = sim.open_popout("Ann", rect=(1000, 50, 1800, 850))
    doc = tmp_path / "a.pdf"
    doc.write_bytes(b"%PDF")
    return chat, popout, doc


def main_box(sim, popout):
    return sim.find(class_name="mmui::ChatInputField", window=sim.main())


def popout_box(sim, popout):
    return sim.find(class_name="mmui::ChatInputField", window=popout)


def text_send(sim, popout, doc, text=TEXT):
    return driver.WeChatDriver().send_text_to_chat(chat_name="Ann", text=text, strict=False, wait_child_sec=1.6)


def facade_send(sim, popout, doc, text=TEXT):
    from pellix import wechat
    return wechat.Wechat().send_message("Ann", text)


def reply(sim, popout, doc, text=TEXT, mode="text"):
    listener = make_listener("Ann")
    listener._win = popout.root.element()
    return listener._make_reply_callable()(text if mode == "text" else str(doc), mode)


def typed_reply(sim, popout, doc, text=TEXT):
    # the Value pattern's write fails: the reply clears the box and types
    sim.fault("value_set", times=None)
    return reply(sim, popout, doc, text)


def watcher_reply(sim, popout, doc, text=TEXT):
    # the chat handle's reply once its visit has the pop-out: typed into the chat's own window
    from pellix.infra.uia.session_watch.replies import Replies
    return Replies._type_into("Ann", popout.handle, popout.root.element(), text)


def file_send(sim, popout, doc):
    return driver.WeChatDriver().send_file_to_chat("Ann", str(doc))


def facade_file(sim, popout, doc):
    from pellix import wechat
    return wechat.Wechat().send_file("Ann", str(doc))


def file_reply(sim, popout, doc):
    return reply(sim, popout, doc, mode="file")


def image_reply(sim, popout, doc):
    picture = doc.with_name("p.png")
    picture.write_bytes(b"\x89PNG")
    return reply(sim, popout, picture, mode="image")


def chatwnd_reply(sim, popout, doc, text=TEXT):
    # a batch listener's chat handle, with its listener's reply function
    listener = make_listener("Ann")
    listener._win = popout.root.element()
    return iw.ChatWnd("Ann", listener._make_reply_callable()).reply(text)


TEXT_ROADS = [text_send, facade_send, reply, typed_reply, watcher_reply]
FILE_ROADS = [file_send, facade_file, file_reply]
ALL_ROADS = TEXT_ROADS + FILE_ROADS
MAIN_ROADS = [text_send, facade_send, file_send, facade_file]


def box_of(road):
    return main_box if road in MAIN_ROADS else popout_box


def ours(road, doc, text=TEXT):
    """What the road sends when it goes: its one message."""
    return [("file", [str(doc)])] if road in FILE_ROADS else [("text", text)]


def sent(chat):
    return [(s["kind"], s["files"] or s["text"]) for s in chat.sent()]


def into(sim, box, chord, action, draft=None):
    """Before each SendInput call of `chord` while `box` holds the keyboard: the user's `draft` in the
    box (the client keeps one per chat), and `action(sim)`."""
    def predicate(args):
        if chord_text(args[0]) == chord and sim.focus() == box(sim, predicate.popout):
            if draft is not None:
                sim.focus().value = draft
            action(sim)
        else:
            sim.knobs.send_input_inserts = None
        return False
    sim.fault("send_input", times=None, when=predicate)
    return predicate


def inserts(n):
    return lambda sim: setattr(sim.knobs, "send_input_inserts", n)


def in_a_chat_input(sim):
    focus = sim.focus()
    return focus is not None and focus.class_name == "mmui::ChatInputField"


def write_of(road, text=TEXT):
    """The call that writes the road's message into the box: a paste, the Value pattern's write, or
    the typed text."""
    if road in (reply, watcher_reply):
        return "value_set"
    return text if road is typed_reply else "^v"


def user_at_read(sim, after, text="又写", skip=0, act=None):
    """Once the call `after` (a chord into a chat input, or "value_set") went, the next read of a
    box's Value (after `skip` more): the user types `text` into the box just before it (or does
    `act(sim)`); with `text` None the predicate picks that read and those after it (a fault on
    "value_get" makes them fail)."""
    state = {"armed": False, "skip": skip, "done": False}

    def arm(args):
        if after != "value_set" and chord_text(args[0]) == after and in_a_chat_input(sim):
            state["armed"] = True
        return False
    sim.fault("send_input", times=None, when=arm)
    if after == "value_set":
        sim.fault("value_set", times=None, when=lambda args: state.update(armed=True) or False)

    def at_read(args):
        if not state["armed"] or state["done"]:
            return False
        if state["skip"]:
            state["skip"] -= 1
            return False
        if text is None and act is None:
            return True
        state["done"] = True
        if act is not None:
            act(sim)
        else:
            sim.user.type(text)
        return False
    return at_read


def read_fault(sim, at_read, times):
    """The reads `at_read` picks fail: once, or (times None) every one."""
    sim.fault("value_get", times=times, when=at_read)
