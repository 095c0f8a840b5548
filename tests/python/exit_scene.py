"""Interpreter exits with a daemon thread blocked inside the caller's Python code that the library
called, past the exit's drain limit: the scripts that the exit tests run a few times and
bench/interpreter_exit.py runs by the hundred."""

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
    "listener callback": """
        from pellix.infra.uia import inbox_watch
        from pellix.infra.uia.driver import WeChatDriver
        chat = _sim.add_chat("工作群", kind="group", members=("张三",))
        _sim.open_popout("工作群")
        first = chat.deliver_text("张三", "之前")
        def on_message(title, msg):
            inside.set()
            time.sleep(7.3)
        listener = inbox_watch.ChatWindowListener("工作群", on_message, driver=WeChatDriver(),
                                                  need_nickname=False, poll_sec=0.01)
        listener.start()
        assert _sim.wait_for(lambda: listener._last_key == first.key, 5)
        chat.deliver_text("张三", "新消息")
    """,
}


def blocked_in_callers_code(scenario):
    return SLOW_TEARDOWN + textwrap.dedent(BLOCKED_IN_CALLERS_CODE[scenario]) + "assert inside.wait(10)\n"
