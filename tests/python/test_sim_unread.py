"""Unread markers on the stand-in's session rows."""

import pytest


def badges(sim):
    """(row title, badge Name) of every session row that shows a badge, in row order."""
    rows = sim.find(automation_id="session_list").element().GetChildren()
    out = []
    for row in rows:
        for child in row.GetChildren():
            if child.ClassName == "mmui::XBadgeView":
                out.append((row.Name, child.Name))
    return out


def test_incoming_messages_mark_rows_until_the_chat_is_looked_at(sim):
    sim.clock.use_virtual()
    ann, team, bob = sim.add_chat("Ann"), sim.add_chat("Team", kind="group"), sim.add_chat("Bob")
    for i in range(3):
        ann.deliver_text("Ann", f"m{i}")
    team.deliver_system("10:00")            # system rows are not messages
    team.deliver_text("Lee", "hi")
    bob.muted = True
    bob.deliver_text("Bob", "psst")
    assert badges(sim) == [("Bob", ""), ("Team", "1"), ("Ann", "3")]
    assert (ann.unread, team.unread, bob.unread) == (3, 1, 1)

    sim.open_popout("Ann")                  # the pop-out shows the chat: read, and stays read
    ann.deliver_text("Ann", "more")
    sim.client.open_chat("Team")            # the main window's chat
    assert badges(sim) == [("Bob", "")]
    assert (ann.unread, team.unread) == (0, 0)


def test_the_main_window_chat_counts_again_after_it_was_opened(sim):
    sim.clock.use_virtual()
    ann = sim.add_chat("Ann")
    ann.deliver_text("Ann", "first")
    sim.client.open_chat("Ann")
    assert ann.unread == 0
    for _ in range(100):
        ann.deliver_text("Ann", "x")
    assert badges(sim) == [("Ann", "99+")]


def test_texts_delivered_at_a_rate_arrive_one_by_one_as_scripted_ones_do(sim):
    sim.clock.use_virtual()
    ann, bob = sim.add_chat("Ann"), sim.add_chat("Bob")
    ann.deliver_texts("Ann", ["a1", "a2", "a3"], every=0.5, after=0.2)
    bob.deliver_texts("Bob", ["b1"], every=0.5, after=0.4)

    def names(chat):
        return [t["name"] for t in chat.transcript()]

    sim.clock.advance(0.3)
    assert names(ann) == ["a1"] and badges(sim) == [("Ann", "1")]
    sim.clock.advance(0.2)                  # Bob's row goes to the top
    assert badges(sim) == [("Bob", "1"), ("Ann", "1")]
    sim.open_popout("Ann")                  # what arrives in an open pop-out leaves no badge
    sim.clock.advance(1.0)
    assert names(ann) == ["a1", "a2", "a3"] and names(bob) == ["b1"]
    assert badges(sim) == [("Bob", "1")]
    with pytest.raises(ValueError):
        ann.deliver_texts("Ann", ["x"], every=-1)
