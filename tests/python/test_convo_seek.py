"""convo_seek: the message list of a chat window, its newest item, the item above, the list cache."""

import threading

import pytest

from pellix import _platform
from pellix.infra.uia import bubble_text, convo_seek, deskkit
from pellix.infra.uia.bubble_text import MessageType


@pytest.fixture
def sim(sim):
    sim.clock.use_virtual()
    convo_seek._timeline_cache.clear()   # lists of earlier desktops would answer for reused handles
    yield sim
    convo_seek._timeline_cache.clear()


@pytest.fixture
def chat(sim):
    return sim.add_chat("项目群", kind="group")


def fill(chat, n):
    makers = [lambda i: chat.deliver_text("李四", f"第 {i} 条"), lambda i: chat.deliver_image("王五"),
              lambda i: chat.deliver_voice("李四"), lambda i: chat.deliver_system("12:%02d" % i),
              lambda i: chat.deliver_file("王五", f"f{i}.txt"), lambda i: chat.deliver_link("李四", f"链接 {i}")]
    return [makers[i % len(makers)](i) for i in range(n)]


def key(element):
    return None if element is None else deskkit.runtime_id_hex(element)


def walk_back(last, boundary, limit=500):
    """The listener's walk: from the newest item up to the boundary key, newest first."""
    out, cur = [], last
    while cur is not None and len(out) < limit and key(cur) != boundary:
        out.append(cur)
        cur = convo_seek.get_prev_message_item(cur)
    return out


def ops(sim, mark):
    return [(r.op, r.args[0]["serial"] if r.args and isinstance(r.args[0], dict) else None)
            for r in sim.journal(iface="uia", since=mark)]


def listed(sim, mark):
    return [s for op, s in ops(sim, mark) if op == "children"]


# ---------------------------------------------------------------- the listener's view

def test_new_items_down_to_the_boundary(sim, chat):
    fill(chat, 30)
    win = sim.open_popout("项目群").root.element()
    boundary = key(convo_seek.get_last_message_item(win))
    assert boundary == chat.transcript()[-1]["key"]
    text = chat.deliver_text("李四", "新消息")
    image = chat.deliver_image("王五")
    upload = chat.deliver_file("王五", "合同.pdf", states=["对方上传中"])
    new = walk_back(convo_seek.get_last_message_item(win), boundary)
    assert [key(e) for e in new] == [upload.key, image.key, text.key]
    assert [(bubble_text.classify_by_classname(e), bubble_text.extract_text_deep(e)) for e in new] == [
        (MessageType.FILE, "文件\n合同.pdf\n1.2M\n对方上传中"), (MessageType.IMAGE, "图片"),
        (MessageType.TEXT, "新消息")]


def test_walk_back_reaches_the_top_and_stops(sim, chat):
    items = fill(chat, 7)
    win = sim.open_popout("项目群").root.element()
    all_items = walk_back(convo_seek.get_last_message_item(win), None)
    assert [key(e) for e in all_items] == [i.key for i in reversed(items)]
    assert convo_seek.get_prev_message_item(all_items[-1]) is None


def test_boundary_gone_counts_every_reachable_item(sim, chat):
    items = fill(chat, 5)
    win = sim.open_popout("项目群").root.element()
    boundary = items[-1].key
    items[-1].vanish()
    chat.deliver_text("李四", "之后")
    assert len(walk_back(convo_seek.get_last_message_item(win), boundary)) == 5


# ---------------------------------------------------------------- the list cache

def test_valid_cache_makes_no_walk(sim, chat):
    fill(chat, 4)
    popout = sim.open_popout("项目群")
    win = popout.root.element()
    lst = sim.find(automation_id="chat_message_list", window=popout)
    first = convo_seek.get_last_message_item(win)
    assert dict(convo_seek._timeline_cache.items()) == {popout.handle: lst.element()}
    mark = sim.journal.mark()
    assert convo_seek.get_last_message_item(win) == first
    assert listed(sim, mark) == [lst.serial]
    assert ops(sim, mark)[:4] == [("exists", popout.root.serial), ("native_window_handle", popout.root.serial),
                                  ("exists", lst.serial), ("children", lst.serial)]


