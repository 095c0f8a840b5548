"""Interpreter exits with a daemon thread blocked inside the caller's Python code that the library
called, past the exit's drain limit, and fork children of a process whose threads are busy in the
library: the scripts that the exit tests run a few times and bench/interpreter_exit.py runs by the
hundred."""

import textwrap

# A module that only sys.modules refers to: its teardown, once finalisation has begun, sleeps
# 1.5 s, so that a thread ends its wait inside the caller's code while the interpreter finalises
# (where the host can still sleep then).
SLOW_TEARDOWN = textwrap.dedent("""
    import sys, threading, time, types
    class SlowTeardown:
        def __del__(self, sleep=time.sleep):
            try:
                sleep(1.5)
            except OSError:   # Windows: time.sleep has lost its handle once finalisation began
                pass
    sys.modules["slow_teardown"] = types.ModuleType("slow_teardown")
    sys.modules["slow_teardown"].obj = SlowTeardown()
    from pellix import _sim
    _sim.reset()
    inside = threading.Event()
""")

# A listener whose callback `on_message` is given in {on_message}; its second message is delivered
# once it runs.
LISTENING = """
        from pellix.infra.uia import inbox_watch
        from pellix.infra.uia.driver import WeChatDriver
        chat = _sim.add_chat("工作群", kind="group", members=("张三",))
        _sim.open_popout("工作群")
        first = chat.deliver_text("张三", "之前")
{on_message}
        listener = inbox_watch.ChatWindowListener("工作群", on_message, driver=WeChatDriver(),
                                                  need_nickname=False, poll_sec=0.01)
        listener.start()
        assert _sim.wait_for(lambda: listener._last_key == first.key, 5)
        chat.deliver_text("张三", "新消息")
"""

# A daemon thread inside a library call that runs the caller's Python code, blocked there at exit
# beyond the gate's drain limit (5 s; a listener's exit hook waits 2 s before), so that it takes
# the GIL back while the teardown sleeps.
BLOCKED_IN_CALLERS_CODE = {
    "wait predicate": """
        def pred():
            inside.set()
            time.sleep(5.3)
            return True
        threading.Thread(target=lambda: _sim.wait_for(pred, 60), daemon=True).start()
    """,
    "walk callback": """
        from pellix.infra.uia.selectors import resolver
        lookups = resolver.SelectorResolver()
        root = lookups.get_main_window()
        def pred(node):
            inside.set()
            time.sleep(5.3)
            return False
        threading.Thread(target=lambda: lookups.first_match(root, pred), daemon=True).start()
    """,
    "listener callback": LISTENING.format(on_message="""
        def on_message(title, msg):
            inside.set()
            time.sleep(7.3)
    """),
}

# A daemon thread inside the finaliser of a caller's object, one whose last reference the library
# drops (a result it was given, a record the caller decorated), blocked there at exit as above.
SLOW_FINALISER = textwrap.dedent("""
    class SlowDel:
        def __init__(self, seconds):
            self.seconds = seconds
        def __del__(self):
            inside.set()
            time.sleep(self.seconds)
""")

DROPPED_WHILE_IN_CALLERS_CODE = {
    "walk predicate result": """
        from pellix.infra.uia.selectors import resolver
        lookups = resolver.SelectorResolver()
        root = lookups.get_main_window()
        threading.Thread(target=lambda: lookups.first_match(root, lambda node: SlowDel(5.3)),
                         daemon=True).start()
    """,
    "wait predicate result": """
        threading.Thread(target=lambda: _sim.wait_for(lambda: SlowDel(5.3), 60), daemon=True).start()
    """,
    "listener callback result": LISTENING.format(on_message="""
        def on_message(title, msg):
            return SlowDel(7.3)
    """),
    "attribute of a delivered record": LISTENING.format(on_message="""
        def on_message(title, msg):
            msg.extra = SlowDel(7.3)
    """),
    "finaliser of a delivered record": LISTENING.format(on_message="""
        import weakref
        def slow():
            inside.set()
            time.sleep(7.3)
        def on_message(title, msg):
            weakref.finalize(msg, slow)
    """),
    # The traceback of the error that the listener logs holds the callback's frame. The error goes
    # outside every scope the exit waits for: the finaliser ends as the teardown sleeps.
    "local of a callback that raised": LISTENING.format(on_message="""
        import logging
        logging.disable()   # the listener's report of the error
        def on_message(title, msg):
            mine = SlowDel(3.0)
            raise ValueError("refused")
    """),
    # A library object the caller's thread lets go, holding an object the caller gave it.
    "argument held by a library object": """
        from pellix.infra.uia import pane_glide
        def work():
            viewport = pane_glide.MessageViewport(None, SlowDel(0.7))
            del viewport
        threading.Thread(target=work, daemon=True).start()
    """,
}


