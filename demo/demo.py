"""pellix demo: a whole conversation with the client stand-in through the facade Wechat alone.

Everything the caller does goes through one Wechat object and what it hands back: send a text and
a file, listen to a chat, receive and save an image, reply, forward a message, poll batch-listened
chats, watch the session list, and shut down. The other people are played by the client stand-in
(standin.py), which also shows what reached them.
"""

import os
import queue
import shutil
import tempfile
import threading

import standin
from pellix.wechat import Wechat

WAIT = standin.WAIT


def take(q, what):
    try:
        return q.get(timeout=WAIT)
    except queue.Empty:
        raise SystemExit(f"demo: no {what} within {WAIT:.0f} s")


def main():
    standin.start()
    team = standin.add_chat("项目群", kind="group", members=("张三", "李四"))
    helper = standin.add_chat("文件传输助手")
    boss = standin.add_chat("王经理")
    lee = standin.add_chat("李四")
    work = tempfile.mkdtemp(prefix="pellix-demo-")
    home = os.getcwd()
    os.chdir(work)   # listeners save received media under ./weixin_file
    try:
        converse(team, helper, boss, lee, work)
    finally:
        os.chdir(home)
        shutil.rmtree(work, ignore_errors=True)
    print(f"  the demo's folder {work} is removed")


def converse(team, helper, boss, lee, work):
    w = Wechat()
    print(f"pellix {w.version()}: logged in = {w.is_logged_in()}")

    print("\n1. Send a text and a file to 文件传输助手")
    report = os.path.join(work, "周报.txt")
    with open(report, "w", encoding="utf-8") as f:
        f.write("本周完成：接口联调。\n")
    print(f"  send_message -> {w.send_message('文件传输助手', '早上好，周报见附件。')}")
    print(f"  send_file    -> {w.send_file('文件传输助手', report)}")
    standin.show_received(helper)

    saved_into = os.path.join(work, "weixin_file")
    print(f"\n2. Listen to 项目群 in its pop-out (senders resolved, images saved into {saved_into})")
    inbox = queue.Queue()

    def on_new(title, msg, reply):
        inbox.put((msg, reply))

    team.deliver_text("张三", "早")                       # history: not reported
    # Once add_listen_chat has returned, whatever arrives is new to the listener.
    print(f"  add_listen_chat -> {w.add_listen_chat('项目群', on_new, need_nickname=True, auto_save_image=True)}")

    print("\n3. 张三 writes and 李四 sends a picture")
    team.deliver_text("张三", "大家看一下这张设计图")
    team.deliver_image("李四")
    received = [take(inbox, "message") for _ in range(2)]
    for msg, _ in received:
        saved = f", saved to {os.path.abspath(msg.file_path)}" if msg.file_path else ""
        print(f"  [{msg.group}] {msg.sender}: {msg.text!r} ({msg.mtype}{saved})")

    print("\n4. Reply in the pop-out through the reply function")
    picture, reply = received[1]
    print(f"  reply -> {reply('收到，我看看', 'text')}")
    standin.wait_until(lambda: len(team.sent()) == 1, "the reply's arrival")
    standin.show_received(team)

    print("\n5. Forward the picture to 王经理 with a note")
    print(f"  forward -> {picture.forward('王经理', '请过目')}")
    standin.wait_until(lambda: len(boss.sent()) >= 2 and len(boss.items()) >= 2, "the forward's arrival")
    seen_boss = standin.show_received(boss)

    print("\n6. Batch listening: 王经理 answers, the caller polls and replies through the chat handle")
    w.add_listens(["王经理"], need_nickname=False)
    w.start_listen()   # returns once the batch listeners read on from the newest message
    boss.deliver_text("王经理", "图不错，下午开会讨论")
    polled = {}
    standin.wait_until(lambda: polled.update(w.get_listen_messages()) or polled, "a batch message")
    for handle, msgs in polled.items():
        print(f"  {handle!r}: {[m.text for m in msgs]}")
        print(f"  {handle!r}.reply -> {handle.reply('好的，我准备一下')}")
    standin.wait_until(lambda: len(boss.sent()) > seen_boss, "the reply's arrival")
    standin.show_received(boss, seen_boss)

    print("\n7. Watch the session list: 李四 writes in a chat that has no pop-out")
    watched = queue.Queue()
    print(f"  get_new_message -> {w.get_new_message(lambda chat, msgs: watched.put((chat, msgs)), interval_sec=0.2)}")
    lee.deliver_text("李四", "周五聚餐，来吗？")
    chat, msgs = take(watched, "watched batch")
    print(f"  {chat!r}: {[m.text for m in msgs]}")
    print(f"  reply_text -> {chat.reply_text('来！')}")
    standin.show_received(lee)

    print("\n8. Shut down: the watcher, then every listener")
    w.stop_new_message_listen()
    w.shutdown()
    w.shutdown()   # harmless
    running = [t.name for t in threading.enumerate() if t.name.startswith("qy-")]
    print(f"  listener and watcher threads still running: {running or 'none'}")


if __name__ == "__main__":
    main()
