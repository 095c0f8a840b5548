"""Pop-out chat windows scripted through pellix._sim."""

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
