"""Pop-out chat windows scripted through pellix._sim."""

import struct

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
