"""Figures for the message item actions (not a test).

Against the stand-in, on the virtual clock:
  - save_image, save_file and forward of one message: UI Automation round trips, Win32 window
    calls (the foreground and window-at-point tests are such calls), the time taken, the fixed
    waits the operations prescribe, and the rest (waiting for the client: its copy, its dialog, its
    result list and the dialog closing after the send, each met at the operation's poll interval);
    the forward reads each of its two boxes before its clear (someone's words there are said to be
    removed) and after its text went in (the text alone, or no send), and each real-cursor click
    reads the virtual desktop's four metrics for the move that goes with its buttons;
  - the same save with the pop-out behind another program (raised for its click), and with a first
    attempt that fails (the menu test and Escape between attempts, then the retry delay);
  - re-finding a rebuilt message item by its key in pop-outs of 50, 500 and 5000 items (the walk
    is bounded by 4000 nodes).
"""

import logging
import tempfile

from pellix import _sim as sim
from pellix.infra.uia.bubble_text import MessageType
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.item_chores import DefaultItemChores
from pellix.infra.uia.message import ChatMessage

JOURNAL_SIZE = 10**7   # the stand-in's journal keeps every call of a measured run

PREPARE = 0.08 + 0.05            # pop-out to the front, scroll into view
MENU = 0.02 + 0.22 + 0.03        # right-click gap, settle, the entry click's pauses
SAVE_FIXED = PREPARE + 0.03 + MENU   # ... and the wait after clearing the clipboard
FORWARD_FIXED = PREPARE + MENU + 0.05
WM_RBUTTONDOWN = 0x0204


def scene(items=0):
    sim.reset(journal_size=JOURNAL_SIZE)
    sim.clock.use_virtual()
    chat = sim.add_chat("bench")
    sim.add_chat("target")
    for i in range(items):
        chat.deliver_text("A", f"message {i}")
    return chat


def record(item, mtype):
    msg = ChatMessage(group="bench", text="", ts=0.0, mtype=mtype)
    msg._node = item.element()
    return msg


def measure(name, run, fixed):
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    result = run()
    elapsed = sim.clock.now() - t0
    uia = sim.journal.count(iface="uia", since=mark)
    windows = sim.journal.count(iface="windows", since=mark)
    shown = result if isinstance(result, bool) or result is None else "path"
    print(f"{name:<40} {str(shown):<6} {uia:>6} {windows:>7} {elapsed:>8.3f} {fixed:>8.3f} "
          f"{max(0.0, elapsed - fixed):>8.3f}")


def image_save(base, arrange=None, fixed=SAVE_FIXED, name="save_image, 64 x 48 picture"):
    chat = scene()
    image = chat.deliver_image("A", picture=(64, 48, bytes(64 * 48 * 4)))
    sim.open_popout("bench")
    chores = DefaultItemChores(WeChatDriver(), "bench", base_dir=base)
    if arrange:
        arrange()
    measure(name, lambda: chores.save_image(record(image, MessageType.IMAGE)), fixed)


def program_over_the_popout():
    other = sim.add_window(title="editor", rect=(880, 120, 1900, 720), pid=5151)
    sim.set_foreground(other.handle)
    sim.knobs.foreground_policy = "locked"    # the pop-out is raised for the click, never in front


def first_attempt_fails():
    sim.fault("post_message", times=3, when=lambda args: args[1] == WM_RBUTTONDOWN, error="platform")


def main():
    logging.getLogger("pellix").setLevel(logging.CRITICAL)
    base = tempfile.mkdtemp(prefix="pellix-bench-")
    print(f"{'operation':<40} {'result':<6} {'uia':>6} {'windows':>7} {'time s':>8} {'fixed':>8} {'client':>8}")

    image_save(base)
    image_save(base, program_over_the_popout, name="save_image, pop-out behind a program")
    # the first attempt's three right clicks cannot be posted: its copy waits twice between tries
    image_save(base, first_attempt_fails, SAVE_FIXED + PREPARE + 0.03 + 2 * 0.4 + 0.15, "save_image, first attempt fails")

    chat = scene()
    report = chat.deliver_file("A", "report.pdf", data=b"x" * 100000)
    sim.open_popout("bench")
    chores = DefaultItemChores(WeChatDriver(), "bench", base_dir=base)
    measure("save_file, 100 kB file", lambda: chores.save_file(record(report, MessageType.FILE)), SAVE_FIXED)

    chat = scene()
    text = chat.deliver_text("A", "forward me")
    sim.open_popout("bench")
    chores = DefaultItemChores(WeChatDriver(), "bench")
    measure("forward with an added message", lambda: chores.forward(record(text, MessageType.TEXT), "target", "see"),
            FORWARD_FIXED)

    print()
    print(f"{'re-finding a rebuilt newest item among':<40} {'found':<6} {'uia':>6}")
    for n in (50, 500, 5000):
        chat = scene(items=n)
        newest = chat.deliver_text("A", "newest")
        sim.open_popout("bench")
        chores = DefaultItemChores(WeChatDriver(), "bench")
        msg = record(newest, MessageType.TEXT)
        newest.rebuild()
        mark = sim.journal.mark()
        found = chores._resolve_node_from_item_or_msg(None, msg) is not None
        print(f"{'  %d items' % n:<40} {str(found):<6} {sim.journal.count(iface='uia', since=mark):>6}")


if __name__ == "__main__":
    main()
