"""The client stand-in, stage 1, driven the way the library drives it."""

import struct

import pytest

from pellix import _platform


def key(vk, up=False):
    return struct.pack("<IIHHIIIQQ", 1, 0, vk, 0, 2 if up else 0, 0, 0, 0, 0)


def press(vk):
    return [key(vk), key(vk, True)]


def ctrl(letter):
    vk = ord(letter.upper())
    return [key(0x11), key(vk), key(vk, True), key(0x11, True)]


@pytest.fixture
def client(sim):
    sim.clock.use_virtual()
    return sim


def search_box(sim):
    return sim.find(control_type="EditControl", class_name="mmui::XValidatorTextEdit")


def rows(sim):
    lst = sim.find(automation_id="search_list", class_name="mmui::XTableView")
    return [(r.class_name, r.name) for r in lst.children] if lst else None


def test_main_window_shape(client):
    main = client.main()
    assert (main.class_name, main.title, main.pid, main.rect) == ("Qt51514QWindowIcon", "微信", 4242, (100, 200, 1100, 1000))
    root = main.root
    assert (root.control_type, root.class_name, root.name) == ("WindowControl", "mmui::MainWindow", "微信")
    lst = client.find(automation_id="session_list")
    assert (lst.class_name, lst.name) == ("mmui::XTableView", "会话")
    client.add_chat("Alice")
    client.add_chat("Team", kind="group")
    assert [r.name for r in lst.children] == ["Team", "Alice"]          # most recent first
    assert lst.children[1].automation_id == "session_item_Alice"


@pytest.mark.parametrize("name", [" 搜索 ", "Search", "SEARCH"])
def test_collapsed_by_width_with_name_variants(client, name):
    client.knobs.collapsed_name = name
    client.client.set_main_rect((100, 200, 800, 1000))   # 700 px < 720
    assert search_box(client) is None
    button = client.find(control_type="ButtonControl", class_name="mmui::XButton")
    assert button.name == name and button.rect == (170, 220, 202, 252)
    assert [c.control_type for c in button.children] == ["GroupControl"]
    client.client.set_main_rect((100, 200, 1100, 1000))
    assert search_box(client) is not None


def test_expanded_box_stays_until_the_window_is_narrowed_again(client):
    client.client.set_main_rect((100, 200, 800, 1000))
    client.find(class_name="mmui::XButton", name="搜索").element()
    client.set_foreground(client.main())
    client.send_input(ctrl("f"))
    client.clock.advance(0.2)
    assert search_box(client) is not None
    client.client.set_main_rect((300, 200, 1000, 1000))     # moved, not narrowed
    assert search_box(client) is not None
    client.client.set_main_rect((300, 200, 900, 1000))      # narrowed again
    assert search_box(client) is None


def test_ctrl_f_expands_the_collapsed_box(client):
    client.knobs.search_collapsed = True
    client.send_input(ctrl("f"))
    assert search_box(client) is None
    client.clock.advance(client.knobs.expand_delay)
    box = search_box(client)
    assert box is not None and client.focus() == box
    assert client.events("search_expanded")


def test_paste_into_the_search_box_shows_the_popover(client):
    for name, kind in [("张三", "single"), ("张三丰", "single"), ("李四", "single"), ("张家群", "group")]:
        client.add_chat(name, kind=kind)
    client.add_contact("张无忌")
    box = search_box(client)
    box.element()   # an Element for the same node
    client.set_focus(box)
    client.clipboard.set_text("张")
    client.send_input(ctrl("v"))
    assert box.value == "张"
    assert rows(client) is None                       # shown only after popover_delay
    client.clock.advance(0.08)
    assert rows(client) == [
        ("mmui::SearchContentHeaderView", "联系人"),
        ("mmui::SearchContentCellView", "张三"),
        ("mmui::SearchContentCellView", "张三丰"),
        ("mmui::SearchContentCellView", "张无忌"),
        ("mmui::SearchContentHeaderView", "群聊"),
        ("mmui::SearchContentCellView", "张家群"),
        ("mmui::SearchContentHeaderView", "聊天记录"),
        ("mmui::SearchContentCellView", "张三"),
        ("mmui::SearchContentCellView", "张三丰"),
        ("mmui::SearchContentCellView", "张家群"),
        ("mmui::SearchContentCellView", "张无忌"),
    ]
    # emptying the text hides it at once
    client.send_input(ctrl("a") + press(0x08))
    assert box.value == ""
    assert rows(client) is None


