"""The stand-in's avatars: what a posted right click on an avatar does by mode, the avatar menu's
entries, and the profile pop-up opened by a left click on an avatar."""

import pytest

from avatar_scene import GROUP, WM_KEYDOWN, VK_ESCAPE, group, open_win  # noqa: F401

WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP = 0x0201, 0x0202, 0x0204, 0x0205


def post_click(sim, w, point, right=False):
    x, y = point[0] - w.rect[0], point[1] - w.rect[1]
    lp = (y << 16) | (x & 0xFFFF)
    down, up = (WM_RBUTTONDOWN, WM_RBUTTONUP) if right else (WM_LBUTTONDOWN, WM_LBUTTONUP)
    sim.post_message(w.handle, down, 2 if right else 1, lp)
    sim.post_message(w.handle, up, 0, lp)
    sim.clock.advance(0.1)


def avatar_point(item):
    left, top = item.node.rect[:2]
    return left + 52, top + 32


@pytest.mark.parametrize(
    "mode, also_menu, menu, focused_name",
    [("tree", False, True, None), ("menu", False, True, None), ("focus", False, False, "李四"),
     ("focus", True, True, None), ("none", False, False, None)],
)
def test_right_click_on_an_avatar_by_mode(sim, group, mode, also_menu, menu, focused_name):
    sim.knobs.focus_also_menu = also_menu
    item = group.deliver_text("李四", "在吗", avatar=mode)
    w, _ = open_win(sim)
    post_click(sim, w, avatar_point(item), right=True)
    assert bool(sim.menus()) is menu
    avatar = item.node.children[0]
    if focused_name:
        assert sim.focus() == avatar and avatar.name == focused_name
    if menu:
        assert sim.events(kind="menu_opened")[-1]["kind"] == "avatar"


@pytest.mark.parametrize(
    "kind, variant, entries",
    [("group", "full", ["@李四", "拍一拍"]), ("single", "full", ["拍一拍"]), ("group", "pat_only", ["拍一拍"]),
     ("group", "at_only", ["@李四"]), ("group", "neither", ["设置备注和标签"])],
)
def test_avatar_menu_entries(sim, kind, variant, entries):
    sim.clock.use_virtual()
    sim.knobs.avatar_menu = variant
    chat = sim.add_chat("群聊" if kind == "group" else "李四", kind=kind)
    item = chat.deliver_text("李四", "在吗", avatar="menu")
    w = sim.open_popout(chat.title)
    post_click(sim, w, avatar_point(item), right=True)
    assert [e.name for e in sim.menus()[0].children] == entries
    assert sim.menus()[0].window.class_name == "Qt51514QWindowPopupDropShadowSaveBits"


@pytest.mark.parametrize("knob, pid", [("client", 4242), ("other", 5151), ("zero", 0)])
def test_avatar_process_id(sim, group, knob, pid):
    sim.knobs.avatar_pid = knob
    item = group.deliver_text("李四", "在吗")
    open_win(sim)
    from pellix.infra.uia import face_tapper as ft
    assert ft.FaceTapper._get_pid_from_ctrl(item.node.children[0].element()) == pid


def test_left_click_on_an_avatar_opens_the_profile_which_escape_or_a_click_closes(sim, group):
    item = group.deliver_text("李四", "在吗")
    w, _ = open_win(sim)
    post_click(sim, w, avatar_point(item))
    profile = sim.profile()
    assert profile is not None and profile.class_name == "mmui::ProfileUniquePop" and profile.pid == 4242
    assert sim.events(kind="profile_opened")[-1]["contact"] == "李四"
    sim.post_message(profile.handle, WM_KEYDOWN, VK_ESCAPE, 0)
    sim.clock.advance(0.05)
    assert sim.profile() is None and sim.popouts() == [w]
    sim.show_profile("王五")
    post_click(sim, w, (item.node.rect[0] + 20, item.node.rect[1] + 25))    # the blank spot
    assert sim.profile() is None and sim.events(kind="profile_closed")[-1]["how"] == "click_outside"
