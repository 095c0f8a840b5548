"""What the session-list watcher's tests share: watchers started on a queue, a facade whose watcher
sleeps after its first pass, and looks at where the watcher's thread stands."""

import linecache
import queue
import sys

import pytest


@pytest.fixture
def watch(sim):
    """start(driver=None, then=None, **watcher options) -> (watcher, queue of (chat handle, [texts]));
    then(chat, msgs) runs in the callback after the batch was queued."""
    from pellix.infra.uia.driver import WeChatDriver
    from pellix.infra.uia.newmessage import WeixinNewMessage
    made = []

    def start(driver=None, interval_sec=0.05, then=None, **options):
        w = WeixinNewMessage(driver or WeChatDriver(), **options)
        got = queue.Queue()

        def on_new(chat, msgs):
            got.put((chat, [m.text for m in msgs]))
            if then is not None:
                then(chat, msgs)

        w.start_watch(on_new, interval_sec=interval_sec)
        made.append(w)
        return w, got

    yield start
    for w in made:
        w.stop_watch()


def quiet(sim, got):
    """Nothing more reaches the callback for a few of the watcher's passes."""
    return sim.wait_for(lambda: not got.empty(), 0.5) is False


def waiting_at(w, words):
    """Whether the watcher's thread stands at a line of its module that holds `words`."""
    frame = sys._current_frames().get(w._thread.ident)
    while frame is not None:
        if frame.f_code.co_filename.endswith("newmessage.py"):
            return words in linecache.getline(frame.f_code.co_filename, frame.f_lineno)
        frame = frame.f_back
    return False


def facade_with_a_sleeping_watcher(sim, watch):
    """A facade whose watcher has made its first pass and sleeps: only the facade's notices make it
    read a chat."""
    from pellix import wechat
    from pellix.infra.uia.driver import WeChatDriver
    facade = wechat.Wechat()
    w, got = watch(WeChatDriver(), interval_sec=30)
    facade._newmsg_watcher = w
    assert sim.wait_for(lambda: waiting_at(w, ".wait("), 10)
    return facade, w, got
