"""The stand-in's context menus (pellix._sim): opening by a posted right click, entries per message kind
and transfer state, placement, closing, entry activation, what a copy writes and file downloads."""

import os

import pytest

from pellix.infra.uia import typepost

from popout_scene import (CF_DIB, CF_DIBV5, CF_HDROP, CF_UNICODETEXT, MENU_CLASS, VK_ESCAPE, WM_KEYDOWN,
                          WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP, lparam, ratio_point)

PICTURE = (2, 2, bytes(range(16)))
FULL_FILE_MENU = ["复制", "打开", "打开文件夹", "转发", "收藏", "多选", "引用", "删除"]


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def post_right_click(sim, win, point, down_wp=2, up_point=None):
    x, y = point[0] - win.rect[0], point[1] - win.rect[1]
    ux, uy = up_point or (x, y)
    sim.post_message(win, WM_RBUTTONDOWN, down_wp, lparam(x, y))
    sim.post_message(win, WM_RBUTTONUP, 0, lparam(ux, uy))
    sim.clock.advance(0.05)


def open_menu(sim, win, item, ratios=(0.17, 0.25)):
    post_right_click(sim, win, ratio_point(item.node.rect, *ratios))
    menus = sim.menus()
    return menus[0] if menus else None


def click(sim, target, point, down=True, up=True):
    """Left button messages posted to the window at a screen point."""
    lp = lparam(point[0] - target.rect[0], point[1] - target.rect[1])
    if down:
        sim.post_message(target, WM_LBUTTONDOWN, 1, lp)
    if up:
        sim.post_message(target, WM_LBUTTONUP, 0, lp)
    sim.clock.advance(0.01)


def entry_point(entry):
    left, top, _, bottom = entry.rect
    return left + 20, (top + bottom) // 2


def click_entry(sim, menu, name):
    entry = next(e for e in menu.children if e.name == name)
    click(sim, menu.window, entry_point(entry))


def closed_how(sim):
    return [e["how"] for e in sim.events("menu_closed")]


@pytest.mark.parametrize(
    "deliver,entries",
    [
        (lambda c: c.deliver_text("张三", "你好"), ["复制", "放大阅读", "翻译", "转发", "收藏", "多选", "引用", "删除"]),
        (lambda c: c.deliver_image("张三"), ["复制", "编辑", "转发", "收藏", "多选", "引用", "删除"]),
        (lambda c: c.deliver_video("张三"), ["转发", "收藏", "多选", "引用", "删除"]),
        (lambda c: c.deliver_voice("张三"), ["转文字", "多选", "引用", "删除"]),
        (lambda c: c.deliver_red_packet("张三"), ["多选", "删除"]),
        (lambda c: c.deliver_link("张三", "周报", "公众号"), ["转发", "收藏", "多选", "引用", "删除"]),
        (lambda c: c.deliver_file("张三", "a.txt"), FULL_FILE_MENU),
        (lambda c: c.deliver_file("张三", "a.txt", states=["接收中"]), ["复制", "转发", "收藏", "多选", "引用", "删除"]),
        (lambda c: c.deliver_file("张三", "a.txt", states=["not downloaded"]),
         ["下载", "转发", "收藏", "多选", "引用", "删除"]),
        (lambda c: c.deliver_file("张三", "a.txt", states=["downloading"]),
         ["暂停下载", "转发", "收藏", "多选", "引用", "删除"]),
        (lambda c: c.deliver_text("张三", "hi", menu=["", "复制全部", "复制"]), ["", "复制全部", "复制"]),
        (lambda c: c.deliver_system("12:30"), None),
    ],
)
def test_a_right_click_on_the_bubble_opens_the_menu_of_its_kind(sim, chat, deliver, entries):
    item = deliver(chat)
    win = sim.open_popout("张三")
    menu = open_menu(sim, win, item, ratios=(0.5, 0.5) if entries is None else (0.17, 0.25))
    if entries is None:
        assert menu is None and sim.events("menu_opened") == []
        return
    assert [e.name for e in menu.children] == entries
    assert {(e.control_type, e.class_name) for e in menu.children} == {("MenuItemControl", "mmui::XMenuItem")}
    mw = menu.window
    assert (mw.class_name, mw.pid, mw.topmost, menu.control_type, menu.class_name, menu.name) == (
        MENU_CLASS, 4242, True, "WindowControl", "mmui::XMenu", "")
    assert menu.element().NativeWindowHandle == mw.handle
    assert menu.parent == sim.desktop_root()
    left, top = ratio_point(item.node.rect, 0.17, 0.25)
    assert mw.rect == (left, top, left + 200, top + 8 + 36 * len(entries))
    assert sim.foreground() == win.handle            # the menu takes no activation ...
    assert sim.focus() == menu                       # ... but holds the keyboard


def test_english_menus_use_the_english_words(sim, chat):
    sim.knobs.menu_locale = "en"
    image = chat.deliver_image("张三")
    pending = chat.deliver_file("张三", "a.txt", states=["downloading"])
    win = sim.open_popout("张三")
    assert [e.name for e in open_menu(sim, win, image).children] == ["Copy", "编辑", "Forward", "收藏", "多选", "引用", "删除"]
    assert [e.name for e in open_menu(sim, win, pending).children][0] == "Pause Download"


