"""Figures for ChatPopoutKit's operations through the context menu (not a test).

For each operation against the stand-in, on the virtual clock:
  - UI Automation round trips (calls on the simulated desktop's uia interface);
  - the time it took and how much of it lies beyond the fixed waits the operation prescribes
    (right-click gap, settle waits, dismissal waits, retry waits, the click's own pauses);
  - for the copy of the newest item, how both grow with the message list (50, 500, 5000 items).
"""

import logging

from pellix import _sim as sim
from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

RIGHT_CLICK = 0.02
LEFT_CLICK = 0.01 + 0.02          # pre-move pause and the down-up gap


def scene(items=0, rect=None):
    sim.reset(journal_size=JOURNAL_SIZE)
    sim.clock.use_virtual()
    chat = sim.add_chat("bench")
    for i in range(items):
        chat.deliver_text("A", f"message {i}")
    return chat, rect


def measure(name, run, prescribed):
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    result = run()
    elapsed = sim.clock.now() - t0
    uia = sim.journal.count(iface="uia", since=mark)
    beyond = max(0.0, elapsed - prescribed)   # rounding of the virtual clock aside
    print(f"{name:<44} {str(result):<6} {uia:>6} {elapsed:>9.3f} {beyond:>9.3f}")


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)   # the figures, not the operations' lines
    print(f"{'operation':<44} {'result':<6} {'uia':>6} {'time s':>9} {'beyond':>9}")

    chat, _ = scene()
    image = chat.deliver_image("A")
    sim.open_popout("bench")
    measure("copy_item_via_menu, image", lambda: Kit.copy_item_via_menu(image.element()),
            RIGHT_CLICK + 0.22 + LEFT_CLICK)

    chat, _ = scene()
    voice = chat.deliver_voice("A")
    sim.open_popout("bench")
    measure("copy_item_via_menu, voice (no copy entry)", lambda: Kit.copy_item_via_menu(voice.element()),
            3 * (RIGHT_CLICK + 0.22 + 0.08) + 2 * 0.4)

    chat, _ = scene()
    image = chat.deliver_image("A")
    sim.open_popout("bench", rect=(1700, 500, 2680, 1300))
    measure("copy_item_via_menu, menu flipped up and left", lambda: Kit.copy_item_via_menu(image.element()),
            RIGHT_CLICK + 0.22 + LEFT_CLICK)

    chat, _ = scene()
    text = chat.deliver_text("A", "forward me")
    sim.open_popout("bench")
    measure("forward_item_via_menu, text", lambda: Kit.forward_item_via_menu(text.element(), 0.5, 0.5, 0.8),
            RIGHT_CLICK + 0.22 + LEFT_CLICK)

    chat, _ = scene()
    done = chat.deliver_file("A", "a.txt")
    sim.open_popout("bench")
    measure("wait_file_transfer_done, file done", lambda: Kit.wait_file_transfer_done(done.element()), 0.0)
    measure("copy_file_item_via_menu_with_download_guard",
            lambda: Kit.copy_file_item_via_menu_with_download_guard(done.element(), x_ratio=0.15, max_rounds=5),
            RIGHT_CLICK + 0.1 + LEFT_CLICK)

    print()
    print(f"{'copy of the newest item in a list of':<44} {'':<6} {'uia':>6} {'time s':>9} {'beyond':>9}")
    for n in (50, 500, 5000):
        chat, _ = scene(items=n)
        newest = chat.deliver_image("A")
        sim.open_popout("bench")
        measure(f"  {n} items", lambda: Kit.copy_item_via_menu(newest.element()), RIGHT_CLICK + 0.22 + LEFT_CLICK)


if __name__ == "__main__":
    main()
