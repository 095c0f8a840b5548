"""Pop-out chat windows scripted through pellix._sim."""

import gc
import struct
import threading

import pytest


def test_user_opens_and_closes_popouts(sim):
    sim.clock.use_virtual()
    sim.add_chat("Ann")
    team = sim.add_chat("Team", kind="group", window_name="Team (5)")
    ann = sim.open_popout("Ann")
    wide = sim.open_popout("Team", rect=(100, 100, 1083, 900))
    assert (ann.title, ann.class_name, ann.pid, ann.rect) == ("Ann", "Qt51514QWindowIcon", 4242, (900, 100, 1880, 900))
    assert (wide.root.class_name, wide.root.name, wide.rect) == ("mmui::ChatSingleWindow", "Team (5)", (100, 100, 1083, 900))
    assert team.window_name == "Team (5)" and team.sent() == []
    assert sim.popouts() == [wide, ann] and sim.foreground() == wide.handle
    assert sim.close_popout("Ann") is True and sim.close_popout("Ann") is False
    assert not ann.alive and sim.popouts() == [wide]
    assert [(e["title"], e["cause"]) for e in sim.events("popout_closed")] == [("Ann", "script")]
    with pytest.raises(ValueError):
        sim.open_popout("Nobody")


def typed(text):
    out = []
    for ch in text:
        for up in (0, 2):
            out.append(struct.pack("<IIHHIIIQQ", 1, 0, 0, ord(ch), 4 | up, 0, 0, 0, 0))
    return out


def key(vk):
    return [struct.pack("<IIHHIIIQQ", 1, 0, vk, 0, up, 0, 0, 0, 0) for up in (0, 2)]


def test_sending_from_a_popout(sim, tmp_path):
    from pellix.infra.uia import copytray, driver
    sim.clock.use_virtual()
    ann = sim.add_chat("Ann")
    w = sim.open_popout("Ann")
    box = sim.find(class_name="mmui::ChatInputField", window=w)
    assert sim.focus() == box                                 # the new pop-out's input has the focus
    sim.send_input(typed("one") + key(0x0D))                  # typed, Enter
    sim.send_input(typed("two"))
    sim.clock.advance(0.1)
    sim.post_message(w, 0x0100, 0x0D, 0)                      # a posted Enter
    sim.clock.advance(0.1)
    report = tmp_path / "report.pdf"
    report.write_bytes(b"x")
    assert copytray.set_clipboard_files([str(report)])
    sim.send_input([struct.pack("<IIHHIIIQQ", 1, 0, 0x11, 0, 0, 0, 0, 0, 0)] + key(0x56)
                   + [struct.pack("<IIHHIIIQQ", 1, 0, 0x11, 0, 2, 0, 0, 0, 0)])
    assert driver._read_edit_text(box.element()) == "\ufffc"        # the pasted file shows as an object
    left, top, right, bottom = sim.find(name="发送", window=w).rect
    x, y = (left + right) // 2 - w.rect[0], (top + bottom) // 2 - w.rect[1]
    sim.post_message(w, 0x0201, 1, (y << 16) | x)             # the send button, clicked
    sim.post_message(w, 0x0202, 0, (y << 16) | x)
    sim.clock.advance(0.1)
    assert [(s["kind"], s["text"], s["files"], s["via"]) for s in ann.sent()] == [
        ("text", "one", [], "popout"), ("text", "two", [], "popout"), ("file", "", [str(report)], "popout")]


def test_a_session_row_opens_its_own_chat_whatever_shares_its_title(sim):
    from pellix.infra.uia import convo_seek
    from pellix.infra.uia.driver import WeChatDriver
    first, second = sim.add_chat("Ann"), sim.add_chat("Ann")
    first.deliver_text("Ann", "first's")
    second.deliver_text("Ann", "second's")
    d = WeChatDriver()
    rows = d.get_session_list().GetChildren()   # most recent first: the second chat's row on top
    assert [r.AutomationId for r in rows] == ["session_item_Ann"] * 2
    assert d.activate_session_item(rows[0], d._hwnd) is True
    assert sim.wait_for(lambda: len(d._chat_windows_named("Ann")) == 1, 5)
    (_, win), = d._chat_windows_named("Ann")
    assert convo_seek.get_last_message_item(win).Name == "second's"
    assert (first.unread, second.unread) == (1, 0)