@pytest.mark.parametrize(
    "how",
    ["no_button_flag", "moved", "on_avatar", "left_of_bubble", "menu_never"],
)
def test_only_a_right_click_pair_on_the_bubble_opens_a_menu(sim, chat, how):
    # an avatar in mode "none" opens nothing (the other modes: test_sim_avatars.py)
    item = chat.deliver_image("张三", avatar="none" if how == "on_avatar" else "tree")
    win = sim.open_popout("张三")
    x, y = ratio_point(item.node.rect, 0.17, 0.25)
    if how == "no_button_flag":
        post_right_click(sim, win, (x, y), down_wp=0)
    elif how == "moved":
        post_right_click(sim, win, (x, y), up_point=(x - 900 + 5, y - 100))
    elif how == "on_avatar":
        post_right_click(sim, win, ratio_point(item.node.rect, 0.045, 0.1))
    elif how == "left_of_bubble":
        post_right_click(sim, win, ratio_point(item.node.rect, 0.05, 0.9))
    else:
        sim.knobs.menu_delay = "never"
        post_right_click(sim, win, (x, y))
    sim.clock.advance(0.1)
    assert sim.menus() == []


@pytest.mark.parametrize(
    "flip,pop_out,flipped",
    [
        ("auto", None, (False, False)),
        ("auto", (1700, 500, 2680, 1300), (True, True)),     # hangs off the bottom-right corner
        ("never", (1700, 500, 2680, 1300), (False, False)),
        ("always", None, (True, True)),
    ],
)
def test_menus_flip_away_from_the_screen_edges(sim, chat, flip, pop_out, flipped):
    sim.knobs.menu_flip = flip
    item = chat.deliver_image("张三")
    win = sim.open_popout("张三", rect=pop_out)
    x, y = ratio_point(item.node.rect, 0.17, 0.25)
    menu = open_menu(sim, win, item)
    height = 8 + 36 * 7
    left = x - 200 if flipped[0] else x
    top = y - height if flipped[1] else y
    assert menu.window.rect == (left, top, left + 200, top + height)
    event, = sim.events("menu_opened")
    assert (event["flipped_left"], event["flipped_up"]) == flipped


@pytest.mark.parametrize(
    "close,how",
    [
        ("escape_posted", "escape_posted"),
        ("escape_typed", "escape_typed"),
        ("click_outside", "click_outside"),
        ("new_right_click", "click_outside"),
        ("foreign_front", "focus_lost"),
        ("popout_closed", "owner_closed"),
    ],
)
def test_menus_close_and_give_the_focus_back(sim, chat, close, how):
    item = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    focused = sim.focus()
    menu = open_menu(sim, win, item)
    if close == "escape_posted":
        sim.post_message(menu.window, WM_KEYDOWN, VK_ESCAPE)
    elif close == "escape_typed":
        typepost.send_escape()
    elif close == "click_outside":
        click(sim, win, (win.rect[0] + 500, win.rect[1] + 30))
    elif close == "new_right_click":
        post_right_click(sim, win, ratio_point(item.node.rect, 0.17, 0.25))
    elif close == "foreign_front":
        sim.foreign.activate()
    else:
        sim.close_popout("张三")
    sim.clock.advance(0.05)
    assert closed_how(sim)[0] == how
    assert not menu.alive and not menu.window.alive
    if close in ("escape_posted", "escape_typed"):
        assert win.alive and sim.focus() == focused            # the pop-out survives the Escape
    if close == "new_right_click":
        assert len(sim.menus()) == 1 and sim.menus()[0] != menu


def test_a_menu_that_ignores_escape_stays_open_and_the_popout_too(sim, chat):
    sim.knobs.menu_ignores_escape = True
    item = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    menu = open_menu(sim, win, item)
    sim.post_message(menu.window, WM_KEYDOWN, VK_ESCAPE)
    typepost.send_escape()
    sim.clock.advance(0.1)
    assert menu.alive and win.alive
    assert [e["effect"] for e in sim.events("escape_delivered")] == ["menu_ignored", "menu_ignored"]


def test_escape_closes_the_menu_only_after_its_delay(sim, chat):
    sim.knobs.menu_close_delay = 0.3
    item = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    menu = open_menu(sim, win, item)
    sim.post_message(menu.window, WM_KEYDOWN, VK_ESCAPE)
    sim.clock.advance(0.2)
    assert menu.alive
    sim.clock.advance(0.15)
    assert not menu.alive and closed_how(sim) == ["escape_posted"]


