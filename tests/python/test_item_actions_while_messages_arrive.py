"""The item actions' right clicks (automatic saves, save, forward) when a message arrives before the
client handles the click: the list, kept at its bottom, moves up one item under the click, whose
menu is then the next item's. The action must still act on its own item."""

import pytest

from pellix.infra.uia.bubble_text import MessageType as T
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.item_chores import DefaultItemChores

from chores_scene import read_png, record
from listener_scene import make_listener

WM_RBUTTONDOWN = 0x0204
TALL = (100, 20, 1000, 1060)   # every item stays in view when the list moves up one
MINE, NEXT = (2, 3, bytes(range(100, 124))), (2, 3, bytes(range(200, 224)))


def arrival_at_the_first_right_click(sim, deliver):
    fired = []

    def when(args):
        if args[1] == WM_RBUTTONDOWN and not fired:
            fired.append(deliver())
        return False

    sim.fault("post_message", times=None, when=when)
    return fired


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


# How the item, the one below it and the arrival come; the action on the item; what must be saved.
def images(chat):
    return chat.deliver_image("张三", picture=MINE), chat.deliver_image("张三", picture=NEXT), \
        lambda: chat.deliver_image("王五", picture=NEXT)


def files(chat):
    return chat.deliver_file("张三", "mine.pdf", data=b"MINE"), chat.deliver_file("张三", "next.pdf", data=b"NEXT"), \
        lambda: chat.deliver_file("王五", "late.pdf", data=b"LATE")


def auto_save(sim, chat, tmp_path, item, mtype):
    listener = make_listener("张三", save_base_dir=str(tmp_path))
    listener._win = sim.popouts()[0].root.element()
    return listener._auto_save_media_if_needed(item.element(), mtype)


def chores_save(sim, chat, tmp_path, item, mtype):
    chores = DefaultItemChores(WeChatDriver(), "张三", base_dir=str(tmp_path))
    msg = record(item, mtype)
    return chores.save_image(msg) if mtype == T.IMAGE else chores.save_file(msg)


@pytest.mark.parametrize("save", [auto_save, chores_save], ids=["automatic save", "save"])
@pytest.mark.parametrize("scene, mtype", [(images, T.IMAGE), (files, T.FILE)], ids=["image", "file"])
def test_a_save_whose_right_click_a_message_overtakes_saves_its_own_item(sim, chat, tmp_path, save, scene, mtype):
    mine, _, arrival = scene(chat)
    sim.open_popout("张三", rect=TALL)
    fired = arrival_at_the_first_right_click(sim, arrival)
    path = save(sim, chat, tmp_path, mine, mtype)
    assert fired and path
    if mtype == T.IMAGE:
        assert read_png(path) == MINE
    else:
        with open(path, "rb") as f:
            assert f.read() == b"MINE"
    assert sim.menus() == []


def test_a_forward_whose_right_click_a_message_overtakes_forwards_its_own_item(sim, chat):
    target = sim.add_chat("李四")
    mine = chat.deliver_text("张三", "你好")
    chat.deliver_text("张三", "下一条")
    sim.open_popout("张三", rect=TALL)
    fired = arrival_at_the_first_right_click(sim, lambda: chat.deliver_text("王五", "刚到的"))
    chores = DefaultItemChores(WeChatDriver(), "张三")
    assert chores.forward(record(mine), "李四", "看看这个") is True
    sim.clock.advance(0.1)
    assert fired
    assert [(s["kind"], s["text"]) for s in target.sent()] == [("forward", "你好"), ("text", "看看这个")]
