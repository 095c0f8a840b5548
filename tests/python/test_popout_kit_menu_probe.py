"""The context-menu probe: five points per pass until the deadline, then one look at the desktop's
top-level menu windows; the climb to the menu, the collection of its entries, point descriptions."""

import logging

import pytest

from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from popout_scene import WM_RBUTTONDOWN, WM_RBUTTONUP, log_lines, lparam, ratio_point

OFFSETS = [(0, 0), (10, 10), (20, 16), (30, 25), (40, 35)]


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("张三")


def right_click(sim, win, point):
    lp = lparam(point[0] - win.rect[0], point[1] - win.rect[1])
    sim.post_message(win, WM_RBUTTONDOWN, 2, lp)
    sim.post_message(win, WM_RBUTTONUP, 0, lp)
    sim.clock.advance(0.05)


def names(items):
    return [e.Name for e in items]


def probe_points(sim, since):
    return [tuple(r.args[0]) for r in sim.journal(op="element_from_point", since=since)]


@pytest.mark.parametrize("timeout", [0, -3])
def test_a_short_timeout_still_makes_full_passes_for_a_tenth_of_a_second(sim, chat, timeout):
    t0 = sim.clock.now()
    mark = sim.journal.mark()
    assert Kit._get_menu_items_near_point(500, 400, timeout_sec=timeout) == []
    points = probe_points(sim, mark)
    assert points[:5] == [(500 + dx, 400 + dy) for dx, dy in OFFSETS]
    assert len(points) % 5 == 0 and len(points) >= 5 * 9      # whole passes, 0.01 s apart
    assert 0.1 <= sim.clock.now() - t0 < 0.12
    assert sim.journal.count(op="desktop_root", since=mark) == 1   # the fallback, once


def test_a_menu_at_the_click_point_is_found_on_the_first_point(sim, chat):
    item = chat.deliver_image("张三")
    win = sim.open_popout("张三")
    point = ratio_point(item.node.rect, 0.17, 0.25)
    right_click(sim, win, point)
    mark = sim.journal.mark()
    items = Kit._get_menu_items_near_point(*point)
    assert names(items) == ["复制", "编辑", "转发", "收藏", "多选", "引用", "删除"]
    assert probe_points(sim, mark) == [point]
    assert sim.journal.count(op="desktop_root", since=mark) == 0


def test_a_menu_flipped_up_and_left_is_found_by_the_fallback_with_its_line(sim, chat, caplog):
    caplog.set_level(logging.INFO)
    item = chat.deliver_image("张三")
    win = sim.open_popout("张三", rect=(1700, 500, 2680, 1300))     # hangs off the bottom-right corner
    point = ratio_point(item.node.rect, 0.17, 0.25)
    right_click(sim, win, point)
    menu = sim.menus()[0]
    left, top, right, bottom = menu.window.rect
    assert (right, bottom) == point                                  # opened up and to the left
    assert names(Kit._get_menu_items_near_point(*point))[0] == "复制"
    assert log_lines(caplog, logging.INFO) == [
        ("INFO", "菜单不在探测点上，已全局命中 XMenu：右键点=(%s,%s)，菜单矩形=(%s,%s,%s,%s)",
         (point[0], point[1], left, top, right, bottom))]
    # the copy probes its own integer point: the line shows it as the integers it is
    sim.clock.advance(1)
    caplog.clear()
    assert Kit.copy_item_via_menu(item.element(), 0.17, 0.25) is True
    fallback = [r.getMessage() for r in caplog.records if r.msg.startswith("菜单不在探测点上")]
    assert fallback and all(f"右键点=({point[0]},{point[1]})" in m for m in fallback)


