"""A text crosses between the library's C++ and Python exactly as it was written: a leading U+FEFF or
U+FFFE is a character like any other (never a byte order mark that is dropped, or that turns the
rest of the text byte-swapped), in a message a listener or the session-list watcher delivers and in
the chat's title it names."""

import pytest

from listener_scene import attached_facade, listen, patient
from watcher_scene import watch  # noqa: F401 (a fixture)

CASES = [("\ufeffTeam", "\ufeffhello"), ("\ufffeTeam", "\ufffehello"), ("Team", "\ufeff"), ("\ufeff", "\ufffe\ufeff")]
IDS = ["feff", "fffe", "only-the-mark", "title-only-the-mark"]


@pytest.mark.parametrize("title, text", CASES, ids=IDS)
def test_a_listener_delivers_the_message_and_its_chats_title_as_written(sim, title, text):
    facade = attached_facade(sim, [title])
    got = []
    listen(sim, facade, title, lambda t, msg: got.append((t, msg.text, msg.group)), need_nickname=False)
    try:
        facade.chats[title].deliver_text("李四", text)
        assert sim.wait_for(lambda: got, patient(sim, 5))
        assert got == [(title, text, title)]
    finally:
        facade.shutdown()


@pytest.mark.parametrize("title, text", CASES, ids=IDS)
def test_the_watcher_delivers_the_message_and_its_chats_title_as_written(sim, watch, title, text):
    chat = sim.add_chat(title)
    chat.deliver_text(title, text)
    _, got = watch()
    handle, texts = got.get(timeout=10)
    assert (handle.title, texts) == (title, [text])
