"""File items: the wait until the Name shows no transfer in progress, and the copy that closes a menu
offering a download (Escape posted to the menu's own window) and tries again."""

import logging

import pytest

from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from popout_scene import CF_HDROP, WM_RBUTTONDOWN, escapes, log_lines, ratio_point, right_clicks

WAITING = "文件仍在传输中（%s），第 %s/%s 次检查，等待 %.1fs"
GAVE_UP = "文件等待 %s 次后仍未传输完成，跳过保存。最后的消息文本=%r"


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def menu_escapes(sim, since=None):
    """Escapes posted to menu windows; none may be typed, nor reach another window."""
    assert sim.journal(op="send_input", since=since) == []
    menus = {e["window"] for e in sim.events("menu_opened")}
    targets = escapes(sim, since)
    assert set(targets) <= menus
    return targets


def test_a_received_file_is_waited_for_then_copied_past_its_download_menus(sim, chat, caplog):
    caplog.set_level(logging.DEBUG)
    item = chat.deliver_file("张三", "report.pdf", data=b"%PDF-1.4",
                             states=[("接收中", 2.0), ("not_downloaded", 1.5), ("done", 0)])
    win = sim.open_popout("张三")
    t0 = sim.clock.now()
    assert Kit.wait_file_transfer_done(item.element()) is True
    assert sim.clock.now() - t0 == pytest.approx(2.0)
    assert log_lines(caplog) == [("DEBUG", WAITING, ("接收中", 1, 5, 1.0)), ("DEBUG", WAITING, ("接收中", 2, 5, 1.0)),
                                 ("INFO", "文件已传输完成（第 %s 次检查）", (3,))]
    # as the listener calls it
    assert Kit.copy_file_item_via_menu_with_download_guard(item.element(), x_ratio=0.15, y_ratio=0.36,
                                                           timeout_sec=1.2, max_rounds=5, download_wait=0.35) is True
    assert len([r for r in right_clicks(sim) if r[1] == WM_RBUTTONDOWN]) == 3
    assert len(menu_escapes(sim)) == 2
    assert [e["how"] for e in sim.events("menu_closed")] == ["escape_posted", "escape_posted", "entry"]
    sim.clock.advance(0.05)
    assert sim.clipboard.formats() == [CF_HDROP]
    path, = sim.clipboard.files()
    assert path.endswith("report.pdf")
    with open(path, "rb") as f:
        assert f.read() == b"%PDF-1.4"
    assert win.alive


@pytest.mark.parametrize(
    "name,kwargs,result,lines,elapsed",
    [
        ("文件\na.txt\n1.2M\n对方上传中", {"max_tries": 2, "interval": 0.5}, False,
         [("DEBUG", WAITING, ("对方上传中", 1, 2, 0.5)), ("DEBUG", WAITING, ("对方上传中", 2, 2, 0.5)),
          ("WARNING", GAVE_UP, (2, "文件\na.txt\n1.2M\n对方上传中"))], 0.5),
        ("文件\na.txt\n1.2M", {}, True, [], 0.0),
        ("上传中", {"max_tries": 0}, False, [("DEBUG", WAITING, ("上传中", 1, 0, 1.0)), ("WARNING", GAVE_UP, (0, "上传中"))], 0.0),
        ("发送中", {"max_tries": 2.7, "interval": -2}, False,
         [("DEBUG", WAITING, ("发送中", 1, 2.7, -2)), ("DEBUG", WAITING, ("发送中", 2, 2.7, -2)),
          ("WARNING", GAVE_UP, (2.7, "发送中"))], 0.0),
        ("x" * 100 + "接收中", {"max_tries": 1}, False,
         [("DEBUG", WAITING, ("接收中", 1, 1, 1.0)), ("WARNING", GAVE_UP, (1, "x" * 80))], 0.0),
    ],
)
def test_the_transfer_wait_reads_the_name_at_each_check(sim, chat, caplog, name, kwargs, result, lines, elapsed):
    caplog.set_level(logging.DEBUG)
    item = chat.deliver_custom("mmui::ChatBubbleItemView", name)
    sim.open_popout("张三")
    t0 = sim.clock.now()
    assert Kit.wait_file_transfer_done(item.element(), **kwargs) is result
    assert log_lines(caplog) == lines
    assert sim.clock.now() - t0 == pytest.approx(elapsed)


def test_the_wait_ends_quietly_when_the_item_goes(sim, chat, caplog):
    caplog.set_level(logging.DEBUG)
    item = chat.deliver_file("张三", "a.txt", states=["接收中"])
    sim.open_popout("张三")
    assert Kit.wait_file_transfer_done(None) is False
    item.node.vanish_after(2)                 # readable at the first check only
    assert Kit.wait_file_transfer_done(item.element(), max_tries=3, interval=0.1) is False
    assert [level for level, _, _ in log_lines(caplog)] == ["DEBUG"]
    # the interval is converted only when a sleep is due
    assert Kit.wait_file_transfer_done(chat.deliver_text("张三", "好").element(), interval="soon") is True


