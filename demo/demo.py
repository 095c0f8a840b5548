"""pellix demo against the simulated desktop: the client stand-in's windows, a walk of its main
window, bringing it to the front against a foreground lock, the selector resolver finding each named
element (also a collapsed search box), and the search candidates of a pasted chat name."""

from pellix import _sim as sim
from pellix.infra.uia import deskkit, typepost
from pellix.infra.uia.selectors.resolver import SelectorResolver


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


def describe(e):
    if e is None:
        return "not found"
    return f"{e.ControlTypeName} {e.ClassName!r} {e.Name!r}"


def resolve_named_elements():
    print("\nThe selector resolver finds the named elements:")
    r = SelectorResolver()
    main = r.get_main_window()
    print(f"  MAIN_WINDOW      {describe(main)}")
    print(f"  SESSION_LIST     {describe(r.get_session_list(root=main))}")
    print(f"  CHAT_SEARCH_BOX  {describe(r.get_chat_search_box(root=main))}")
    # The chat input and the send button exist only while a chat is open.
    print(f"  CHAT_INPUT       {describe(r.get_chat_input(root=main))} (no chat is open)")
    print(f"  SEND_BUTTON      {describe(r.get_send_button(root=main))} (no chat is open)")
    mark = sim.journal.mark()
    r.get_session_list(root=main)
    print(f"  a second SESSION_LIST lookup, from the cache: "
          f"{sim.journal.count(iface='uia', since=mark)} UI Automation round trips")


def collapsed_search_box():
    print("\nA narrow main window collapses the search box into a button:")
    sim.client.set_main_rect((100, 200, 700, 1000))
    r = SelectorResolver()
    main = r.get_main_window()
    mark = sim.journal.mark()
    box = r.get_chat_search_box(root=main)
    presses = [rec.op for rec in sim.journal(since=mark) if rec.op in ("invoke", "send_input")]
    print(f"  found {describe(box)} after {presses}")


def search_candidates():
    print("\nPasting a name into the search box shows the candidates:")
    for title, kind in (("张三", "single"), ("张三丰", "single"), ("张三的群", "group"),
                        ("李四", "single")):
        sim.add_chat(title, kind=kind)
    r = SelectorResolver()
    main = r.get_main_window()
    deskkit.bring_to_front_force(main.NativeWindowHandle)
    box = r.get_chat_search_box(root=main)
    typepost.safe_set_edit_text(box, "张三")
    ready = r.wait_search_list_ready(root=main, timeout=1.0)
    print(f"  candidate list ready: {ready}; contacts and groups in row order: "
          f"{r.collect_candidates_both_sections(root=main)}")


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
    resolve_named_elements()
    collapsed_search_box()
    search_candidates()
    journal_counts()


if __name__ == "__main__":
    main()
