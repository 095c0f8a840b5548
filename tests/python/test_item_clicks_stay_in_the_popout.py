"""The item actions' posted clicks (the right click of a save, of a forward and of a listener's
automatic save; the avatar probe's blank click) go only to the pop-out that holds the item, and
only while the window at the click point is that pop-out: another program over it, or the
client's main window, never receives one. A pop-out that can be raised above that window is
(also when it cannot take the foreground), and the action goes on; one under a window kept on
top makes the action fail with a line."""

import logging
import threading

import pytest

from pellix.infra.uia import deskkit, send_gate
from pellix.infra.uia import poster_probe as pp
from pellix.infra.uia.bubble_text import MessageType
from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.item_chores import DefaultItemChores
from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from chores_scene import escape_targets, record

KIT = "pellix.infra.uia.popout_kit"
FT = "pellix.infra.uia.face_tapper"
OVER_MESSAGES = (880, 120, 1900, 720)    # the default pop-out's message list lies inside
REFUSED = "右键失败: 点 (%s,%s) 处是窗口 0x%X，不是消息所在的窗口 0x%X（置前后仍如此），不投递"


def mouse_messages(window):
    return [m for m in window.messages() if 0x0200 <= m[0] <= 0x020E]


# Each arrangement puts a window over the pop-out's messages and says whether the pop-out can be
# raised above it (a window kept on top stays above it).
def program_on_top(sim):
    window = sim.add_window(title="always on top", rect=OVER_MESSAGES, pid=5151)
    window.topmost = True
    return window, False


def program_in_front(sim):
    window = sim.add_window(title="editor", rect=OVER_MESSAGES, pid=5151)
    sim.set_foreground(window.handle)
    sim.knobs.foreground_policy = "locked"     # not even a forced bring takes the foreground
    return window, True


def main_window_in_front(sim):
    sim.client.set_main_rect((880, 120, 1900, 920))
    deskkit.bring_to_front_force(sim.main().handle)
    sim.knobs.foreground_policy = "locked"
    return sim.main(), True


ARRANGEMENTS = [program_on_top, program_in_front, main_window_in_front]


def save_image(sim, chat, chores):
    item = chat.deliver_image("张三", picture=(2, 2, bytes(16)))
    return chores.save_image(record(item, MessageType.IMAGE), max_try=1) is not None


def save_file(sim, chat, chores):
    item = chat.deliver_file("张三", "report.pdf", data=b"%PDF")
    return chores.save_file(record(item, MessageType.FILE), max_try=1) is not None


def forward(sim, chat, chores):
    item = chat.deliver_text("张三", "你好")
    return chores.forward(record(item), "李四", max_try=1)


def automatic_image_copy(sim, chat, chores):
    return Kit.copy_item_via_menu(chat.deliver_image("张三").element(), max_tries=1)


def automatic_file_copy(sim, chat, chores):
    return Kit.copy_file_item_via_menu_with_download_guard(chat.deliver_file("张三", "a.zip").element(), max_rounds=1)


ROADS = [save_image, save_file, forward, automatic_image_copy, automatic_file_copy]


@pytest.mark.parametrize("arrange", ARRANGEMENTS, ids=[a.__name__ for a in ARRANGEMENTS])
@pytest.mark.parametrize("road", ROADS, ids=[r.__name__ for r in ROADS])
def test_a_right_click_reaches_only_the_items_popout(sim, caplog, tmp_path, road, arrange):
    caplog.set_level(logging.WARNING, logger=KIT)
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    sim.add_chat("李四")
    popout = sim.open_popout("张三")
    chores = DefaultItemChores(WeChatDriver(), "张三", base_dir=str(tmp_path))
    over, yields = arrange(sim)
    assert road(sim, chat, chores) is yields
    assert mouse_messages(over) == []
    refused = [r for r in caplog.records if r.name == KIT and r.msg == REFUSED]
    if yields:
        assert refused == []
    else:
        assert refused and all(r.args[2:] == (over.handle, popout.handle) for r in refused)


ITEM_CLASSES = ("mmui::ChatTextItemView", "mmui::ChatBubbleReferItemView", "mmui::ChatBubbleItemView")
NO_WINDOW = "右键失败: 读不出消息所在的窗口，点 (%s,%s) 处是什么窗口都不投递"