@pytest.mark.parametrize("rounds,right_clicks_made", [(2, 2), (0, 1)])
def test_a_menu_that_always_offers_a_download_is_closed_each_round(sim, chat, rounds, right_clicks_made):
    item = chat.deliver_file("张三", "a.txt", states=["not_downloaded"])
    win = sim.open_popout("张三")
    assert Kit.copy_file_item_via_menu_with_download_guard(item.element(), max_rounds=rounds) is False
    assert len([r for r in right_clicks(sim) if r[1] == WM_RBUTTONDOWN]) == right_clicks_made
    assert len(menu_escapes(sim)) == right_clicks_made
    sim.clock.advance(0.05)
    assert sim.menus() == [] and win.alive and item.state == "not_downloaded"   # no download started


@pytest.mark.parametrize("state", ["not_downloaded", "downloading"])   # "Download", "Pause Download"
def test_an_english_download_entry_in_any_letter_case_counts_as_a_download_action(sim, chat, state):
    sim.knobs.menu_locale = "en"
    item = chat.deliver_file("张三", "a.txt", states=[state])
    sim.open_popout("张三")
    assert Kit.copy_file_item_via_menu_with_download_guard(item.element(), max_rounds=1) is False
    assert len(menu_escapes(sim)) == 1 and item.state == state


def test_a_copy_entry_first_is_clicked_in_the_same_menu(sim, chat):
    item = chat.deliver_file("张三", "a.txt")
    sim.open_popout("张三")
    assert Kit.copy_file_item_via_menu_with_download_guard(item.element()) is True
    assert len(sim.events("menu_opened")) == 1 and menu_escapes(sim) == []


def test_a_first_entry_without_a_name_leaves_the_menu_open(sim, chat):
    item = chat.deliver_file("张三", "a.txt", menu=["", "复制"])
    sim.open_popout("张三")
    assert Kit.copy_file_item_via_menu_with_download_guard(item.element()) is False
    assert len(sim.menus()) == 1 and menu_escapes(sim) == []


@pytest.mark.parametrize("x_ratio,y_ratio,corner", [(1.7, 0.36, "right"), (0.17, -0.2, "top")])
def test_the_guarded_copy_clamps_its_ratios_and_refuses_a_flat_item(sim, chat, x_ratio, y_ratio, corner):
    item = chat.deliver_file("张三", "a.txt")
    sim.open_popout("张三")
    left, top, right, bottom = item.node.rect
    Kit.copy_file_item_via_menu_with_download_guard(item.element(), x_ratio=x_ratio, y_ratio=y_ratio)
    x, y = tuple(sim.journal(op="window_from_point")[0].args[0])
    assert x == right if corner == "right" else y == top
    item.node.rect = (left, top, right, top)
    mark = sim.journal.mark()
    assert Kit.copy_file_item_via_menu_with_download_guard(item.element()) is False
    assert right_clicks(sim, mark) == []


def test_ctrl_c_interrupts_a_long_transfer_wait(sim, chat, caplog, ctrl_c, main_thread_calls):
    item = chat.deliver_file("张三", "a.txt", states=["接收中"])
    sim.open_popout("张三")
    sim.clock.use_real()
    sleeps = main_thread_calls("sleep")
    mark = sim.journal.mark()
    with pytest.raises(KeyboardInterrupt):
        with ctrl_c(lambda: sleeps.reached(1)):   # pressed once the wait sleeps
            Kit.wait_file_transfer_done(item.element(), max_tries=2, interval=30)
    # the first of the two checks only: the wait before the second one was cut short
    assert sim.journal.count(op="name", since=mark) == 1
    assert log_lines(caplog, logging.WARNING) == []


def test_a_menu_of_another_program_near_the_point_is_never_clicked_nor_escaped(sim, chat):
    """The file's own menu never shows; another program's window of the menu's class, with a copy
    entry, lies where the desktop is searched: the guarded copy leaves it alone."""
    sim.knobs.foreign_decoys = True
    sim.knobs.menu_delay = "never"
    report = chat.deliver_file("张三", "report.pdf", data=b"%PDF")
    sim.open_popout("张三", rect=(100, 100, 1080, 900))      # leaves the other program's menu uncovered
    assert Kit.copy_file_item_via_menu_with_download_guard(report.element()) is False
    decoy = sim.find(class_name="mmui::XMenu").window
    assert decoy.pid == 5151 and decoy.messages() == []