def test_show_all_row_and_no_match(client):
    for i in range(5):
        client.add_chat(f"Bob{i}")
    box = search_box(client)
    client.set_focus(box)
    client.send_input([r for ch in "bob" for r in (struct.pack("<IIHHIIIQQ", 1, 0, 0, ord(ch), 4, 0, 0, 0, 0),)])
    client.clock.advance(0.1)
    assert rows(client)[:5] == [
        ("mmui::SearchContentHeaderView", "联系人"),
        ("mmui::SearchContentCellView", "Bob0"),
        ("mmui::SearchContentCellView", "Bob1"),
        ("mmui::SearchContentCellView", "Bob2"),
        ("mmui::SearchContentMoreView", "查看全部(5)"),
    ]
    box.value = ""
    client.send_input([struct.pack("<IIHHIIIQQ", 1, 0, 0, ord("z"), 4, 0, 0, 0, 0)])
    client.clock.advance(0.1)
    # the pop-over still shows, with no chat: only the offer to search the web
    assert rows(client) == [("mmui::SearchContentCellView", "搜索网络结果")]


def test_enter_opens_the_first_cell_shown(client):
    client.add_chat("张家群", kind="group")      # earlier in the directory, but shown under 群聊
    client.add_chat("张三")
    client.set_focus(search_box(client))
    client.clipboard.set_text("张")
    client.send_input(ctrl("v"))
    client.clock.advance(0.1)
    first_cell = next(name for cls, name in rows(client) if cls == "mmui::SearchContentCellView")
    client.send_input(press(0x0D))
    client.clock.advance(0.1)
    assert first_cell == "张三" and client.current_chat() == "张三"


def test_escape_in_the_box_closes_only_the_popover(client):
    client.add_chat("Alice")
    box = search_box(client)
    client.set_focus(box)
    client.clipboard.set_text("Al")
    client.send_input(ctrl("v"))
    client.clock.advance(0.1)
    assert rows(client)
    client.send_input(press(0x1B))
    assert rows(client) is None
    assert client.main().visible and client.focus() == box and box.value == "Al"
    # a second Escape (no pop-over) hides the main window to the tray, which destroys it
    main = client.main()
    client.send_input(press(0x1B))
    assert not main.alive and client.main() is None
    assert [e["cause"] for e in client.events("main_hidden")] == ["escape"]


def test_posted_escape_uses_the_windows_own_focus(client):
    main = client.main()
    client.set_foreground(client.foreign.window)
    client.post_message(main, 0x0100, 0x1B, 0)
    client.clock.advance(0.01)
    assert not main.alive
    assert client.keys(client.foreign.window) == ""


def test_keys_with_a_foreign_window_in_front_never_reach_the_client(client):
    client.foreign.activate()
    client.send_input(ctrl("f") + press(0x1B))
    client.clock.advance(0.5)
    assert client.main().alive
    assert client.keys(client.foreign.window) == "^f{Esc}"


