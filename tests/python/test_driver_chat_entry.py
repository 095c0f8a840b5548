"""Entering a chat through the main window's search box: the pop-over and candidate list lookups,
the poke, the exact-name check, the dismissal of a leftover pop-over, the keystroke guards and the
search-list diagnosis."""

import logging
import threading
import time

import pytest

from keystrokes import chord_text, chords
from pellix.infra.uia import copytray, driver, typepost

LOGGER = "pellix.infra.uia.driver"


@pytest.fixture
def lines(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return lambda: [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


@pytest.fixture
def make(sim, caplog):
    def build(*titles, groups=(), **knobs):
        sim.reset(**knobs)
        sim.clock.use_virtual()
        build.chats = {t: sim.add_chat(t) for t in titles or ("Ann",)}
        build.chats.update({t: sim.add_chat(t, kind="group") for t in groups})
        d = driver.WeChatDriver()
        caplog.clear()
        return d

    return build


def search_box(sim):
    return sim.find(class_name="mmui::XValidatorTextEdit")


def type_search(sim, text):
    """The user's way into the search box: focus, paste, and the pop-over's delay."""
    typepost.focus_control(search_box(sim).element())
    typepost.set_clipboard_text(text)
    typepost.send_ctrl_v()
    sim.clock.advance(0.1)


def send(d, chat="Ann", text="hi", **kw):
    return d.send_text_to_chat(chat_name=chat, text=text, wait_child_sec=1.6, **kw)


def starting(lines, prefix):
    return [m for _, m in lines() if m.startswith(prefix)]


def operate(d, operation, tmp_path):
    """A text send, a file send or a pop-out's opening into Ann: its result."""
    if operation == "text":
        return send(d)
    if operation == "file":
        doc = tmp_path / "a.txt"
        doc.write_bytes(b"x")
        return d.send_file_to_chat("Ann", str(doc))
    return d.ensure_chat_window_open_fast("Ann")


# ---------------------------------------------------------------- pop-over and candidate list

def shape(d, deep):
    """The search triple by what each element is: class name, "popover" for the pop-over standing
    in for the view, the list by its AutomationId."""
    pop, view, lst = d._get_search_list(deep=deep)
    return (pop and pop.ClassName.strip(),
            view and ("popover" if view == pop else view.ClassName),
            lst and (lst.AutomationId or lst.ClassName))


P, V, L = "mmui::SearchContentPopover", "mmui::SearchContentView", "search_list"


@pytest.mark.parametrize("knobs, fast, deep", [
    ({}, (P, V, L), (P, V, L)),
    ({"popover_depth": 5}, (P, V, L), (P, V, L)),                       # six levels down: still found
    ({"popover_depth": 6}, (None,) * 3, (None,) * 3),                   # seven: beyond both
    ({"popover_variant": "top_level"}, (None,) * 3, (P, V, L)),
    ({"popover_variant": "top_level_pid0"}, (None,) * 3, (P, V, L)),
    ({"popover_variant": "top_level_foreign_pid"}, (None,) * 3, (None,) * 3),
    ({"popover_variant": "top_level", "popover_class_blanks": True}, (None,) * 3, (P, V, L)),
    ({"popover_class_blanks": True}, (None,) * 3, (None,) * 3),         # inside the window: exact
    ({"popover_variant": "no_content_view"}, (P, None, None), (P, "popover", L)),
    ({"popover_variant": "cells_under_popover"}, (P, None, None), (P, "popover", P)),
    ({"popover_variant": "deep"}, (P, V, None), (P, V, L)),
    ({"popover_variant": "no_matching_list"}, (P, V, None), (P, V, "other_list")),
])
def test_search_triple(sim, make, knobs, fast, deep):
    d = make(**knobs)
    type_search(sim, "Ann")
    assert shape(d, False) == fast
    assert shape(d, True) == deep


def test_poke_below_the_search_box_and_the_wait_floor(sim, make, lines):
    d = make()
    mark = sim.journal.mark()
    assert d._poke_search_list_area(search_box(sim).element()) is True      # box (170, 220, 390, 252)
    assert [r.args[0] for r in sim.journal(op="element_from_point", since=mark)] == [
        (280, 292), (280, 342), (280, 402), (280, 472)]
    assert lines() == [("DEBUG", "_poke_search_list_area: 查询了候选区域 4 个点（x=280, y=252+(40, 90, 150, 220)）")]
    t0 = sim.clock.now()
    assert d._wait_search_list_ready(timeout_sec=0) is False                 # no pop-over: 0.2 s at least
    assert 0.2 <= sim.clock.now() - t0 < 0.25


def test_lazy_candidates_appear_after_the_poke(sim, make, lines):
    d = make(lazy_candidates=True)
    mark = sim.journal.mark()
    assert send(d) is True
    assert [r.args[0] for r in sim.journal(op="element_from_point", since=mark)][:4] == [
        (280, 292), (280, 342), (280, 402), (280, 472)]
    assert starting(lines, "[_enter_chat_via_search] 戳了一下候选区域后，候选列表出现了") != []
    assert starting(lines, "候选诊断") == []


# The entry reads its candidates from the list its wait saw showing them; a list the client built
# anew meanwhile (its pop-over rebuilt, as when the main window is resized) is read as it stands now.
@pytest.mark.parametrize("strict", [False, True], ids=["loose", "strict"])
def test_a_candidate_list_built_anew_is_read_as_it_stands(sim, make, lines, strict):
    d = make("Ann", "Ann (2)")
    looks = []

    def rebuild_at_the_second_look(args):
        node = args[0]
        if node["class_name"] == "mmui::XTableView" and node["name"] == "":   # the search's list
            looks.append(node["serial"])
            if len(looks) == 2:
                left, top, right, bottom = sim.main().rect
                sim.client.set_main_rect((left, top, right + 10, bottom))
        return False
    sim.fault("children", times=None, when=rebuild_at_the_second_look)
    assert d._enter_chat_via_search("Ann (2)", strict, search_wait_sec=0.9) is True
    assert d.last_entered_chat == "Ann (2)" and sim.current_chat() == "Ann (2)"
    assert looks[1] != looks[-1]                                          # read from the list built anew
    assert starting(lines, "[_enter_chat_via_search] 失败原因=") == []


def test_top_level_popover_is_seen_by_the_deep_lookups_only(sim, make, lines):
    d = make(popover_variant="top_level")
    assert send(d) is True and d.last_send_fail_stage is None
    [timing] = starting(lines, "[发送耗时]")
    assert " / 等候选列表 " in timing                    # ready after the deadline, through the deep lookup
    assert starting(lines, "[_enter_chat_via_search] 候选列表在 UIA 里查不到") == []


# How long Enter takes to count as opening the chat: no settle pause when the fast lookup saw the
# pop-over before Enter (its first miss ends the wait); ENTER_SETTLE_SEC, read from the module,
# when only the deep lookup sees it, and then a fast miss alone is no proof (a lost Enter).
@pytest.mark.parametrize("knobs, settle, enters, low, high", [
    ({}, 0.7, 1, 0.0, 0.1),
    ({"popover_variant": "top_level"}, None, 1, 0.29, 0.4),
    ({"popover_variant": "top_level"}, 0.7, 1, 0.69, 0.8),
    ({"popover_variant": "top_level", "ignore_search_enters": 1}, None, 2, 1.5, 1.6),   # 0.3 + 0.9 + 0.3
])
def test_enter_settles_only_for_a_popover_the_fast_lookup_misses(sim, make, monkeypatch, knobs, settle, enters,
                                                                 low, high):
    d = make(**knobs)
    if settle is not None:
        monkeypatch.setattr(driver, "ENTER_SETTLE_SEC", settle)
    mark = sim.journal.mark()
    d._t_begin()
    assert d._enter_chat_via_search("Ann", False, search_wait_sec=0.9) is True
    marks = dict(d._t_marks)
    assert low <= marks["回车进会话"] - marks["读候选"] < high
    assert chords(sim, mark).count("{Enter}") == enters


# ---------------------------------------------------------------- exact-name check

@pytest.mark.parametrize("titles, groups, knobs, wanted", [
    (("Ann", "Ann (2)", "Joanna"), ("Ann fans",), {}, ["Ann", "Ann (2)", "Joanna", "Ann fans"]),
    (("Ann", "Ann (2)", "Joanna"), ("Ann fans",), {"popover_variant": "second_contacts"},
     ["Ann", "Ann fans", "Ann (2)", "Joanna"]),
    (("Ann",), (), {"popover_variant": "cell_text_child"}, ["Ann"]),
    (("Ann",), (), {"popover_variant": "service_first"}, ["Ann"]),          # a service row before any header
    (("Ann",), (), {"popover_variant": "bare_row"}, ["Ann"]),               # a row without any name
    (("Ann",), (), {"popover_variant": "more_text_suffix"}, ["Ann", "更多联系人 查看全部"]),
    (("Ann", "Ann 2", "Ann 3", "Ann 4"), ("Ann fans",), {}, ["Ann", "Ann 2", "Ann 3", "Ann fans"]),  # show-all row
])
def test_candidates_are_the_contact_and_group_sections(sim, make, titles, groups, knobs, wanted):
    d = make(*titles, groups=groups, **knobs)
    type_search(sim, "Ann")
    assert d._collect_candidates_names() == wanted


@pytest.mark.parametrize("name, case_insensitive, entered, error", [
    ("Ann", True, True, None),
    ("ann", True, True, None),
    ("ann", False, False, "候选里没有完全同名的会话（strict=True），要找 'ann'，实际候选=['Ann', 'Ann (2)', 'Joanna', 'Ann fans']"),
    ("Ann fans", True, True, None),
    ("Li", True, False, "候选里没有完全同名的会话（strict=True），要找 'Li'，实际候选=['Li A', 'Li B', 'Li C']"),
])
def test_strict_entry_needs_an_exact_candidate(sim, make, lines, name, case_insensitive, entered, error):
    d = make("Ann", "Ann (2)", "Joanna", "Li A", "Li B", "Li C", "Li", groups=("Ann fans",))
    mark = sim.journal.mark()
    assert d._enter_chat_via_search(name, True, case_insensitive, search_wait_sec=0.9) is entered
    assert ("{Enter}" in chords(sim, mark)) is entered                   # no Enter without a match
    assert starting(lines, "[_enter_chat_via_search] 失败原因=") == ([] if entered else [
        "[_enter_chat_via_search] 失败原因=" + error])


# The chat an entry opened, whose unread badge it cleared: the search's result, once the main window
# shows it; the chat whose row a pop-out's opening double-clicked, whether or not its pop-out came;
# none for an entry that opened nothing.
@pytest.mark.parametrize("knobs, entry, entered", [
    ({}, lambda d: send(d, "an"), "Ann"),
    ({}, lambda d: send(d, "nobody"), None),
    ({}, lambda d: d.ensure_chat_window_open_fast("Joanna"), "Joanna"),
    ({"popout_delay": 0.3}, lambda d: d.ensure_chat_window_open_fast("Joanna") is False, "Joanna"),
    ({}, lambda d: d.ensure_chat_window_open_fast("Joanna") and d.ensure_chat_window_open_fast("Joanna"), None),
])
def test_the_driver_names_the_chat_its_last_entry_opened(sim, make, knobs, entry, entered):
    d = make("Ann", "Joanna", "Bob", **knobs)
    assert d.last_entered_chat is None
    assert send(d, "Bob") is True and d.last_entered_chat == "Bob"
    entry(d)
    assert d.last_entered_chat == entered


@pytest.mark.parametrize("knobs, name, error", [
    ({"popover_variant": "empty_list"}, "Ann", "候选列表不可见，strict=True 时无法确认精确匹配，不敢盲目回车，会话='Ann'"),
    ({"popover_variant": "service_first"}, "Zed", "搜索候选列表是空的，会话='Zed'"),   # rows, but none a candidate
])
def test_strict_entry_without_candidates_presses_nothing(sim, make, lines, knobs, name, error):
    d = make(**knobs)
    mark = sim.journal.mark()
    assert d._enter_chat_via_search(name, True, search_wait_sec=0.9) is False
    assert chords(sim, mark) == ["^a{Back}", "^v"]
    assert starting(lines, "[_enter_chat_via_search] 失败原因=") == ["[_enter_chat_via_search] 失败原因=" + error]


# ---------------------------------------------------------------- the chat entered

def cover_the_candidates(topmost):
    """The foreign editor comes to the front over the pop-over as the driver reads a cell's place;
    `topmost`: it stays over the client's windows even when they are brought to the front."""
    def arrange(sim):
        def predicate(args):
            if args[0]["class_name"] == "mmui::SearchContentCellView":
                sim.foreign.activate()
                sim.foreign.window.topmost = topmost
            return False
        sim.fault("bounding_rectangle", times=None, when=predicate)
    return arrange


# A result below the first is selected by a left click posted where its row stands, to the window
# that holds the pop-over, and only while that window is the one at the point (brought to the front
# once when another covers it) and the element under the point is the row (or its text). With
# another window over it still, nothing is clicked, and nothing entered.
@pytest.mark.parametrize("knobs, arrange, entered", [
    ({}, None, True),
    ({"popover_variant": "cell_text_child"}, None, True),
    ({"popover_variant": "top_level"}, None, True),
    ({}, cover_the_candidates(topmost=False), True),
    ({}, cover_the_candidates(topmost=True), False),
], ids=["cell", "text-child", "top-level", "covered until brought forward", "covered"])
def test_a_result_below_the_first_is_clicked_only_where_it_stands(sim, make, lines, knobs, arrange, entered):
    d = make("Ann (2)", "Ann", **knobs)
    if arrange:
        arrange(sim)
    mark = sim.journal.mark()
    assert d.send_text_to_chat(chat_name="Ann", text="hi", wait_child_sec=1.6) is entered
    sim.clock.advance(0.1)
    clicks = [r.args[:2] for r in sim.journal(op="post_message", since=mark) if r.args[1] in (0x0201, 0x0202)]
    assert [m for _, m in clicks] == ([0x0201, 0x0202] if entered else [])
    if entered:   # the main window, or the pop-over's own (gone with the pop-over)
        assert len({h for h, _ in clicks}) == 1
        assert (clicks[0][0] == sim.main().handle) is (knobs.get("popover_variant") != "top_level")
    assert [e["title"] for e in sim.events("candidate_clicked")] == (["Ann"] if entered else [])
    assert {t: len(c.sent()) for t, c in make.chats.items()} == {"Ann (2)": 0, "Ann": int(entered)}
    assert sim.keys(sim.foreign.window) == ""
    if not entered:
        assert d.last_send_fail_stage == "enter_chat"
        assert starting(lines, "[_enter_chat_via_search] 要点的候选项被别的窗口") == [
            "[_enter_chat_via_search] 要点的候选项被别的窗口（0x%X）盖住，置前台后仍然如此，没有点" % sim.foreign.window.handle]
        assert starting(lines, "[_enter_chat_via_search] 失败原因=") == [
            "[_enter_chat_via_search] 失败原因=要进的 'Ann' 不是第一个候选，点选时它的候选项不在原处，没点，会话='Ann'"]


# A name and its neighbour, the name followed by a member count: a chat of its own, which the
# search lists beside it (one-to-one chats, or two groups).
MEMBER_COUNT_NEIGHBOURS = [("Ann", "Ann (2)", "single"), ("Bo", "Bo (3)", "single"), ("工作群", "工作群（5）", "group")]


def neighbours(sim, asked, other, kind, neighbour_first):
    """Both chats, listed by the search in the order given, the neighbour open in the main window."""
    titles = (other, asked) if neighbour_first else (asked, other)
    chats = {t: sim.add_chat(t, kind=kind, members=["张三", "李四"] if kind == "group" else []) for t in titles}
    d = driver.WeChatDriver()
    sim.client.open_chat(other)
    return d, chats


def send_either(d, what, name, strict, tmp_path):
    if what == "text":
        return d.send_text_to_chat(chat_name=name, text="hello there", strict=strict, wait_child_sec=1.6)
    doc = tmp_path / "a.txt"
    doc.write_bytes(b"x")
    return d.send_file_to_chat(chat_name=name, file_path=str(doc), strict=strict, wait_child_sec=1.6)


def landed_only_in(sim, chats, asked, sent):
    """What the send put anywhere: into the asked chat when it said True, else nothing anywhere."""
    sim.clock.advance(0.5)
    assert {t: len(c.sent()) for t, c in chats.items()} == {t: int(sent and t == asked) for t in chats}
    if not sent:
        assert not any("hello there" in sim.keys(w) for w in (sim.main(), sim.foreign.window, *sim.popouts()))
        assert sim.find(class_name="mmui::ChatInputField").value == ""


# One Enter lost, and the search box collapses while the entry waits (its pop-over goes with it):
# the main window still shows the neighbour, whose title is the name with a count. Nothing may go
# there, whichever of the two the search lists first.
@pytest.mark.parametrize("asked, other, kind", MEMBER_COUNT_NEIGHBOURS)
@pytest.mark.parametrize("neighbour_first", [False, True], ids=["asked-first", "neighbour-first"])
@pytest.mark.parametrize("strict", [False, True], ids=["loose", "strict"])
@pytest.mark.parametrize("what", ["text", "file"])
def test_a_lost_enter_and_a_collapse_never_enter_the_member_count_neighbour(sim, tmp_path, asked, other, kind,
                                                                           neighbour_first, strict, what):
    sim.clock.use_virtual()
    d, chats = neighbours(sim, asked, other, kind, neighbour_first)
    sim.knobs.ignore_search_enters = 1
    sim.knobs.collapse_after = 0.4          # after the first Enter, while the entry waits for the pop-over to go
    sent = send_either(d, what, asked, strict, tmp_path)
    landed_only_in(sim, chats, asked, sent)
    assert sim.events("search_collapsed")


# One read of the neighbour's Name comes back absent: the list holds a row that cannot be told, and
# what comes after it cannot be placed (it may have been a header). A strict entry enters nothing;
# a loose one only the result of the name asked, read before that row.
@pytest.mark.parametrize("asked, other, kind", MEMBER_COUNT_NEIGHBOURS)
@pytest.mark.parametrize("neighbour_first", [False, True], ids=["asked-first", "neighbour-first"])
@pytest.mark.parametrize("strict", [False, True], ids=["loose", "strict"])
@pytest.mark.parametrize("what", ["text", "file"])
def test_a_candidate_whose_name_cannot_be_read_leaves_the_chat_unentered(sim, lines, tmp_path, asked, other, kind,
                                                                         neighbour_first, strict, what):
    sim.clock.use_virtual()
    d, chats = neighbours(sim, asked, other, kind, neighbour_first)
    unreadable = sim.fault("name", when=lambda args: args[0]["class_name"] == "mmui::SearchContentCellView"
                           and args[0]["name"] == other)
    mark = sim.journal.mark()
    entered = not strict and not neighbour_first
    assert send_either(d, what, asked, strict, tmp_path) is entered
    landed_only_in(sim, chats, asked, entered)
    assert unreadable.hits == 1
    if not entered:
        assert "{Enter}" not in chords(sim, mark)
        read = [] if neighbour_first else [asked]
        assert starting(lines, "[_enter_chat_via_search] 失败原因=") == [
            f"[_enter_chat_via_search] 失败原因=候选列表里有读不出名字的行，认不准回车会进哪个会话，不回车，会话={asked!r}，"
            f"读到的候选={read!r}"]


# Both at once: the neighbour's Name cannot be read, one Enter is lost and the search box collapses
# while the entry waits, the neighbour still open. The list that was read lacks the neighbour (it
# was incomplete), so nothing tells its title from the name with a member count: only the exact
# title confirms an entry then, and nothing may go into the neighbour, a one-to-one chat or a group.
@pytest.mark.parametrize("asked, other, kind", [("Ann", "Ann (2)", "single"), ("工作群", "工作群（5）", "group")])
@pytest.mark.parametrize("what", ["text", "file"])
def test_an_incomplete_list_confirms_the_chat_by_its_exact_title_alone(sim, lines, tmp_path, asked, other, kind, what):
    sim.clock.use_virtual()
    d, chats = neighbours(sim, asked, other, kind, neighbour_first=False)
    unreadable = sim.fault("name", when=lambda args: args[0]["class_name"] == "mmui::SearchContentCellView"
                           and args[0]["name"] == other)
    sim.knobs.ignore_search_enters = 1
    sim.knobs.collapse_after = 0.4
    assert send_either(d, what, asked, False, tmp_path) is False
    landed_only_in(sim, chats, asked, False)
    assert unreadable.hits == 1 and sim.events("search_collapsed") and sim.current_chat() == other
    assert starting(lines, "[_enter_chat_via_search] 失败原因=") == [
        f"[_enter_chat_via_search] 失败原因=回车后主窗显示的会话是 {other!r} 而不是 {asked!r}，不输入任何内容"]


# A group's header may show its member count after its name. That count confirms the group only
# when it is the member count the client shows for the chat entered: a group whose own name ends in
# a number in brackets is not the group before it with that many members.
@pytest.mark.parametrize("open_first, header_counts, entered", [
    ("工作群", True, True),          # "工作群 (3)", three members shown: the group itself
    ("工作群（5）", True, False),     # "工作群（5） (3)": another group
    ("工作群（5）", False, False),    # "工作群（5）", no count shown: another group
])
def test_a_member_count_confirms_a_group_only_as_the_client_counts_its_members(sim, lines, open_first, header_counts,
                                                                               entered):
    sim.reset(header_member_count=header_counts)
    sim.clock.use_virtual()
    # more groups than the search lists in its section: the neighbour is behind "查看全部"
    chats = {"工作群": sim.add_chat("工作群", kind="group", members=["张三", "李四"])}
    for n in range(3):
        sim.add_chat(f"工作群{n}号", kind="group", members=["张三"])
    chats["工作群（5）"] = sim.add_chat("工作群（5）", kind="group", members=["张三", "李四"])
    d = driver.WeChatDriver()
    sim.client.open_chat(open_first)
    sim.knobs.ignore_search_enters = 1
    sim.knobs.collapse_after = 0.4
    assert send(d, "工作群") is entered
    sim.clock.advance(0.5)
    assert {t: len(c.sent()) for t, c in chats.items()} == {"工作群": int(entered), "工作群（5）": 0}
    if not entered:
        assert len(starting(lines, "[_enter_chat_via_search] 失败原因=回车后主窗显示的会话是 ")) == 1


# ---------------------------------------------------------------- leftover pop-over and foreground

def test_leftover_popover_is_closed_by_one_escape_and_the_main_window_stays(sim, make):
    d = make("Ann", "Joanna")
    assert d._enter_chat_via_search("Jo", True) is False                 # no exact match: left open
    assert shape(d, False)[0] == P
    mark = sim.journal.mark()
    assert send(d) is True
    assert chords(sim, mark)[0] == "{Esc}" and chords(sim, mark).count("{Esc}") == 1
    assert [e["effect"] for e in sim.events("escape_delivered")] == ["popover_closed"]
    assert sim.main().alive and sim.events("main_hidden") == []


# One Escape per look, only while the pop-over is seen open; at least one look.
@pytest.mark.parametrize("tries, leftover, escape_lost, escapes", [
    (2, False, False, 0),
    (0, True, False, 1),
    (2, True, False, 1),    # closed by the first Escape: the second look finds none
    (3, True, True, 3),     # it stays open: an Escape and 0.06 s for each look
])
def test_leftover_popover_dismissal(sim, make, tries, leftover, escape_lost, escapes):
    d = make("Ann", "Joanna")
    if leftover:
        d._enter_chat_via_search("Jo", True)
    if escape_lost:
        sim.fault("send_input", times=None, result=0, when=lambda args: chord_text(args[0]) == "{Esc}")
    mark = sim.journal.mark()
    t0 = sim.clock.now()
    assert d._dismiss_search_popover(tries) is None
    assert chords(sim, mark) == ["{Esc}"] * escapes
    assert sim.clock.now() - t0 == pytest.approx(0.06 * escapes)
    assert shape(d, False)[0] == (P if escape_lost else None)


# The user moved the keyboard from the search box into the chat input (by the keyboard: the pop-over
# stays): an Escape there would hide the whole main window to the tray. None is sent; the pop-over
# is left to the next entry's paste, which replaces it.
def test_no_escape_reaches_another_control_over_a_leftover_popover(sim, make):
    d = make("Ann", "Joanna")
    sim.client.open_chat("Joanna")
    assert d._enter_chat_via_search("Jo", True) is False                 # no exact match: left open
    sim.set_focus(sim.find(class_name="mmui::ChatInputField", window=sim.main()))
    mark = sim.journal.mark()
    d._dismiss_search_popover(2)
    assert chords(sim, mark) == [] and shape(d, False)[0] == P
    assert sim.main().alive and sim.events("main_hidden") == []
    assert send(d) is True and [s["text"] for s in make.chats["Ann"].sent()] == ["hi"]


def steal_foreground(sim, op, when=lambda args: True):
    """The foreign editor takes the foreground at the first matching call and keeps it."""
    def predicate(args):
        if not steal_foreground.done and when(args):
            steal_foreground.done = True
            sim.foreign.activate()
            sim.knobs.foreground_policy = "locked"
        return False
    steal_foreground.done = False
    sim.fault(op, times=None, when=predicate)


def into_chat_input(args):
    return args[0]["class_name"] == "mmui::ChatInputField"


def foreign_from_the_start(sim, d):
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"


def foreign_over_a_leftover_popover(sim, d):
    d._enter_chat_via_search("Jo", True)
    foreign_from_the_start(sim, d)


def popout_with_a_draft(sim, d):
    """A pop-out of the client in front, holding the user's unsent draft, and staying there."""
    w = sim.open_popout("Joanna")
    sim.find(class_name="mmui::ChatInputField", window=w).value = "draft"
    sim.knobs.foreground_policy = "locked"
    return w


# A window in front that will not yield: no keystroke of any send reaches it.
@pytest.mark.parametrize("knobs, arrange, operation, stage, error", [
    ({}, foreign_from_the_start, "text", "enter_chat", "[_enter_chat_via_search] 失败原因=微信主窗不在前台"),
    ({}, foreign_over_a_leftover_popover, "text", "enter_chat", "[_enter_chat_via_search] 失败原因=微信主窗不在前台"),
    ({}, lambda sim, d: steal_foreground(sim, "set_focus", into_chat_input), "text", "write_input",
     "[send_text_to_chat] 失败原因=微信主窗不在前台"),
    ({"chat_input_absent": True}, lambda sim, d: steal_foreground(sim, "element_from_point"), "text", None,
     "[send_text_to_chat] 失败原因=微信主窗不在前台"),
    ({}, foreign_from_the_start, "file", None, "[_enter_chat_via_search] 失败原因=微信主窗不在前台"),
    ({}, lambda sim, d: steal_foreground(sim, "set_focus", into_chat_input), "file", None,
     "[send_file_to_chat] 失败原因=微信主窗不在前台"),
    ({}, popout_with_a_draft, "text", "enter_chat", "[_enter_chat_via_search] 失败原因=微信主窗不在前台"),
], ids=["text", "text-over-popover", "text-write", "blind", "file", "file-paste", "popout-draft"])
def test_no_keystroke_reaches_a_window_in_front(sim, make, lines, tmp_path, knobs, arrange, operation, stage, error):
    d = make("Ann", "Joanna", **knobs)
    popout = arrange(sim, d)
    in_front = []
    sim.fault("send_input", times=None, when=lambda args: in_front.append(sim.foreground()) or False)
    doc = tmp_path / "a.txt"
    doc.write_bytes(b"x")
    if operation == "text":
        assert send(d) is False
        assert d.last_send_fail_stage == stage
    else:
        assert d.send_file_to_chat("Ann", str(doc)) is False
    assert sim.keys(sim.foreign.window) == ""
    assert set(in_front) <= {sim.main().handle}
    if popout is not None:
        assert popout.keys() == "" and sim.find(class_name="mmui::ChatInputField", window=popout).value == "draft"
    assert len(starting(lines, error)) == 1
    assert sim.main().alive


def test_foreground_guard_before_enter(sim, make, lines):
    d = make()
    sim.foreign.activate()
    d._ensure_foreground_for_keys("搜索回车")
    assert sim.foreground() == sim.main().handle
    assert lines() == [("DEBUG", f"[搜索回车] 前台不是微信（fg=0x{sim.foreign.window.handle:X}），先置前台再发按键")]
    d._ensure_foreground_for_keys("搜索回车")                              # in front: nothing more
    assert len(lines()) == 1


def steal_foreground_after(sim, chord, nth, keep=True):
    """The foreign editor takes the foreground at the first pause after the nth such chord: the
    user switched windows while the driver waited. It keeps it, or yields to a forced switch."""
    def predicate(args):
        if not steal_foreground_after.done and chords(sim).count(chord) >= nth:
            steal_foreground_after.done = True
            sim.foreign.activate()
            if keep:
                sim.knobs.foreground_policy = "locked"
        return False
    steal_foreground_after.done = False
    sim.fault("sleep", times=None, when=predicate)


# Another window came to the front between the paste and Enter, and will not yield: the Enter
# stays home (a terminal or an editor must not get it), and nothing counts as sent.
@pytest.mark.parametrize("knobs, chord, nth, operation, stage, error", [
    ({}, "^v", 1, "text", "enter_chat", "[_enter_chat_via_search] 失败原因=微信主窗不在前台"),
    ({}, "^v", 2, "text", "write_input", "[send_text_to_chat] 失败原因=微信主窗不在前台"),
    ({"keep_text_enters": 1}, "{Enter}", 2, "text", "after_enter", "[send_text_to_chat] 失败原因=微信主窗不在前台"),
    ({"chat_input_absent": True}, "^v", 2, "text", None, "[send_text_to_chat] 失败原因=微信主窗不在前台"),
    ({}, "^v", 2, "file", None, "[send_file_to_chat] 失败原因=微信主窗不在前台"),
    ({}, "^v", 1, "open", None, "[ensure_chat_window_open_fast] 微信主窗不在前台"),
], ids=["entry", "text", "text-again", "blind", "file", "open"])
def test_no_enter_reaches_a_window_that_came_to_the_front(sim, make, lines, tmp_path, knobs, chord, nth, operation,
                                                          stage, error):
    d = make(**knobs)
    steal_foreground_after(sim, chord, nth)
    in_front = []
    sim.fault("send_input", times=None, when=lambda args: in_front.append(sim.foreground()) or False)
    assert operate(d, operation, tmp_path) is False
    assert operation != "text" or d.last_send_fail_stage == stage
    assert steal_foreground_after.done
    assert sim.keys(sim.foreign.window) == "" and set(in_front) == {sim.main().handle}
    [line] = starting(lines, error)
    assert "回车" in line
    sim.clock.advance(0.1)
    assert sim.events("message_sent") == [] and sim.popouts() == []


# Another program came to the front between two keystroke blocks (after the clear, before the
# paste), and will not yield: the paste stays home, and nothing counts as sent.
@pytest.mark.parametrize("nth, operation, stage, error", [
    (1, "text", "enter_chat", "[_enter_chat_via_search] 失败原因=微信主窗不在前台"),
    (2, "text", "write_input", "[send_text_to_chat] 失败原因=微信主窗不在前台"),
    (1, "open", None, "[ensure_chat_window_open_fast] 微信主窗不在前台"),
], ids=["entry", "text", "open"])
def test_no_paste_reaches_a_window_that_came_to_the_front_after_the_clear(sim, make, lines, nth, operation, stage,
                                                                          error):
    d = make()
    steal_foreground_after(sim, "^a{Back}", nth)
    in_front = []
    sim.fault("send_input", times=None, when=lambda args: in_front.append(sim.foreground()) or False)
    if operation == "text":
        assert send(d) is False and d.last_send_fail_stage == stage
    else:
        assert d.ensure_chat_window_open_fast("Ann") is False
    assert steal_foreground_after.done
    assert sim.keys(sim.foreign.window) == "" and set(in_front) == {sim.main().handle}
    assert len(starting(lines, error)) == 1
    sim.clock.advance(0.1)
    assert sim.events("message_sent") == [] and sim.popouts() == []


def steal_foreground_after_focus(sim, class_name):
    """The foreign editor comes to the front in the pause after the driver focused an element of
    this class, and yields to a forced switch."""
    state = {"armed": False}

    def on_focus(args):
        state["armed"] = state["armed"] or args[0]["class_name"] == class_name
        return False

    def on_pause(args):
        if state["armed"] and not steal_foreground_after.done:
            steal_foreground_after.done = True
            sim.foreign.activate()
        return False

    steal_foreground_after.done = False
    sim.fault("set_focus", times=None, when=on_focus)
    sim.fault("sleep", times=None, when=on_pause)


# A window that came to the front before a key and yields: the driver takes the front back once
# and the operation goes through, with no key in that window.
@pytest.mark.parametrize("knobs, arrange, operation", [
    ({}, lambda sim: steal_foreground_after_focus(sim, "mmui::XValidatorTextEdit"), "text"),
    ({}, lambda sim: steal_foreground_after_focus(sim, "mmui::ChatInputField"), "text"),
    ({"chat_input_absent": True}, lambda sim: steal_foreground_after(sim, "^v", 2, keep=False), "text"),
    ({}, lambda sim: steal_foreground_after(sim, "^v", 1, keep=False), "open"),
], ids=["name", "text", "blind-enter", "open-enter"])
def test_keys_take_the_front_back_once(sim, make, knobs, arrange, operation):
    d = make(**knobs)
    arrange(sim)
    if operation == "text":
        assert send(d) is True
    else:
        assert d.ensure_chat_window_open_fast("Ann") is True
    assert steal_foreground_after.done and sim.keys(sim.foreign.window) == ""


DRAFT = "草稿：明天再说"


def draft_during_the_search(after):
    """The user clicks into the main window's chat input `after` seconds from now, while the entry
    waits for the candidate list, and types a draft there."""
    def arrange(sim):
        box = sim.find(class_name="mmui::ChatInputField", window=sim.main())
        sim.user.click(box, after=after)
        sim.user.type(DRAFT, after=after)
        return box
    return arrange


def search_while_the_text_waits(sim):
    """After the text's paste, the user clicks into the search box and looks for Bob there; the chat
    input does not take the focus back (its focus call does nothing)."""
    def predicate(args):
        if not search_while_the_text_waits.box and chords(sim).count("^v") >= 2:
            search_while_the_text_waits.box = sim.find(class_name="mmui::ChatInputField", window=sim.main())
            search_while_the_text_waits.box.knobs.focus = "ignore"
            sim.user.click(search_box(sim))
            sim.user.type("Bob")
        return False
    search_while_the_text_waits.box = None
    sim.fault("sleep", times=None, when=predicate)
    return None


# The main window in front says nothing of where in it the keys go: the user clicked into another of
# its controls meanwhile (the chat input with a draft, while the name waits for its candidates; the
# search box, while the text waits for its Enter). No key meant for one control reaches the other:
# the draft is neither sent nor touched, the user's search is left alone, and the send fails with
# its reason.
@pytest.mark.parametrize("knobs, arrange, operation, stage, error", [
    ({}, draft_during_the_search(0.1), "text", "enter_chat",
     "[_enter_chat_via_search] 失败原因=键盘焦点不在搜索框上（主窗里别的控件拿着焦点），为免回车打进别的控件，不按回车，会话='Ann'"),
    ({"lazy_candidates": True}, draft_during_the_search(0.5), "text", "enter_chat",
     "[_enter_chat_via_search] 失败原因=键盘焦点不在搜索框上（主窗里别的控件拿着焦点），为免回车打进别的控件，不按回车，会话='Ann'"),
    ({}, draft_during_the_search(0.1), "file", None,
     "[_enter_chat_via_search] 失败原因=键盘焦点不在搜索框上（主窗里别的控件拿着焦点），为免回车打进别的控件，不按回车，会话='Ann'"),
    ({}, draft_during_the_search(0.2), "open", None, "[ensure_chat_window_open_fast] 键盘焦点不在搜索框上，未按回车：'Ann'"),
    ({}, search_while_the_text_waits, "text", "write_input",
     "[send_text_to_chat] 失败原因=键盘焦点不在聊天输入框上（主窗里别的控件拿着焦点），为免回车打进别的控件，不按回车，会话='Ann'"),
], ids=["list-read", "list-unseen", "file", "open", "text-enter"])
def test_keys_meant_for_one_control_never_reach_another_the_user_clicked_into(sim, make, lines, tmp_path, knobs,
                                                                               arrange, operation, stage, error):
    d = make("Ann", "Bob", **knobs)
    sim.client.open_chat("Bob")
    draft = arrange(sim)
    mark = sim.journal.mark()
    assert operate(d, operation, tmp_path) is False
    assert operation != "text" or d.last_send_fail_stage == stage
    sim.clock.advance(0.5)
    assert sim.events("user_clicked")
    assert {t: c.sent() for t, c in make.chats.items()} == {"Ann": [], "Bob": []}
    assert sim.popouts() == [] and chords(sim, mark)[-1] == "^v"
    if draft is not None:   # the draft stays the user's, in the chat the user left it in
        assert draft.value == DRAFT and sim.current_chat() == "Bob"
    else:                   # the user's search stays the user's: nothing entered Bob
        assert sim.current_chat() == "Ann" and search_box(sim).value == "Bob"
    assert len(starting(lines, error)) == 1


# The focus is read before each block of keys: a read the client fails once is made again and the
# send goes on; one that keeps failing leaves every key unsent (nothing tells where it would go).
@pytest.mark.parametrize("times, sent", [(1, True), (None, False)], ids=["once", "always"])
def test_a_failed_focus_read_is_read_again_and_else_no_key_goes(sim, make, lines, times, sent):
    d = make("Ann", "Bob")
    failing = sim.fault("is_focused", times=times, error="platform")
    mark = sim.journal.mark()
    assert send(d) is sent
    sim.clock.advance(0.5)
    assert [s["text"] for s in make.chats["Ann"].sent()] == (["hi"] if sent else [])
    assert chords(sim, mark) == (["^a{Back}", "^v", "{Enter}", "^a{Back}", "^v", "{Enter}"] if sent else [])
    assert failing.hits == (1 if sent else 2)
    if not sent:
        assert d.last_send_fail_stage == "enter_chat"
        assert len(starting(lines, "[_enter_chat_via_search] 失败原因=键盘焦点不在搜索框上")) == 1


def save_meanwhile(sim):
    """A listener's save holds the clipboard lock for a moment (real time); before it lets go, the
    user has brought the foreign editor to the front, where it stays."""
    held = threading.Event()

    def saving():
        with copytray.MEDIA_CLIPBOARD_LOCK:
            held.set()
            time.sleep(0.2)   # the driver waits for the lock by now
            sim.foreign.activate()
            sim.knobs.foreground_policy = "locked"

    saver = threading.Thread(target=saving)
    saver.start()
    save_meanwhile.threads.append(saver)
    assert held.wait(5), "the driver holds the clipboard lock"


# The wait for the clipboard lock comes before the foreground test: keys typed after the wait
# would otherwise go to whatever came to the front during it.
@pytest.mark.parametrize("at_chat_input, stage, error", [
    (False, "enter_chat", "[_enter_chat_via_search] 失败原因=微信主窗不在前台"),   # the name's paste
    (True, "write_input", "[send_text_to_chat] 失败原因=微信主窗不在前台"),        # the text's write
], ids=["name", "text"])
def test_keys_after_waiting_for_the_clipboard_lock(sim, make, lines, at_chat_input, stage, error):
    d = make()
    save_meanwhile.threads = []
    if at_chat_input:
        sim.fault("set_focus", times=None,
                  when=lambda args: not save_meanwhile.threads and into_chat_input(args) and save_meanwhile(sim) or False)
    else:
        save_meanwhile(sim)
    in_front = []
    sim.fault("send_input", times=None, when=lambda args: in_front.append(sim.foreground()) or False)
    try:
        assert send(d) is False and d.last_send_fail_stage == stage
    finally:
        for saver in save_meanwhile.threads:
            saver.join()
    assert len(save_meanwhile.threads) == 1
    assert sim.keys(sim.foreign.window) == "" and set(in_front) <= {sim.main().handle}
    assert len(starting(lines, error)) == 1


# ---------------------------------------------------------------- clipboard

def test_clipboard_lock_is_held_from_each_write_to_its_paste(sim, make, tmp_path):
    d = make()
    held = []
    owned = copytray.MEDIA_CLIPBOARD_LOCK._is_owned
    sim.fault("set_data", times=None, when=lambda args: held.append(("write", owned())) or False)
    sim.fault("send_input", times=None,
              when=lambda args: chord_text(args[0]) == "^v" and held.append(("paste", owned())) or False)
    assert send(d) is True
    doc = tmp_path / "a.txt"
    doc.write_bytes(b"x")
    assert d.send_file_to_chat("Ann", str(doc)) is True
    assert held == [("write", True), ("paste", True)] * 4       # name, text; name, file
    assert not owned()


@pytest.mark.parametrize("knobs, nth, keys, error", [
    ({}, 1, ["^a{Back}"], "[_enter_chat_via_search] 失败原因=会话名写入剪贴板失败，会话='Ann'"),
    ({"refuse_input": "search_box"}, 2, ["^a{Back}", "^v", "^a{Back}"],
     "[_enter_chat_via_search] 失败原因=搜索框写不进会话名，两次都是 ''，会话='Ann'"),
    ({"chat_input_absent": True}, 2, ["^a{Back}", "^v", "{Enter}"],
     "[send_text_to_chat] 失败原因=正文写入剪贴板失败（盲发路径），会话='Ann'"),
], ids=["name", "name-again", "blind"])
def test_failed_clipboard_write_is_never_pasted(sim, make, lines, knobs, nth, keys, error):
    d = make(**knobs)
    sim.fault("set_data", nth=nth, times=None, result=0)
    mark = sim.journal.mark()
    assert send(d) is False
    assert chords(sim, mark) == keys
    assert len(starting(lines, error)) == 1


# ---------------------------------------------------------------- search-list diagnosis

def test_diagnosis_runs_once_per_driver(sim, make, lines):
    d = make(popover_variant="empty_list")
    assert send(d) is True                       # not strict: Enter opens the highlighted result
    diagnosis = starting(lines, "候选诊断")
    assert diagnosis[0] == "候选诊断：搜索框内容='Ann'，和目标一致 —— 粘贴是成功的，问题在【找不到候选层】"
    assert len(diagnosis) == 3 and d._search_diag_done is True
    assert send(d) is True
    assert starting(lines, "候选诊断") == diagnosis
    assert len(starting(lines, "[_enter_chat_via_search] 候选列表在 UIA 里查不到")) == 2


HIT = "Search/Popover 相关控件=['mmui::SearchContentPopover/PaneControl', 'mmui::SearchContentView/PaneControl', "


@pytest.mark.parametrize("knobs, typed, arrange, expected", [
    ({}, "Ann", None, [
        "候选诊断：搜索框内容='Ann'，和目标一致",
        "候选诊断：主窗 hwnd=0x{main:08X} class='mmui::MainWindow' name='微信' 直接子节点=5",
        "候选诊断：在主窗子树扫了 18 个节点（GetChildren 失败 0 次），" + HIT]),
    ({"popover_variant": "top_level"}, " Ann ", None, [
        "候选诊断：搜索框内容=' Ann '，和目标一致",
        "候选诊断：主窗 hwnd=",
        "候选诊断：在主窗子树扫了 ",
        "候选诊断：在桌面顶层扫了 ",
        "候选诊断：mmui::SearchContentPopover 在【桌面顶层】找到了，不在主窗子树下"]),
    ({}, "", None, [
        "候选诊断：搜索框内容=''，与目标 'Ann' 不一致",
        "候选诊断：主窗 hwnd=",
        "候选诊断：在主窗子树扫了 ",
        "候选诊断：在桌面顶层扫了 ",
        "候选诊断：主窗子树和桌面顶层都没有 mmui::SearchContentPopover，候选层确实没弹出来。"]),
    ({}, "", "no_window", [
        "候选诊断：搜索框内容=''，与目标 'Ann' 不一致",
        "候选诊断：拿不到主窗控件：WeChat 窗口未就绪",
        "候选诊断：主窗子树 根节点为空，跳过",
        "候选诊断：在桌面顶层扫了 ",
        "候选诊断：主窗子树和桌面顶层都没有"]),
    ({}, "Ann", "broken_list", [
        "候选诊断：搜索框内容='Ann'，和目标一致",
        "候选诊断：主窗 hwnd=",
        "候选诊断：在主窗子树扫了 ",
        "候选诊断：主窗子树 的遍历有失败"]),
], ids=["inside", "top-level", "not-shown", "no-window", "listing-fails"])
def test_diagnosis_lines(sim, make, lines, knobs, typed, arrange, expected):
    d = make(**knobs)
    if typed:
        type_search(sim, typed)
    if arrange == "no_window":
        d._hwnd = None
    if arrange == "broken_list":
        sim.find(automation_id="session_list").fail_children()
    lines()
    d._diagnose_search_list_missing(search_box(sim).element(), "Ann")
    got = [m for lv, m in lines()]
    assert all(lv == "ERROR" for lv, _ in lines())
    assert len(got) == len(expected)
    for line, prefix in zip(got, expected):
        prefix = prefix.format(main=sim.main().handle)
        assert line.startswith(prefix), (line, prefix)
    if arrange == "broken_list":
        assert "GetChildren 失败 1 次，首个错误=PlatformError(" in got[2]


def test_diagnosis_of_an_unreadable_box(sim, make, lines):
    d = make()
    d._diagnose_search_list_missing(None, "Ann")
    assert lines()[0] == ("ERROR", "候选诊断：搜索框内容='<读不到>'，与目标 'Ann' 不一致 —— 粘贴很可能没生效（Ctrl+V 走 SendInput 打给前台窗口）")