@pytest.mark.parametrize("how", ["click", "down_up_apart", "keys"])
def test_entries_are_activated_by_a_click_inside_them_or_by_down_and_enter(sim, chat, how):
    item = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    menu = open_menu(sim, win, item)
    first, second = menu.children[:2]
    if how == "click":
        click(sim, menu.window, entry_point(first))
    elif how == "down_up_apart":     # pressed on one entry, released on another: nothing
        click(sim, menu.window, entry_point(first), up=False)
        click(sim, menu.window, entry_point(second), down=False)
    else:
        typepost.send_vk(0x28)       # {Down}: the first entry
        typepost.send_enter()
    sim.clock.advance(0.1)
    if how == "down_up_apart":
        assert menu.alive and sim.clipboard.formats() == []
        return
    assert closed_how(sim) == ["entry"]
    assert sim.clipboard.text() == "你好"
    write, = sim.clipboard.history()
    assert (write["thread"], write["window"]) == ("client", win.handle)


@pytest.mark.parametrize(
    "formats_knob,formats",
    [
        ("dib", [CF_DIB]),
        ("dibv5", [CF_DIBV5]),
        ("dib+hdrop", [CF_DIB, CF_HDROP]),
        ("text", [CF_UNICODETEXT]),
    ],
)
def test_an_image_copy_puts_its_picture_on_the_clipboard(sim, chat, formats_knob, formats):
    sim.knobs.image_formats = formats_knob
    item = chat.deliver_image("张三", picture=PICTURE)
    win = sim.open_popout("张三")
    sim.clipboard.set_text("before")
    click_entry(sim, open_menu(sim, win, item), "复制")
    assert sim.clipboard.text() == "before"            # written copy_delay later
    sim.clock.advance(0.05)
    assert sorted(sim.clipboard.formats()) == formats
    if formats_knob == "text":
        assert sim.clipboard.text() == "[图片]"
        return
    assert sim.clipboard.picture() == PICTURE
    raw = sim.clipboard.raw(formats[0])
    assert int.from_bytes(raw[:4], "little") == (124 if formats_knob == "dibv5" else 40)
    if CF_HDROP in formats:
        path, = sim.clipboard.files()
        with open(path, "rb") as f:
            assert f.read(2) == b"BM"


def test_a_copy_writes_nothing_for_a_pending_file_or_with_copy_fails(sim, chat):
    pending = chat.deliver_file("张三", "a.txt", states=["对方上传中"])
    done = chat.deliver_file("张三", "b.txt", data=b"bytes of b")
    win = sim.open_popout("张三")
    sim.clipboard.set_text("kept")
    click_entry(sim, open_menu(sim, win, pending), "复制")
    sim.knobs.copy_fails = True
    click_entry(sim, open_menu(sim, win, done), "复制")
    sim.clock.advance(0.1)
    assert sim.clipboard.text() == "kept"
    sim.knobs.copy_fails = False
    click_entry(sim, open_menu(sim, win, done), "复制")
    sim.clock.advance(0.1)
    path, = sim.clipboard.files()
    assert os.path.basename(path) == "b.txt" and path.startswith(sim.download_dir())
    with open(path, "rb") as f:
        assert f.read() == b"bytes of b"


def test_a_copy_waits_for_no_one_who_holds_the_clipboard(sim, chat):
    item = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    sim.clipboard.set_text("kept")
    sim.clipboard.hold(1.0)
    click_entry(sim, open_menu(sim, win, item), "复制")
    sim.clock.advance(0.1)
    assert sim.clipboard.text() == "kept" and len(sim.events("clipboard_busy")) == 1


def test_download_pause_and_automatic_download(sim, chat):
    sim.knobs.download_time = 0.5
    item = chat.deliver_file("张三", "a.txt", states=["not_downloaded"])
    win = sim.open_popout("张三")
    click_entry(sim, open_menu(sim, win, item), "下载")
    assert item.state == "downloading"
    click_entry(sim, open_menu(sim, win, item), "暂停下载")
    sim.clock.advance(1.0)
    assert item.state == "not_downloaded"
    click_entry(sim, open_menu(sim, win, item), "下载")
    sim.clock.advance(0.6)
    assert item.state == "done"
    assert [e.name for e in open_menu(sim, win, item).children] == FULL_FILE_MENU

    sim.knobs.auto_download = True
    later = chat.deliver_file("张三", "b.txt", states=[("接收中", 0.2), ("not_downloaded", 0)])
    assert later.state == "接收中"
    sim.clock.advance(0.3)
    assert later.state == "downloading"
    sim.clock.advance(0.5)
    assert later.state == "done"


def test_delete_removes_the_item_and_forward_opens_the_dialog(sim, chat):
    keep = chat.deliver_text("张三", "留下")
    gone = chat.deliver_text("张三", "删掉")
    win = sim.open_popout("张三")
    click_entry(sim, open_menu(sim, win, gone), "删除")
    assert gone.node is None and [i["name"] for i in chat.transcript()] == ["留下"]
    click_entry(sim, open_menu(sim, win, keep), "转发")
    sim.clock.advance(0.2)
    assert sim.events("forward_dialog_opened") == []      # forward_dialog_delay
    sim.clock.advance(0.2)
    event, = sim.events("forward_dialog_opened")
    dialog = sim.window(event["window"])
    assert (dialog.class_name, dialog.title, dialog.root.class_name) == (
        "Qt51514QWindowIcon", "微信发送给", "mmui::SessionPickerWindow")
    assert sim.foreground() == dialog.handle and event["item"] == keep.key