WM_CLOSE = 0x0010
FIRST_PLACE = (900, 100, 1880, 900)
CLOSINGS = {
    "by_the_user": lambda sim, win: sim.close_popout("Talk"),
    "by_wm_close": lambda sim, win: sim.post_message(win, WM_CLOSE, 0, 0),
    "window_destroyed": lambda sim, win: win.close(),
}


def eighty_item_chat(sim):
    chat = sim.add_chat("Talk", kind="group", members=("A", "B"))
    for i in range(80):
        chat.deliver_text("AB"[i % 2], "message %d" % i)
    return chat


def live_after_rounds(sim, rounds, close):
    """Opens and closes the pop-out `rounds` times; the nodes and windows then in memory."""
    for _ in range(rounds):
        win = sim.open_popout("Talk")
        assert win.rect == FIRST_PLACE            # no closed pop-out counts as still open
        close(sim, win)
        sim.clock.advance(0.05)                   # a posted WM_CLOSE is handled
        assert not win.alive
    del win
    gc.collect()
    return sim.live_objects()


@pytest.mark.parametrize("close", CLOSINGS.values(), ids=CLOSINGS.keys())
def test_a_closed_popout_leaves_nothing_behind(sim, close):
    # Pop-outs opened and closed for hours (a watcher's visits, listeners' chats) must not grow
    # the stand-in, whoever closes them; a holder of an element of a closed one finds it vanished.
    from pellix._platform import ElementGone
    from pellix.infra.uia import deskkit

    sim.clock.use_virtual()
    chat = eighty_item_chat(sim)
    win = sim.open_popout("Talk")
    item, root, handle = chat.items()[-1].element(), win.root.element(), win.handle
    close(sim, win)
    sim.clock.advance(0.05)
    del win
    settled = live_after_rounds(sim, 40, close)   # the latest closed windows stay known by handle
    assert live_after_rounds(sim, 40, close) == settled
    with pytest.raises(ElementGone):
        item.Name
    with pytest.raises(ElementGone):
        item.GetChildren()
    assert not root.Exists() and not deskkit.bring_to_front(handle)
    assert chat.items()[-1].node is None and sim.popouts() == []
    last = sim.events("popout_opened")[-1]["window"]
    assert not sim.window(last).alive and sim.window(handle) is None


def test_readers_on_other_threads_see_a_closing_popout_vanish(sim):
    # Threads inside the stand-in while the user closes the pop-out get its elements' values or
    # ElementGone, nothing else, and nothing they read keeps the tree once they let go.
    from pellix._platform import ElementGone

    sim.clock.use_virtual()
    chat = eighty_item_chat(sim)
    before = live_after_rounds(sim, 40, CLOSINGS["by_the_user"])
    stop, errors, reads = threading.Event(), [], [0]

    def read():
        while not stop.is_set():
            win = sim.window(sim.foreground())
            try:
                for element in win.root.element().GetChildren() + [i.element() for i in chat.items()[-5:]]:
                    if element is not None:
                        element.Name, element.GetChildren()
                        reads[0] += 1
            except (ElementGone, AttributeError):   # the window closed (or is no pop-out) meanwhile
                pass
            except BaseException as e:               # noqa: BLE001 - reported below
                errors.append(e)

    readers = [threading.Thread(target=read) for _ in range(2)]
    for t in readers:
        t.start()
    for _ in range(60):
        sim.open_popout("Talk")
        sim.close_popout("Talk")
    stop.set()
    for t in readers:
        t.join()
    assert errors == [] and reads[0] > 0
    gc.collect()
    assert sim.live_objects() == before