@pytest.mark.parametrize(
    "pid_override,expected_pid,found",
    [
        (None, 4242, False),        # a foreign process's menu is skipped for the client's process
        (None, 0, True),            # and accepted without a process
        (0, 4242, False),           # a window whose process reads 0 is not the client's
    ],
)
def test_the_fallback_tests_the_process_only_when_asked(sim, chat, pid_override, expected_pid, found):
    sim.knobs.foreign_decoys = True
    decoy = sim.find(class_name="mmui::XMenu")
    if pid_override is not None:
        decoy.process_id = pid_override
    items = Kit._get_menu_items_near_point(300, 300, expected_pid=expected_pid)
    assert names(items) == (["复制", "转发", "删除"] if found else [])
    assert len(Kit._find_xmenu_windows_global(expected_pid=expected_pid)) == int(found)


def test_of_two_menu_windows_the_first_with_entries_wins(sim, chat, caplog):
    empty = sim.add_window(rect=(10, 10, 210, 50), pid=4242, element_class="mmui::XMenu")
    second = sim.add_window(rect=(10, 100, 210, 200), pid=4242, element_class="mmui::XMenu")
    second.root.add("MenuItemControl", name="第二")
    first = sim.add_window(rect=(10, 300, 210, 400), pid=4242, element_class=" mmui::XMenu ")
    first.root.add("MenuItemControl", name="第一")
    assert names(Kit._find_xmenu_windows_global()) == ["", "", ""]
    assert names(Kit._get_menu_items_near_point(1000, 50, timeout_sec=0)) == ["第一"]
    assert empty.alive


@pytest.mark.parametrize(
    "shape,entries",
    [
        ("normal", 7), ("container", 7), ("entry_text", 7), ("in_popout", 7), ("no_hwnd", 7),
        ("menu_control", 7), ("class_blanks", 7), ("class_ex", 0), ("no_items", 0),
    ],
)
def test_every_menu_shape_of_the_client_is_recognised_by_its_class_and_entries(sim, chat, shape, entries):
    sim.knobs.menu_shape = shape
    item = chat.deliver_image("张三")
    win = sim.open_popout("张三")
    point = ratio_point(item.node.rect, 0.17, 0.25)
    right_click(sim, win, point)
    assert len(Kit._get_menu_items_near_point(*point)) == entries


def test_a_menu_without_entries_is_reported_with_samples_of_its_nodes(sim, chat, caplog):
    menu = sim.add_window(rect=(10, 10, 210, 100), pid=4242, element_class="mmui::XMenu", name="菜")
    menu.root.add("ListItemControl", name="  复制这一段很长很长的文字内容  ")
    menu.root.add("", name="x'y")
    root = menu.root.element()
    assert Kit._collect_menu_items_from_xmenu(root) == []
    assert Kit._collect_menu_items_from_xmenu(root, max_nodes=0) == []
    assert Kit._collect_menu_items_from_xmenu(None) == []
    template = "XMenu 下未收集到 MenuItemControl（共扫 %s 个节点），实际节点类型: %s"
    assert log_lines(caplog) == [
        ("WARNING", template, (3, "WindowControl:'菜', ListItemControl:'复制这一段很长很长的文字', ?:\"x'y\"")),
        ("WARNING", template, (0, "无")),
    ]


def test_entries_of_nested_levels_come_after_their_parents_level(sim, chat):
    menu = sim.add_window(rect=(10, 10, 210, 100), pid=4242, element_class="mmui::XMenu")
    outer = menu.root.add("MenuItemControl", name="外层")
    outer.add("MenuItemControl", name="内层")
    menu.root.add("MenuItemControl", name="外层二")
    assert names(Kit._collect_menu_items_from_xmenu(menu.root.element())) == ["外层", "外层二", "内层"]
    assert names(Kit._collect_menu_items_from_xmenu(menu.root.element(), max_nodes=2.5)) == ["外层", "外层二"]


