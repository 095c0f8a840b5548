"""A send's True needs its own item, on every road that writes into an input box and presses Enter
(the main window's sends and every reply): where the box does not tell, the chat's list witnesses a
send only by the item that send added, an item of the caller's own with the content, come after
the list's newest item at the Enter, that no earlier send of the same content explains. An own item
of the same content that the list cannot tell from the send's (the user's other device) is no True
where the box showed the text alone at every look, and stops any further Enter; a marked item whose
key was renewed is no witness. The main window shows the open chat's list, and a chat whose header
cannot be read after Enter is not taken for the chat written into."""

import logging

import pytest

from box_scene import (chatwnd_reply, facade_file, facade_send, file_reply, image_reply, in_a_chat_input,  # noqa: F401
                       main_box, popout_box, reply, scene, sent, watcher_reply)
from keystrokes import chord_text, chords
from pellix.infra.uia import driver

MAIN = [facade_send, facade_file]
ROADS = [facade_send, facade_file, reply, chatwnd_reply, watcher_reply, file_reply, image_reply]
TEXT = "ok"


def name(road):
    return road.__name__


def is_file(road):
    return road in (facade_file, file_reply)


def send(road, sim, popout, doc):
    return road(sim, popout, doc) if is_file(road) or road is image_reply else road(sim, popout, doc, text=TEXT)


def ours(road, doc):
    """What reached the chat when the road's send went: its one message."""
    if road is image_reply:
        return [("image", [str(doc.with_name("p.png"))])]
    return [("file", [str(doc)])] if is_file(road) else [("text", TEXT)]


def own_item(road, doc):
    """An own item of the road's content, as the list shows it: an earlier send's, or the user's from
    another device (any picture, a file of the same name, the same text)."""
    if road is image_reply:
        return lambda sim, chat: chat.deliver_image("Ann", own=True)
    if is_file(road):
        return lambda sim, chat: chat.deliver_file("Ann", doc.name, own=True)
    return lambda sim, chat: chat.deliver_text("Ann", TEXT, own=True)


def box(road):
    return main_box if road in MAIN else popout_box


def shown(sim, road, popout):
    return driver._read_edit_text(box(road)(sim, popout).element())


def enters(sim, road, since):
    """The Enters pressed into a chat input since the mark (after the main window's search)."""
    keys = chords(sim, since)
    if road in MAIN:
        keys = keys[max(i for i, k in enumerate(keys) if k == "^v") + 1:]
    return keys.count("{Enter}")


def after_enter(sim, on_read, unread=False):
    """Before each read of a box after the next Enter into a chat input, until it returns True:
    `on_read(sim)`; with `unread`, every read of a box from that Enter on fails."""
    state = {"entered": False, "done": False}

    def entered(args):
        if chord_text(args[0]) == "{Enter}" and in_a_chat_input(sim):
            state["entered"] = True
        return False
    sim.fault("send_input", times=None, when=entered)

    def at_read(args):
        if not state["entered"]:
            return False
        if not state["done"]:
            state["done"] = bool(on_read(sim))
        return unread
    sim.fault("value_get", times=None, when=at_read)


def once(act):
    return lambda sim: act(sim) or True


def earlier_late(road, sim, chat, popout, doc):
    """An earlier send of the same content went (its box emptied), and its item shows only after
    this send's mark."""
    assert send(road, sim, popout, doc) is True
    return own_item(road, doc)


def other_device(road, sim, chat, popout, doc):
    """The user's other device sends the same content right after this send's Enter."""
    return own_item(road, doc)


def renewed_key(road, sim, chat, popout, doc):
    """An older own item of the content, then a peer's message, the list's newest, whose key the
    client renews right after Enter."""
    own_item(road, doc)(sim, chat)
    chat.deliver_text("Ann", "别的")
    return lambda sim, chat: chat.items()[-1].rekey()


# (scene, the box unread after Enter, result, what reached the chat in sends of the road, Enters of
# this send, a line). The client keeps this send's first Enter; the echoes of the library's own
# sends never show by themselves (echo_delay), so the list's own items are the scene's.
SCENES = [
    # the earlier send's item is explained by the earlier send: the box still holds the text alone,
    # so it gets its second Enter; an unread box has only the earlier item to show
    (earlier_late, False, True, 2, 2, None),
    (earlier_late, True, False, 1, 1, "也没看到"),
    # the item cannot be told from this send's: no second Enter (it might send the user's same words),
    # and no True: the text stayed in the box
    (other_device, False, False, 0, 1, "可能已经发出"),
    # the mark is gone: the list tells nothing, the box still holds the text alone
    (renewed_key, False, True, 1, 2, None),
    (renewed_key, True, False, 0, 1, "已不在列表里"),
]


