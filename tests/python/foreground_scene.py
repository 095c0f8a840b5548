"""Another window in front while a reply types into a pop-out: another program, or the client's
main window, from the start or from the moment the reply focuses the box (the user clicking into
another program meanwhile); the system either refuses every switch or lets only a forced one (a
thread attached to the window in front) through. Each arrangement returns whether the reply can
reach its pop-out."""

from pellix.infra.uia import deskkit


def program_stays(sim, popout):
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"
    return False


def program_yields(sim, popout):
    sim.foreign.activate()
    sim.knobs.foreground_policy = "attach"
    return True


def user_switches(sim, popout):
    sim.foreign.activate(on=sim.find(class_name="mmui::ChatInputField", window=popout))
    sim.knobs.foreground_policy = "locked"
    return False


def main_stays(sim, popout):
    deskkit.bring_to_front_force(sim.main().handle)
    sim.knobs.foreground_policy = "locked"
    return False


def main_yields(sim, popout):
    deskkit.bring_to_front_force(sim.main().handle)
    sim.knobs.foreground_policy = "attach"
    return True


ARRANGEMENTS = [program_stays, program_yields, user_switches, main_stays, main_yields]
IDS = ["program-stays", "program-yields", "user-switches", "main-stays", "main-yields"]


def fronts_at_keys(sim):
    """The window in front at each keystroke call from now on."""
    seen = []
    sim.fault("send_input", times=None, when=lambda args: seen.append(sim.foreground()) or False)
    return seen


def typed_elsewhere(sim):
    """What reached a window other than the client's pop-outs: the other program's key log and the
    main window's."""
    return sim.keys(sim.foreign.window) + sim.keys(sim.main())