def test_vanished_list_costs_exactly_one_new_search(sim, chat):
    fill(chat, 4)
    popout = sim.open_popout("项目群")
    win = popout.root.element()
    convo_seek.get_last_message_item(win)
    fresh = sim.find(automation_id="chat_message_list", window=popout).rebuild()   # the client rebuilt its list
    mark = sim.journal.mark()
    assert key(convo_seek.get_last_message_item(win)) == chat.transcript()[-1]["key"]
    assert listed(sim, mark) == [popout.root.serial, fresh.serial]
    assert convo_seek._timeline_cache[popout.handle] == fresh.element()
    mark = sim.journal.mark()
    convo_seek.get_last_message_item(win)
    assert listed(sim, mark) == [fresh.serial]


def test_cached_list_whose_test_raises_loses_its_entry(sim, chat):
    popout = sim.open_popout("项目群")
    win = popout.root.element()
    lst = sim.find(automation_id="chat_message_list", window=popout)
    assert convo_seek._get_timeline_list(win) == lst.element()
    lst.fail("exists", error="platform")
    popout.root.fail_children(times=2)           # neither search step finds it this time
    assert convo_seek._get_timeline_list(win) is None
    assert popout.handle not in convo_seek._timeline_cache
    assert convo_seek._get_timeline_list(win) == lst.element()
    assert popout.handle in convo_seek._timeline_cache


def test_stale_entry_stays_until_a_search_finds_a_list(sim, chat):
    popout = sim.open_popout("项目群")
    win = popout.root.element()
    lst = sim.find(automation_id="chat_message_list", window=popout)
    stale = convo_seek._get_timeline_list(win)
    lst.vanish()
    assert convo_seek._get_timeline_list(win) is None
    assert convo_seek._timeline_cache.get(popout.handle) is not None
    assert not convo_seek._timeline_cache[popout.handle].Exists()
    replacement = popout.root.add("ListControl", name="消息")
    assert convo_seek._get_timeline_list(win) == replacement.element() != stale


def test_window_without_a_handle_is_searched_every_time(sim, chat):
    popout = sim.open_popout("项目群")
    popout.root.fail("NativeWindowHandle", times=None, error="platform")
    win = popout.root.element()
    for _ in range(2):
        mark = sim.journal.mark()
        assert convo_seek._get_timeline_list(win) is not None
        assert listed(sim, mark) == [popout.root.serial]
    assert len(convo_seek._timeline_cache) == 0


def test_window_existence_error_reaches_the_caller(sim, chat):
    popout = sim.open_popout("项目群")
    popout.root.fail("exists", error="platform")
    with pytest.raises(_platform.PlatformError):
        convo_seek.get_last_message_item(popout.root.element())
    closed = popout.root.element()
    sim.close_popout("项目群")
    assert convo_seek.get_last_message_item(closed) is None
    assert convo_seek.get_last_message_item(None) is None