@pytest.mark.parametrize("scene_of, unread, result, reached, presses, line", SCENES,
                         ids=[f"{s.__name__}-{'unread' if u else 'read'}" for s, u, *_ in SCENES])
@pytest.mark.parametrize("road", ROADS, ids=name)
def test_only_the_item_the_send_added_witnesses_it(sim, scene, caplog, road, scene_of, unread, result, reached,
                                                   presses, line):
    caplog.set_level(logging.WARNING)
    chat, popout, doc = scene
    sim.knobs.echo_delay = 60
    act = scene_of(road, sim, chat, popout, doc)
    before = sent(chat)
    sim.knobs.keep_text_enters = 1
    after_enter(sim, once(lambda sim: act(sim, chat)), unread)
    mark = sim.journal.mark()
    assert send(road, sim, popout, doc) is result
    assert enters(sim, road, mark) == presses
    sim.clock.advance(0.5)
    sim.clear_faults()
    assert sent(chat) == ours(road, doc) * reached
    kept = len(sent(chat)) == len(before)
    assert shown(sim, road, popout) == ("" if not kept else "\ufffc" if road is image_reply or is_file(road) else TEXT)
    if line:
        assert line in caplog.text


def header_unread(sim):
    """Every read of the main window's chat title fails from now."""
    title = sim.find(class_name="mmui::ChatHeader", window=sim.main()).children[0]
    sim.fault("name", times=None, when=lambda args: args[0].get("serial") == title.serial)


# The client keeps the text at Enter, and the chat the main window shows after it cannot be told:
# its title cannot be read, twice. Whether the user opened another chat (whose box is empty) or the
# box still holds the text alone, that box is no verdict and gets no second Enter: False, nothing
# reached either chat.
@pytest.mark.parametrize("user_opens_bob", [True, False], ids=["another-chat", "same-box"])
@pytest.mark.parametrize("road", MAIN, ids=name)
def test_a_chat_whose_title_cannot_be_read_after_enter_is_no_verdict(sim, scene, caplog, road, user_opens_bob):
    chat, popout, doc = scene
    bob = sim.add_chat("Bob")
    sim.knobs.keep_text_enters = 1

    def act(sim):
        if user_opens_bob:
            sim.client.open_chat("Bob")
        header_unread(sim)
    after_enter(sim, once(act))
    mark = sim.journal.mark()
    assert send(road, sim, popout, doc) is False
    assert enters(sim, road, mark) == 1
    sim.clock.advance(0.5)
    assert sent(chat) == [] and sent(bob) == []
    assert "读不出主窗当前会话的标题" in caplog.text


def types_once_the_box_empties(words):
    """The user types `words` into the main window's box once the client has taken the text out,
    before the library's next look."""
    def on_read(sim):
        focus = sim.focus()
        if focus is None or focus.class_name != "mmui::ChatInputField" or focus.value != "":
            return False
        sim.user.type(words)
        return True
    return on_read


# The main window shows the chat's list, which tells what the box cannot: the user types the same
# short text once the client has taken the text out (every look shows exactly the text: no second
# Enter, which would send their words; the list's item may be theirs from elsewhere, so False, with
# the line that it may have gone), or begins a message with the text (the list shows the send's own
# item: True). Either way the chat gets the text once and the user's words stay in the box.
@pytest.mark.parametrize("words, result, line", [
    (TEXT, False, "可能已经发出"),
    (TEXT + "，我看看", True, None),
], ids=["same-short-text", "a-message-beginning-with-it"])
def test_the_main_windows_list_tells_what_the_box_cannot(sim, scene, caplog, words, result, line):
    chat, popout, doc = scene
    sim.knobs.echo_delay = 0.02   # the client shows its own item at once
    after_enter(sim, types_once_the_box_empties(words))
    mark = sim.journal.mark()
    assert facade_send(sim, popout, doc, text=TEXT) is result
    assert enters(sim, facade_send, mark) == 1
    sim.clock.advance(0.5)
    assert sent(chat) == [("text", TEXT)]
    assert shown(sim, facade_send, popout) == words
    if line:
        assert line in caplog.text