def blocked_in_callers_code(scenario):
    if scenario in DROPPED_WHILE_IN_CALLERS_CODE:
        body = SLOW_FINALISER + textwrap.dedent(DROPPED_WHILE_IN_CALLERS_CODE[scenario])
    else:
        body = textwrap.dedent(BLOCKED_IN_CALLERS_CODE[scenario])
    return SLOW_TEARDOWN + body + "assert inside.wait(10)\n"


# Clipboard writes and lookups, over and over: bodies of the scripts' busy threads.
WRITERS_AND_LOOKUPS = textwrap.dedent("""
    from pellix.infra.uia import copytray, typepost
    from pellix.infra.uia.selectors import resolver

    lookups = resolver.SelectorResolver()

    def write_clipboard():
        while True:
            typepost.set_clipboard_text("x")
            copytray.clear_clipboard_silent()

    def look_up():
        while True:
            lookups.clear_cache()
            lookups.get_session_list()
""")

# Threads of the parent busy inside the library at fork(): the stand-in (its lock, the
# clipboard), lookups, the module's pulse and a listener inside its callback. `child` gives the
# child's exit status, or "hang" once it took over 20 s (it is killed then).
BUSY_AT_FORK = textwrap.dedent("""
    import os, signal, sys, threading, time
    from pellix import _sim
    _sim.reset()
""") + WRITERS_AND_LOOKUPS + textwrap.dedent("""
    from pellix.infra.uia import focus_pulse, inbox_watch
    from pellix.infra.uia.driver import WeChatDriver

    pulse = focus_pulse.uia_event_pulse
    pulse.start()
    assert _sim.wait_for(pulse.is_active, 5)
    chat = _sim.add_chat("工作群", kind="group", members=("张三",))
    _sim.open_popout("工作群")
    chat.deliver_text("张三", "之前")
    inside, release = threading.Event(), threading.Event()
    def on_message(title, msg):
        inside.set()
        release.wait()
    listener = inbox_watch.ChatWindowListener("工作群", on_message, driver=WeChatDriver(),
                                              need_nickname=False, poll_sec=0.01)
    listener.start()
    chat.deliver_text("张三", "新消息")
    assert inside.wait(10)
    for work in (write_clipboard, write_clipboard, look_up, look_up):
        threading.Thread(target=work, daemon=True).start()
    time.sleep(0.02)

    def child(pid):
        end = time.monotonic() + 20
        while time.monotonic() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return "hang"
""")


# What a fork child does there: it exits (the exit hooks run), or it uses the stand-in and leaves
# with os._exit (they do not). The parent prints the child's status and the seconds since the fork.
FORK_CHILDREN = {
    # None of the parent's threads is in the child: its pulse is not running and starts a thread
    # of its own; the exit ends that one without waiting for the parent's (or joining them).
    "exits": """
        idle = not pulse.is_active()
        pulse.start()
        sys.exit(0 if idle and _sim.wait_for(pulse.is_active, 5) else 3)
    """,
    # The stand-in's locks and the clipboard another thread held open are whole in the child. (The
    # parent's lookup object is not: its own lock may be held by a thread the child does not have.)
    "uses the stand-in": """
        _sim.reset()
        typepost.set_clipboard_text("孩子")
        found = resolver.SelectorResolver().get_session_list()
        os._exit(0 if found is not None and _sim.clipboard.text() == "孩子" else 3)
    """,
}


def fork_script(scenario):
    return BUSY_AT_FORK + textwrap.dedent("""
        forked = time.monotonic()
        pid = os.fork()
        if pid == 0:
    """) + textwrap.indent(textwrap.dedent(FORK_CHILDREN[scenario]), "    ") + textwrap.dedent("""
        release.set()
        print(child(pid), round(time.monotonic() - forked, 2))
    """)