# The window that holds the item cannot be read (one read of its parent fails): the click has no
# target, and the window at its point (another program's, kept on top over the item) gets nothing.
@pytest.mark.parametrize("road", ROADS, ids=[r.__name__ for r in ROADS])
def test_an_item_whose_window_cannot_be_read_gets_no_click(sim, caplog, tmp_path, road):
    caplog.set_level(logging.WARNING, logger=KIT)
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    sim.add_chat("李四")
    sim.open_popout("张三")
    chores = DefaultItemChores(WeChatDriver(), "张三", base_dir=str(tmp_path))
    over, _ = program_on_top(sim)
    sim.fault("parent", times=1, when=lambda args: args[0]["class_name"] in ITEM_CLASSES)
    assert road(sim, chat, chores) is False
    assert mouse_messages(over) == [] and sim.menus() == []
    assert NO_WINDOW in [r.msg for r in caplog.records if r.name == KIT]


def save_image_retried(sim, chat, chores):
    return chores.save_image(record(chat.deliver_image("张三"), MessageType.IMAGE)) is not None


def save_file_retried(sim, chat, chores):
    return chores.save_file(record(chat.deliver_file("张三", "report.pdf"), MessageType.FILE)) is not None


def forward_retried(sim, chat, chores):
    return chores.forward(record(chat.deliver_text("张三", "你好")), "李四")


MENU_ROADS = [save_image_retried, save_file_retried, forward_retried, automatic_image_copy, automatic_file_copy]


# The item's process cannot be read, its own menu does not show, and another program shows windows
# of the client's menu class (one with the entries the roads look for): unknown is no process, so
# no menu is taken for the client's, clicked or closed, and no Escape is typed into the pop-out.
@pytest.mark.parametrize("road", MENU_ROADS, ids=[r.__name__ for r in MENU_ROADS])
def test_an_item_whose_process_cannot_be_read_has_no_menu(sim, tmp_path, road):
    sim.clock.use_virtual()
    sim.knobs.foreign_decoys = True
    sim.knobs.menu_delay = "never"
    chat = sim.add_chat("张三")
    sim.add_chat("李四")
    popout = sim.open_popout("张三", rect=(100, 100, 1080, 900))      # the other program's windows uncovered
    chores = DefaultItemChores(WeChatDriver(), "张三", base_dir=str(tmp_path))
    sim.fault("process_id", times=None, when=lambda args: args[0]["class_name"] in ITEM_CLASSES)
    mark = sim.journal.mark()
    assert road(sim, chat, chores) is False
    sim.clock.advance(0.1)
    others = [w for w in sim.windows() if w.pid == 5151]
    assert len(others) >= 3 and all(w.messages() == [] for w in others)
    assert escape_targets(sim, mark) == [] and popout.alive
    assert sim.journal(op="post_message", since=mark) == []             # not even a right click


def test_the_probes_blank_click_never_reaches_a_window_over_the_items_corner(sim, caplog):
    caplog.set_level(logging.WARNING, logger=FT)
    sim.clock.use_virtual()
    chat = sim.add_chat("张三")
    item = chat.deliver_text("张三", "在吗", avatar="focus")     # the name shows only after the right click
    popout = sim.open_popout("张三")
    left, top, _, _ = item.node.rect
    # a small window kept on top over the blank point (item corner + (20, 25)), not over the avatar
    tip = sim.add_window(title="tip", rect=(left + 5, top + 10, left + 40, top + 30), pid=5151)
    tip.topmost = True
    verdict = pp.PosterProbe().resolve_by_click(popout.root.element(), item.element(), chat_title="张三")
    assert verdict == (False, "张三")
    assert mouse_messages(tip) == []
    (line,) = [r for r in caplog.records if r.name == FT]
    assert line.msg == "_left_click_at_screen_point: pt=(%s,%s) 处是窗口 0x%X，不是 0x%X，不点"
    assert line.args == (left + 20, top + 25, tip.handle, popout.handle)


def test_a_pop_out_is_raised_for_its_click_only_once_the_screen_is_free(sim):
    """A caller of the copy that does not hold the screen: the pop-out is raised under SEND_GATE,
    after a send of another thread that holds it has ended, never in the middle of it."""
    chat = sim.add_chat("张三")
    popout = sim.open_popout("张三")
    program_in_front(sim)
    image = chat.deliver_image("张三")
    result = []
    with send_gate.SEND_GATE:                      # another thread's send holds the screen
        worker = threading.Thread(target=lambda: result.append(Kit.copy_item_via_menu(image.element(), max_tries=1)))
        worker.start()
        assert sim.wait_for(lambda: sim.journal(op="window_from_point"), 5)
        sim.wait_for(lambda: False, 0.3)
        released = sim.journal.mark()
        assert [r for r in sim.journal(op="set_window_pos") if r.args[0] == popout.handle] == []
    worker.join(10)
    assert result == [True]
    raised = [r for r in sim.journal(op="set_window_pos") if r.args[0] == popout.handle]
    assert raised and all(r.seq > released for r in raised)
