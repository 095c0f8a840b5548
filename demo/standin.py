"""The other side of the demo: the client stand-in plays the people who write to the caller and
shows what reached them. Against the real client these are real people; nothing here is code a
caller of pellix writes (demo.py is).

The stand-in is scripted through pellix._sim, the simulated desktop's own module.
"""

import os

from pellix import _sim as sim

WAIT = 15.0   # seconds to wait for anything the stand-in does on its own timers


def start():
    """A fresh client stand-in: its main window open, logged in, no chats yet."""
    sim.reset()


def add_chat(title, kind="single", members=()):
    """A chat of the stand-in, in its session list; its people write through deliver_text and
    deliver_image, and sent() lists what the caller sent into it."""
    return sim.add_chat(title, kind=kind, members=members)


def wait_until(condition, what):
    """Waits until condition() is true, at most WAIT seconds."""
    if not sim.wait_for(condition, WAIT):
        raise SystemExit(f"demo: {what} did not happen within {WAIT:.0f} s")


def show_received(chat, since=0):
    """Prints what the caller sent into `chat` from its `since`-th item on; returns how many
    there are now."""
    for s in chat.sent()[since:]:
        what = s["text"] or ", ".join(os.path.basename(f) for f in s["files"]) or "(the forwarded message)"
        print(f"    {chat.title} received ({s['kind']} via {s['via']}): {what}")
    return len(chat.sent())