def test_listeners_share_the_cache_across_threads(sim):
    chats = [sim.add_chat(f"群{i}") for i in range(4)]
    wins = []
    for c in chats:
        fill(c, 6)
        wins.append(sim.open_popout(c.title).root.element())
    errors = []

    def poll(win, expected):
        try:
            for _ in range(100):
                assert key(convo_seek.get_last_message_item(win)) == expected
        except BaseException as e:   # reported on the main thread
            errors.append(e)

    threads = [threading.Thread(target=poll, args=(w, c.transcript()[-1]["key"])) for w, c in zip(wins, chats)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert errors == [] and len(convo_seek._timeline_cache) == 4


@pytest.mark.parametrize("closer", ["user", "driver"])
def test_the_cache_keeps_no_list_of_a_window_gone(sim, closer):
    # Pop-outs read and closed again and again: the cache holds the windows that exist, and one
    # closed by the user only until the next list is stored; the driver's close drops it at once.
    from pellix.infra.uia.driver import WeChatDriver
    chats = [sim.add_chat(f"群{i}") for i in range(3)]
    for c in chats:
        fill(c, 3)
    stays = sim.open_popout(chats[0].title)
    assert convo_seek.get_last_message_item(stays.root.element()) is not None
    driver = WeChatDriver() if closer == "driver" else None
    for n in range(30):
        title = chats[1 + n % 2].title
        win = sim.open_popout(title)
        assert convo_seek.get_last_message_item(win.root.element()) is not None
        if driver:
            assert driver.close_chat_window(title)
            assert sim.wait_for(lambda: all(p.title != title for p in sim.popouts()), 1)
        else:
            sim.close_popout(title)
    kept = set(convo_seek._timeline_cache)
    assert kept == ({stays.handle} if driver else {stays.handle, win.handle})


# ---------------------------------------------------------------- list search and fallback

@pytest.mark.parametrize("nesting", [0, 1, 3])
def test_list_found_directly_or_by_the_walk(sim, chat, nesting):
    sim.knobs.list_nesting = nesting
    fill(chat, 3)
    popout = sim.open_popout("项目群")
    mark = sim.journal.mark()
    lst = convo_seek._get_timeline_list(popout.root.element())
    assert lst == sim.find(automation_id="chat_message_list", window=popout).element()
    direct_only = listed(sim, mark) == [popout.root.serial]
    assert direct_only is (nesting == 0)


def test_first_direct_list_wins(sim, chat):
    sim.knobs.list_decoy = True
    fill(chat, 3)
    popout = sim.open_popout("项目群")
    lst = convo_seek._get_timeline_list(popout.root.element())
    assert (lst.Name, lst.ClassName) == ("", "mmui::XListView")


def test_list_without_visual_items_falls_back_to_the_whole_window(sim, chat):
    sim.knobs.list_tiny_items = True
    for i in range(3):
        chat.deliver_text("李四", str(i))
    popout = sim.open_popout("项目群")
    last = convo_seek.get_last_message_item(popout.root.element())
    assert last.ClassName == "mmui::ChatInputArea"      # outside the list: the last visual node met


def test_fallback_that_fails_gives_none(sim, chat):
    sim.knobs.list_tiny_items = True
    chat.deliver_text("李四", "x")
    popout = sim.open_popout("项目群")
    sim.find(class_name="mmui::ChatInputArea", window=popout).fail("ControlTypeName", error="platform")
    assert convo_seek.get_last_message_item(popout.root.element()) is None


def test_visual_test_error_in_the_list_falls_back(sim, chat):
    items = fill(chat, 3)
    popout = sim.open_popout("项目群")
    items[0].fail("ControlTypeName", error="platform")
    last = convo_seek.get_last_message_item(popout.root.element())
    assert key(last) == items[-1].key   # from the fallback walk, which meets the items again


# ---------------------------------------------------------------- small element tests

@pytest.fixture
def desk(sim):
    sim.reset(scene="none")
    return sim.add_window(title="T", rect=(0, 0, 400, 400)).root


@pytest.mark.parametrize("control_type, size, expected", [
    ("ListItemControl", (10, 10), True),
    ("PaneControl", (10, 10), True),
    ("ListItemControl", (9, 40), False),
    ("ListItemControl", (40, 9), False),
    ("ButtonControl", (100, 100), False),
    ("ListControl", (100, 100), False),
])
def test_visual_message_node(sim, desk, control_type, size, expected):
    node = desk.add(control_type, rect=(5, 5, 5 + size[0], 5 + size[1]))
    assert convo_seek._is_visual_message_node(node.element()) is expected


def test_visual_node_read_failures(sim, desk):
    node = desk.add("ListItemControl", rect=(0, 0, 50, 50))
    node.fail("BoundingRectangle", error="platform")
    assert convo_seek._is_visual_message_node(node.element()) is False
    node.fail("ControlTypeName", error="platform")
    with pytest.raises(_platform.PlatformError):
        convo_seek._is_visual_message_node(node.element())


def test_prev_item_parent_route(sim, desk):
    a, b, c = (desk.add("ListItemControl", name=n, rect=(0, 0, 50, 50)) for n in "abc")
    b.fail("exists", error="gone")                       # the sibling fails its test
    mark = sim.journal.mark()
    assert convo_seek.get_prev_message_item(c.element()).Name == "b"
    assert "parent" in [op for op, _ in ops(sim, mark)]
    assert convo_seek.get_prev_message_item(a.element()) is None
    fault = sim.fault("same_element", times=None, result=False)
    sim.fault("previous_sibling", times=None)
    assert convo_seek.get_prev_message_item(c.element()) is None   # not among its parent's children
    fault.clear()
    assert convo_seek.get_prev_message_item(sim.desktop_root().element()) is None
    assert convo_seek.get_prev_message_item(None) is None


def test_children_never_fail(sim, desk):
    desk.add("TextControl")
    assert len(convo_seek._children(desk.element())) == 1
    desk.fail_children()
    assert convo_seek._children(desk.element()) == []
    assert convo_seek._children(None) == []


def test_iter_bfs_is_deskkits_walk_with_a_budget_of_20000(sim, desk):
    for i in range(20001):
        desk.add("TextControl")
    assert sum(1 for _ in convo_seek._iter_bfs(desk.element())) == 20000
    mark = sim.journal.mark()
    it = convo_seek._iter_bfs(desk.element(), max_nodes=1)
    next(it)
    assert listed(sim, mark) == []
    assert list(it) == [] and listed(sim, mark) == [desk.serial]


@pytest.mark.parametrize("rid, expected", [([42, 265, 3], "2A.109.3"), ([1, -1], "1.-1"), (None, None)])
def test_runtime_id_str(sim, desk, rid, expected):
    node = desk.add("TextControl")
    if rid is None:
        node.runtime_id_unreadable = True
        node.set_runtime_id_property([])
    else:
        node.set_runtime_id(rid)
    assert convo_seek._runtime_id_str(node.element()) == expected


@pytest.mark.parametrize("ctype, cls, name, aid, title, autoid, expected", [
    ("WindowControl", "mmui::ChatSingleWindow", " 项目群 ", "", "项目群", None, True),
    ("WindowControl", "mmui::ChatSingleWindow", "项目群", "", "  项目群\t", "", True),
    ("WindowControl", "mmui::ChatSingleWindow", "项目群(5)", "", "项目群", None, False),
    ("WindowControl", "mmui::ChatSingleWindow", "anything", "", None, None, True),
    ("WindowControl", "mmui::ChatSingleWindow", "anything", "", "", "", True),
    ("WindowControl", "mmui::ChatSingleWindow", "other", "w1", "项目群", "w1", True),
    ("WindowControl", "mmui::ChatSingleWindow", "项目群", "w2", "项目群", "w1", False),
    ("WindowControl", "mmui::ChatSingleWindow", "项目群", "", "项目群", 7, False),
    ("WindowControl", "mmui::ChatSingleWindow ", "项目群", "", "项目群", None, False),
    ("PaneControl", "mmui::ChatSingleWindow", "项目群", "", "项目群", None, False),
])
def test_match_chat_window(sim, ctype, cls, name, aid, title, autoid, expected):
    sim.reset(scene="none")
    w = sim.add_window(title=name, element_class=cls, control_type=ctype, name=name)
    w.root.automation_id = aid
    assert convo_seek._match_chat_window(w.root.element(), title=title, autoid=autoid) is expected


def test_match_chat_window_failures_are_false(sim):
    assert convo_seek.TARGET_CLASS_CHAT == "mmui::ChatSingleWindow"
    chat = sim.add_chat("项目群")
    root = sim.open_popout("项目群").root
    assert convo_seek._match_chat_window(root.element(), title="项目群", autoid=None) is True
    root.fail("Name", error="gone")
    assert convo_seek._match_chat_window(root.element(), title="项目群", autoid=None) is False
    assert convo_seek._match_chat_window(None, title=None, autoid=None) is False
    with pytest.raises(TypeError):
        convo_seek._match_chat_window(root.element(), "项目群", None)