@pytest.mark.parametrize("on_menu,max_up,found", [
    (True, 0, True),              # a limit of 0 or less still tests the element at the point
    (False, 0, False), (False, -4, False), (False, 1, False), (False, 2, True),
])
def test_the_climb_tests_as_many_elements_as_its_limit(sim, chat, on_menu, max_up, found):
    item = chat.deliver_image("张三")
    win = sim.open_popout("张三")
    point = ratio_point(item.node.rect, 0.17, 0.25)
    right_click(sim, win, point)
    entry = sim.menus()[0].children[0]
    left, top = entry.rect[:2]
    root = Kit._find_xmenu_root_from_point(left, top - 2 if on_menu else top, max_up=max_up)   # the pad above
    assert (root is not None) == found
    if found:
        assert root == sim.menus()[0].element()


@pytest.mark.parametrize(
    "point,expected_pid,text",
    [
        ((-1, 5), 4242, "越界(屏幕1920x1080)"),
        ((1920, 5), 0, "越界(屏幕1920x1080)"),
        ((250, 175), 4242, "非微信窗口 cls='Edit' pid=5151(期望4242)"),   # the foreign editor's box
        ((250, 175), 0, "cls='Edit' pid=5151"),
        ((1800, 1000), 4242, "非微信窗口 cls='#32769' pid=0(期望4242)"),
        ("bubble", 4242, "cls='mmui::XImageView' pid=4242"),
    ],
)
def test_points_are_described_for_the_log(sim, chat, point, expected_pid, text):
    item = chat.deliver_image("张三")
    sim.open_popout("张三")
    if point == "bubble":
        point = ratio_point(item.node.rect, 0.17, 0.25)
    assert Kit._describe_point(*point, expected_pid) == text


def test_a_point_on_another_monitor_is_no_point_out_of_bounds(sim, chat):
    sim.knobs.monitors = [(0, 0, 1920, 1080), (-1280, -200, 0, 824)]
    assert Kit._describe_point(-100, -50) != "越界(屏幕1920x1080)"
    assert Kit._describe_point(-100, 900) == "越界(屏幕1920x1080)"      # below the second monitor
    assert Kit._describe_point(-1280.5, 5) == "越界(屏幕1920x1080)"      # half a pixel left of it


def test_a_point_description_never_raises_and_cuts_long_class_names(sim, chat):
    sim.foreign.window.root.children[0].class_name = "C" * 61
    assert Kit._describe_point(250, 175) == "cls='" + "C" * 60 + "…' pid=5151"
    sim.fault("element_from_point", result=None)
    assert Kit._describe_point(250, 175) == "该点无控件(屏幕1920x1080)"
    sim.fault("element_from_point", error="platform")
    assert Kit._describe_point(250, 175).startswith("探测失败(")


def menu_of_a_text(sim, chat):
    """A text item in the pop-out and the context menu opened on it."""
    item = chat.deliver_text("张三", "你好")
    win = sim.open_popout("张三")
    right_click(sim, win, ratio_point(item.node.rect, 0.17, 0.25))
    return item, sim.menus()[0]


def test_the_menu_container_of_an_entry(sim, chat):
    item, menu = menu_of_a_text(sim, chat)
    root, entries = Kit._find_menu_root_and_items(menu.children[3].element())
    assert root == menu.element() and len(entries) == 8
    assert Kit._find_menu_root_and_items(item.element()) == (None, [])
    assert Kit._find_menu_root_and_items(None) == (None, [])


@pytest.mark.parametrize("error", ["platform", "gone"])
def test_a_sibling_whose_type_cannot_be_read_is_no_entry_of_the_container(sim, chat, error):
    _, menu = menu_of_a_text(sim, chat)
    unreadable = menu.children[0]
    unreadable.fail("ControlTypeName", times=None, error=error)
    root, entries = Kit._find_menu_root_and_items(menu.children[3].element())
    assert root == menu.element()
    assert entries == [c.element() for c in menu.children[1:]]


def test_an_interruption_while_reading_a_siblings_type_passes(sim, chat, interrupt_once):
    _, menu = menu_of_a_text(sim, chat)
    entry = menu.children[3].element()
    sim.fault("control_type_name", when=interrupt_once())
    with pytest.raises(KeyboardInterrupt):
        Kit._find_menu_root_and_items(entry)
