"""pellix demo: a whole conversation with the client stand-in through the facade Wechat alone.

The stand-in plays the other people (their messages arrive through pellix._sim); everything the
caller does goes through one Wechat object: send a text and a file, listen to a chat, receive and
save an image, reply, forward a message, poll batch-listened chats, watch the session list, and
shut down.
"""

import os
import queue
import tempfile
import threading

from pellix import _sim as sim
from pellix.wechat import Wechat

WAIT = 15.0   # seconds to wait for anything the stand-in does on its own timers


def show_sent(chat, since=0):
    for s in chat.sent()[since:]:
        what = s["text"] or ", ".join(os.path.basename(f) for f in s["files"]) or "(the forwarded message)"
        print(f"    {chat.title} received ({s['kind']} via {s['via']}): {what}")
    return len(chat.sent())


def wait_listening(listener, chat):
    """Waits until the listener has taken the chat's newest message as its starting point: what
    arrives from then on is new to it (what was there before is history)."""
    newest = chat.items()[-1].key
    if not sim.wait_for(lambda: listener._last_key == newest, WAIT):
        raise SystemExit(f"demo: the listener of {chat.title} did not start within {WAIT:.0f} s")


def take(q, what):
    try:
        return q.get(timeout=WAIT)
    except queue.Empty:
        raise SystemExit(f"demo: no {what} within {WAIT:.0f} s")


def main():
    sim.reset()
    team = sim.add_chat("项目群", kind="group", members=("张三", "李四"))
    helper = sim.add_chat("文件传输助手")
    boss = sim.add_chat("王经理")
    lee = sim.add_chat("李四")
    work = tempfile.mkdtemp(prefix="pellix-demo-")
    os.chdir(work)   # listeners save received media under ./weixin_file

    w = Wechat()
    print(f"pellix {w.version()}: logged in = {w.is_logged_in()}")

    print("\n1. Send a text and a file to 文件传输助手")
    report = os.path.join(work, "周报.txt")
    with open(report, "w", encoding="utf-8") as f:
        f.write("本周完成：接口联调。\n")
    print(f"  send_message -> {w.send_message('文件传输助手', '早上好，周报见附件。')}")
    print(f"  send_file    -> {w.send_file('文件传输助手', report)}")
    show_sent(helper)

    print("\n2. Listen to 项目群 in its pop-out (senders resolved, images saved)")
    inbox = queue.Queue()

    def on_new(title, msg, reply):
        inbox.put((msg, reply))

    team.deliver_text("张三", "早")                       # history: not reported
    print(f"  add_listen_chat -> {w.add_listen_chat('项目群', on_new, need_nickname=True, auto_save_image=True)}")
    wait_listening(w._single_listeners["项目群"], team)

    print("\n3. 张三 writes and 李四 sends a picture")
    team.deliver_text("张三", "大家看一下这张设计图")
    team.deliver_image("李四")
    received = [take(inbox, "message") for _ in range(2)]
    for msg, _ in received:
        saved = f", saved to {os.path.relpath(msg.file_path, work)}" if msg.file_path else ""
        print(f"  [{msg.group}] {msg.sender}: {msg.text!r} ({msg.mtype}{saved})")

    print("\n4. Reply in the pop-out through the reply function")
    picture, reply = received[1]
    print(f"  reply -> {reply('收到，我看看', 'text')}")
    sim.wait_for(lambda: len(team.sent()) == 1, WAIT)
    show_sent(team)

    print("\n5. Forward the picture to 王经理 with a note")
    print(f"  forward -> {picture.forward('王经理', '请过目')}")
    sim.wait_for(lambda: len(boss.sent()) >= 2 and len(boss.items()) >= 2, WAIT)
    seen_boss = show_sent(boss)

    print("\n6. Batch listening: 王经理 answers, the caller polls and replies through the chat handle")
    w.add_listens(["王经理"], need_nickname=False)
    w.start_listen()
    wait_listening(w._multi_manager._listeners["王经理"], boss)
    boss.deliver_text("王经理", "图不错，下午开会讨论")
    polled = {}
    sim.wait_for(lambda: polled.update(w.get_listen_messages()) or polled, WAIT)
    for handle, msgs in polled.items():
        print(f"  {handle!r}: {[m.text for m in msgs]}")
        print(f"  {handle!r}.reply -> {handle.reply('好的，我准备一下')}")
    sim.wait_for(lambda: len(boss.sent()) > seen_boss, WAIT)
    show_sent(boss, seen_boss)

    print("\n7. Watch the session list: 李四 writes in a chat that has no pop-out")
    watched = queue.Queue()
    print(f"  get_new_message -> {w.get_new_message(lambda chat, msgs: watched.put((chat, msgs)), interval_sec=0.2)}")
    lee.deliver_text("李四", "周五聚餐，来吗？")
    chat, msgs = take(watched, "watched batch")
    print(f"  {chat!r}: {[m.text for m in msgs]}")
    print(f"  reply_text -> {chat.reply_text('来！')}")
    show_sent(lee)

    print("\n8. Shut down")
    w.stop_new_message_listen()
    w.shutdown()
    w.shutdown()   # harmless
    running = [t.name for t in threading.enumerate() if t.name.startswith("qy-")]
    print(f"  listener and watcher threads still running: {running}; logged in: {w.is_logged_in()}")


if __name__ == "__main__":
    main()
