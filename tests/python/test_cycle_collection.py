"""A caller's object that keeps the facade (or a batch manager) and hands it one of its own methods
makes a cycle through references held in C++: once the listening stopped and the caller dropped
the object, the cycle collector frees it, with the facade, the listener and what they held; and
collections that run while listener threads queue messages and the caller fetches them leave every
message whole."""

import gc
import threading
import time
import weakref

import pytest

from listener_scene import open_chat


class SingleBot:
    def __init__(self, got):
        from pellix import wechat
        self.got = got
        self.w = wechat.Wechat()
        assert self.w.add_listen_chat("A", self.on_new, interval_sec=0.05)
        self.listener = self.w._single_listeners["A"]

    def on_new(self, title, msg, reply):
        self.got.append(msg.text)
        reply("收到")

    def stop(self):
        self.w.stop_listen(timeout=5)

    def held(self):
        return [self, self.w, self.listener]


class BatchBot:
    def __init__(self, got):
        from pellix import wechat
        from pellix.infra.uia.inbox_watch import MultiChatManager
        self.got = got
        self.w = wechat.Wechat()
        assert self.w.is_logged_in()
        self.manager = MultiChatManager(["A"], self.on_msg, driver=self.w._driver, need_nickname=False, poll_sec=0.05)
        self.manager.start_all()
        self.listener = self.manager._listeners["A"]

    def on_msg(self, group, msg, reply):
        self.got.append(msg.text)
        self.handles = self.manager.get_listen_messages(clear=False)
        self.manager.get_chat_wnd("A").reply("收到")

    def stop(self):
        self.manager.stop_all(join=True, timeout=5)

    def held(self):
        return [self, self.w, self.manager, self.listener]


class WatchingBot:
    def __init__(self, got):
        from pellix import wechat
        self.got = got
        self.w = wechat.Wechat()
        assert self.w.get_new_message(self.on_new, interval_sec=0.05)
        self.watcher = self.w._newmsg_watcher

    def on_new(self, chat, msgs):
        self.got.extend(m.text for m in msgs)

    def stop(self):
        self.watcher.stop_watch()   # stopped, but still kept by the facade

    def held(self):
        return [self, self.w, self.watcher]


class TwoWatchingBots:
    """Two modules of a bot, each with a Wechat object that watches: the second's watcher replaced
    the first's, and both objects hold what the process reads."""

    def __init__(self, got):
        self.first, self.second = WatchingBot(got), WatchingBot(got)
        self.watcher = self.second.watcher

    def stop(self):
        self.watcher.stop_watch()

    def held(self):
        return self.first.held() + self.second.held() + [self.watcher.memory]


@pytest.mark.parametrize("bot_class", [SingleBot, BatchBot, WatchingBot, TwoWatchingBots])
def test_a_stopped_and_dropped_caller_object_is_freed(sim, bot_class):
    if bot_class in (WatchingBot, TwoWatchingBots):
        chat = sim.add_chat("A")   # the watcher opens the chats whose badge shows, and closes them again
    else:
        chat, _ = open_chat(sim, "A")
        first = chat.deliver_text("李四", "之前的消息")
    got = []
    bot = bot_class(got)
    if bot_class not in (WatchingBot, TwoWatchingBots):
        assert sim.wait_for(lambda: bot.listener._last_key == first.key, 5)   # past its starting boundary
    chat.deliver_text("李四", "新消息")
    assert sim.wait_for(lambda: got, 10) and got == ["新消息"]
    bot.stop()
    refs = [weakref.ref(o) for o in bot.held()]
    del bot
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)


class Message:
    def __init__(self, key):
        self.key = key
        self.itself = self   # a cycle of its own, so that every collection looks at it


def test_collections_while_messages_are_queued_and_fetched_leave_every_message_whole(sim):
    from pellix.infra.uia.driver import WeChatDriver
    from pellix.infra.uia.inbox_watch import MultiChatManager
    m = MultiChatManager(["A", "B"], driver=WeChatDriver())
    per_thread = 1000
    done = threading.Event()

    def deliver(group):
        for i in range(per_thread):
            m._on_message_from_listener(group, Message((group, i)), lambda content, mode="text": True)

    def collect():
        # A full collection holds the GIL for as long as the heap takes to walk (long in a process
        # that ran many tests): a pause between them lets the delivering threads get on.
        while not done.is_set():
            gc.collect()
            time.sleep(0.001)

    collector = threading.Thread(target=collect)
    collector.start()
    threads = [threading.Thread(target=deliver, args=(g,)) for g in ("A", "B")]
    for t in threads:
        t.start()
    fetched = []
    try:
        while any(t.is_alive() for t in threads):
            for msgs in m.get_listen_messages().values():
                fetched.extend(msgs)
        for t in threads:
            t.join()
    finally:
        done.set()
        collector.join()
    for msgs in m.get_listen_messages().values():
        fetched.extend(msgs)
    assert sorted(msg.key for msg in fetched) == sorted((g, i) for g in ("A", "B") for i in range(per_thread))
