"""pellix demo against the simulated desktop: the client stand-in's windows, a walk of its main
window, and bringing it to the front against a foreground lock."""

from pellix import _sim as sim
from pellix.infra.uia import deskkit


def show_windows():
    print("Top-level windows (z-order from the top):")
    walk = deskkit.iter_bfs(sim.desktop_root().element(), max_nodes=50)
    next(walk)   # the desktop itself
    for e in walk:
        hwnd = deskkit.get_hwnd_from_ctrl(e)
        if hwnd == 0:
            continue
        r = deskkit.get_rect(e)
        print(f"  0x{hwnd:08X}  {e.ClassName!r:28} {e.Name!r:24} {r.width}x{r.height}")


def walk_main(main):
    print("\nWalking the main window (first 25 elements, breadth first):")
    for e in deskkit.iter_bfs(main.root.element(), max_nodes=25):
        print(f"  {deskkit.runtime_id_hex(e) or '-':>12}  {e.ControlTypeName:18} "
              f"{e.ClassName!r:36} {e.Name!r}")


def bring_main_to_front(main):
    sim.foreign.activate()
    sim.knobs.foreground_policy = "attach"
    print(f"\nForeground is the foreign editor: {sim.foreground() == sim.foreign.window.handle}")
    print(f"bring_to_front (gentle) under the 'attach' policy: {deskkit.bring_to_front(main.handle)}")
    mark = sim.journal.mark()
    ok = deskkit.bring_to_front_force(main.handle)
    print(f"bring_to_front_force: {ok}; main window in front: {sim.foreground() == main.handle}")
    print("  its calls: " + ", ".join(r.op for r in sim.journal(since=mark) if r.iface != "clock"))


def journal_counts():
    print("\nPlatform calls in the journal, per interface:")
    for iface in ("uia", "windows", "input", "process", "clock"):
        print(f"  {iface:8} {sim.journal.count(iface=iface)}")


def main():
    sim.reset()
    main_window = sim.main()
    show_windows()
    walk_main(main_window)
    bring_main_to_front(main_window)
    journal_counts()


if __name__ == "__main__":
    main()