def test_voice_icon_press_is_recorded(client):
    client.client.open_chat("Alice")
    icons = client.find_all(class_name="mmui::XImage")
    voice = [n for n in icons if n.parent.parent.class_name == "mmui::ChatHeader"]
    assert len(voice) == 1
    x0, y0, x1, y1 = voice[0].rect
    client.send_input([
        struct.pack("<IIiiIIIIQ", 0, 0, (x0 + 2) * 65536 // 1920 + 1, (y0 + 2) * 65536 // 1080 + 1, 0, 0x8001, 0, 0, 0),
        struct.pack("<IIiiIIIIQ", 0, 0, 0, 0, 0, 0x0002, 0, 0, 0),
        struct.pack("<IIiiIIIIQ", 0, 0, 0, 0, 0, 0x0004, 0, 0, 0),
    ])
    assert [e["chat"] for e in client.events("voice_call_started")] == ["Alice"]


def test_shell_scene_wakes_on_a_lasting_subscription_only(sim):
    sim.reset(scene="shell")
    assert sim.main() is None
    sim.client.finish_login()
    main = sim.main()
    assert main is not None and main.root.class_name == "mmui::MainWindow"
    assert search_box(sim) is not None


def test_client_quit_and_start(client):
    client.client.quit()
    assert client.main() is None
    assert not client.client.running
    client.registry[r"HKCU\Environment"]["QT_ACCESSIBILITY"] = "1"
    client.client.start("shell")
    assert client.main() is not None     # started with its tree


def test_rebuilt_search_box_keeps_working(client):
    client.add_chat("Alice")
    box = search_box(client).rebuild()
    client.set_focus(box)
    client.clipboard.set_text("Ali")
    client.send_input(ctrl("v"))
    client.clock.advance(0.1)
    assert ("mmui::SearchContentCellView", "Alice") in rows(client)


def popover_after_typing(sim, text="a"):
    box = search_box(sim)
    sim.set_focus(box)
    sim.clipboard.set_text(text)
    sim.send_input(ctrl("v"))
    sim.clock.advance(0.1)
    return sim.find(class_name="mmui::SearchContentPopover") or sim.find(class_name=" mmui::SearchContentPopover ")


def depth_below(node, ancestor):
    d = 0
    while node != ancestor:
        node = node.parent
        d += 1
    return d


@pytest.mark.parametrize("variant, check", [
    ("normal", lambda sim, pop: depth_below(sim.find(automation_id="search_list"), pop) == 2),
    ("no_content_view", lambda sim, pop: sim.find(class_name="mmui::SearchContentView") is None
        and sim.find(automation_id="search_list").parent == pop),
    ("no_matching_list", lambda sim, pop: sim.find(automation_id="search_list") is None
        and sim.find(automation_id="other_list") is not None),
    ("cells_under_popover", lambda sim, pop: sim.find(class_name="mmui::XTableView", automation_id="search_list") is None
        and any(c.class_name == "mmui::SearchContentCellView" for c in pop.children)),
    ("empty_list", lambda sim, pop: sim.find(automation_id="search_list").children == []),
    ("cell_text_child", lambda sim, pop: [(c.name, [t.name for t in c.children]) for c in
        sim.find(automation_id="search_list").children if c.class_name == "mmui::SearchContentCellView"][0]
        == ("", ["Anna"])),
    ("service_first", lambda sim, pop: sim.find(automation_id="search_list").children[0].name == "服务号"),
    ("second_contacts", lambda sim, pop: [c.name for c in sim.find(automation_id="search_list").children
        if c.class_name == "mmui::SearchContentHeaderView"][:3] == ["联系人", "群聊", "联系人"]),
    ("deep", lambda sim, pop: depth_below(sim.find(automation_id="search_list"), pop) > 6),
    ("many_search_classes", lambda sim, pop: len(sim.find_all(class_name="mmui::SearchDecoration")) > 10),
    ("blank_class", lambda sim, pop: pop.class_name == " mmui::SearchContentPopover "),
    ("top_level", lambda sim, pop: pop.window != sim.main() and pop.window.pid == 4242
        and pop.element().ProcessId == 4242),
    ("top_level_pid0", lambda sim, pop: pop.element().ProcessId == 0),
    ("top_level_foreign_pid", lambda sim, pop: pop.element().ProcessId == 5151),
])
def test_popover_shape_variants(client, variant, check):
    for name, kind in [("Anna", "single"), ("Andy", "single"), ("Ann team", "group")]:
        client.add_chat(name, kind=kind)
    client.knobs.popover_variant = variant
    pop = popover_after_typing(client)
    assert pop is not None
    assert check(client, pop)


def test_hiding_the_main_window_activates_the_next_one(client):
    main = client.main()
    client.client.hide_main()
    assert not main.alive and client.main() is None
    assert client.foreground() == client.foreign.window.handle
    assert [e["cause"] for e in client.events("main_hidden")] == ["script"]
    assert main.root not in client.desktop_root().children


def test_a_main_window_shown_again_from_the_tray_is_a_new_window_in_front(client):
    old = client.main()
    client.client.hide_main()
    client.client.show_main()
    new = client.main()
    assert new.handle != old.handle and client.foreground() == new.handle
    assert new.root.class_name == "mmui::MainWindow" and search_box(client) is not None


def test_the_search_box_collapses_once_at_the_moment_set(client):
    client.add_chat("Bo")
    client.knobs.collapse_after = 0.12
    assert popover_after_typing(client, "Bo") is not None
    client.clock.advance(0.03)
    assert search_box(client) is None and rows(client) is None
    assert client.focus() == client.main().root                      # the keyboard stays in the window
    client.send_input(ctrl("f"))
    client.clock.advance(client.knobs.expand_delay + 1.0)
    assert search_box(client) is not None                            # once only
    assert len(client.events("search_collapsed")) == 1


def test_foreign_decoys(sim):
    sim.reset(foreign_decoys=True)
    menu = sim.find(class_name="mmui::XMenu")
    assert menu.window.pid == 5151 and "Popup" in menu.window.class_name
    assert [c.name for c in menu.children] == ["复制", "转发", "删除"]
    bar = sim.find(control_type="MenuControl")
    assert "XMenu" in bar.class_name and bar.window.pid == 5151
    assert sim.foreground() == sim.main().handle
    sim.knobs.foreign_decoys = False
    assert sim.find(class_name="mmui::XMenu") is None


# The user's own hand: a click into the chat input while the search pop-over shows closes it and
# takes the keyboard there; typed text lands where the keyboard is. Neither is the library's input:
# no journal record, nothing in the main window's key log.
def test_the_users_click_and_typing(client):
    client.add_chat("Bo")
    client.client.open_chat("Bo")
    assert popover_after_typing(client, "Bo") is not None
    chat_input = client.find(class_name="mmui::ChatInputField", window=client.main())
    mark = client.journal.mark()
    keys_before = client.keys(client.main())
    client.foreign.activate()
    client.user.click(chat_input, after=0.05)
    client.user.type("草稿", after=0.05)
    assert client.focus() != chat_input
    client.clock.advance(0.05)
    assert client.foreground() == client.main().handle and client.focus() == chat_input
    assert rows(client) is None and chat_input.value == "草稿" and search_box(client).value == "Bo"
    assert [e["kind"] for e in client.events() if e["kind"].startswith("user_")] == ["user_clicked", "user_typed"]
    assert [r.op for r in client.journal(since=mark) if r.iface != "clock"] == []
    assert client.keys(client.main()) == keys_before


# With header_member_count a group's chat header shows its member count (the user counted) after
# its title, and alone in a label of its own; a one-to-one chat shows none.
def test_a_groups_header_shows_its_member_count(sim):
    sim.reset(header_member_count=True)
    sim.add_chat("工作群", kind="group", members=["张三", "李四"])
    sim.add_chat("Ann")
    header = lambda: [(c.class_name, c.name) for c in sim.find(class_name="mmui::ChatHeader").children
                      if c.control_type == "TextControl"]
    sim.client.open_chat("工作群")
    assert header() == [("", "工作群 (3)"), ("mmui::ChatMemberCount", "3")]
    sim.client.open_chat("Ann")
    assert header() == [("", "Ann")]
