"""Named lookups against the client stand-in: session list, chat search box with its fallbacks and
diagnosis, and the search candidate list."""

import logging
import re

import pytest

from pellix.infra.uia.selectors import resolver as R

LOGGER = "pellix.infra.uia.selectors.resolver"
CTRL_F_SKIPPED = ("CHAT_SEARCH_BOX 兜底：微信主窗没能提到前台（系统前台限制/机器卡），跳过 Ctrl+F，"
                  "避免把按键发给别的程序")
FINAL_MISS = "CHAT_SEARCH_BOX 最终未命中（JSON + BFS + Ctrl+F 全部失败）"
VERDICT_COLLAPSED = ("搜索框诊断：树里存在 Name='搜索' 的按钮 —— 搜索框处于【折叠】状态（窗口太窄时微信会把输入框"
                     "收成图标）。说明展开那一步没成功，而不是控件找不到。")
VERDICT_NO_EDIT = ("搜索框诊断：整棵树里没有任何 Edit 控件 —— 微信的 UIA 树没建起来。检查是否开了讲述人"
                   "（Win+Ctrl+Enter）并在开启后重新登录微信。")
VERDICT_OTHER_NAME = ("搜索框诊断：有 Edit 控件但没有一个名字含『搜索/search』，对照上面这份清单确认微信这一版"
                      "把它改成了什么名字。")
CTRL = 0x11
F_KEY = 0x46


@pytest.fixture
def logs(caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    return caplog


def lines(caplog, level=None):
    return [rec.getMessage() for rec in caplog.records
            if rec.name == LOGGER and (level is None or rec.levelname == level)]


def diagnosis(caplog):
    return [m for m in lines(caplog) if m.startswith("搜索框诊断")]


def key_records(sim, since):
    """(vk, key-up) of every keyboard INPUT record sent since the mark."""
    out = []
    for rec in sim.journal(op="send_input", since=since):
        for raw in rec.args[0]:
            if int.from_bytes(raw[0:4], "little") == 1:
                vk = int.from_bytes(raw[8:10], "little")
                flags = int.from_bytes(raw[12:16], "little")
                out.append((vk, bool(flags & 0x0002)))
    return out


def pressed_elements(sim, since):
    """(ClassName, Name) of every element invoked since the mark."""
    return [(rec.args[0]["element"]["class_name"], rec.args[0]["element"]["name"])
            for rec in sim.journal(op="invoke", since=since)]


def search_edit(sim):
    return sim.find(control_type="EditControl", class_name="mmui::XValidatorTextEdit")


def collapsed_button(sim):
    return sim.find(control_type="ButtonControl", class_name="mmui::XButton", name="搜索")


# ---------------------------------------------------------------- session list

def test_session_list_fast_walk_then_cache(sim, logs):
    sim.reset()
    r = R.SelectorResolver()
    lst = r.get_session_list()
    assert lst == sim.find(automation_id="session_list").element()
    assert lines(logs) == []
    mark = sim.journal.mark()
    assert r.get_session_list() == lst
    assert sim.journal.count(op="children", since=mark) == 0


def test_session_list_from_the_document_when_its_shape_differs(sim, logs):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    w.root.add("ListControl", class_name="mmui::OtherTable", automation_id="session_list")
    r = R.SelectorResolver()
    assert r.get_session_list(root=w.root.element()).ClassName == "mmui::OtherTable"
    assert lines(logs) == ["SESSION_LIST 命中：JSON strategy"]


@pytest.mark.parametrize("aid, found", [("", True), ("session_list", True), ("search_list", False)])
def test_session_list_shape_test(sim, logs, aid, found):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(title="W")
    w.root.add("ListControl", class_name="mmui::XTableView", automation_id=aid)
    result = R.SelectorResolver({}).get_session_list(root=w.root.element())
    assert (result is not None) is found
    assert lines(logs) == ([] if found else ["SESSION_LIST 最终未命中"])


def test_session_list_without_main_window(sim, logs):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    assert R.SelectorResolver().get_session_list() is None
    assert lines(logs) == ["get_session_list: main_window is None"]


# ---------------------------------------------------------------- chat search box

def test_expanded_search_box_comes_from_the_document_without_log(sim, logs):
    sim.reset()
    r = R.SelectorResolver()
    box = r.get_chat_search_box(root=r.get_main_window())
    assert box == search_edit(sim).element()
    assert lines(logs) == []
    mark = sim.journal.mark()
    assert r.get_chat_search_box(root=r.get_main_window()) == box
    assert sim.journal.count(op="children", since=mark) == 0


@pytest.mark.parametrize("invoke", ["present", "absent", "raising"])
def test_collapsed_search_box_is_expanded_by_its_button_only(sim, logs, invoke):
    sim.reset(search_collapsed=True, collapsed_invoke=invoke)
    sim.clock.use_virtual()
    r = R.SelectorResolver()
    main = r.get_main_window()
    button = collapsed_button(sim)
    bx = button.rect
    mark = sim.journal.mark()
    box = r.get_chat_search_box(root=main)
    assert box is not None and box == search_edit(sim).element()
    assert sim.events(kind="icon_pressed", since=None) == [] and sim.events(kind="voice_call_started") == []
    assert all(p == ("mmui::XButton", "搜索") for p in pressed_elements(sim, mark))
    clicks = sim.journal(op="set_cursor_pos", since=mark)
    expected = ["CHAT_SEARCH_BOX：搜索框处于折叠状态，点击『搜索』按钮展开"]
    if invoke == "present":
        assert clicks == [] and pressed_elements(sim, mark) == [("mmui::XButton", "搜索")]
    else:
        assert len(clicks) == 1                     # the element click, on the button's centre
        x, y = clicks[0].args[0]
        assert bx[0] <= x < bx[2] and bx[1] <= y < bx[3]
        if invoke == "raising":
            expected.append(lambda m: m.startswith("搜索按钮 Invoke 失败，改用 Click: "))
    expected.append("CHAT_SEARCH_BOX 命中：展开折叠的搜索框后找到输入框")
    got = lines(logs)
    assert len(got) == len(expected)
    for want, have in zip(expected, got):
        assert want(have) if callable(want) else want == have
    assert key_records(sim, mark) == []             # no Ctrl+F needed


@pytest.mark.parametrize("pid, pressed", [
    (None, True),            # the client's own process
    (0, True),               # a process that cannot be told
    (5151, False),           # another program's button
    ("unreadable", False),   # a ProcessId whose read fails: never pressed
])
def test_collapsed_button_process_test(sim, logs, pid, pressed):
    sim.reset(search_collapsed=True)
    sim.clock.use_virtual()
    button = collapsed_button(sim)
    if pid == "unreadable":
        button.fail("ProcessId", times=None, error="platform")
    elif pid is not None:
        button.process_id = pid
    r = R.SelectorResolver()
    main = r.get_main_window()
    assert (r._expand_collapsed_search(main, timeout_sec=0.5) is not None) is pressed
    assert bool(sim.events(kind="search_expanding")) is pressed
    if not pressed:
        assert lines(logs) == []


def test_ctrl_f_only_after_the_main_window_came_to_the_front(sim, logs):
    sim.reset(search_collapsed=True, collapsed_invoke="absent")
    sim.clock.use_virtual()
    sim.fault("set_cursor_pos", times=None, result=False)    # the element click cannot be made
    sim.foreign.activate()
    r = R.SelectorResolver()
    main = r.get_main_window()
    mark = sim.journal.mark()
    box = r.get_chat_search_box(root=main)
    assert box == search_edit(sim).element()
    keys = key_records(sim, mark)
    assert (CTRL, False) in keys and (F_KEY, False) in keys
    first_key = next(rec.seq for rec in sim.journal(op="send_input", since=mark)
                     if any(int.from_bytes(b[0:4], "little") == 1 for b in rec.args[0]))
    fronts = [rec for rec in sim.journal(op="set_foreground_window", since=mark) if rec.result]
    assert fronts and fronts[-1].seq < first_key and fronts[-1].args[0] == sim.main().handle
    assert sim.keys(sim.foreign.window) == ""
    got = lines(logs)
    assert got[-2:] == ["CHAT_SEARCH_BOX 兜底：主窗已在前台，发送 Ctrl+F 激活搜索框",
                        "CHAT_SEARCH_BOX 命中：Ctrl+F + BFS"]
    assert any(m.startswith("CHAT_SEARCH_BOX：点击『搜索』按钮失败: ") for m in got)


# The real cursor clicks whatever lies at the collapsed button: with another program's window kept
# on top of it, or the main window behind another program that it cannot pass, no click is made
# (the Ctrl+F road then expands the box once the main window is in front).
@pytest.mark.parametrize("arrange", ["button under a window on top", "main window kept behind"])
def test_the_collapsed_buttons_click_lands_only_in_the_main_window(sim, logs, arrange):
    sim.reset(search_collapsed=True, collapsed_invoke="absent")
    sim.clock.use_virtual()
    left, top, right, bottom = collapsed_button(sim).rect
    if arrange == "button under a window on top":
        other = sim.add_window(title="on top", rect=(left - 10, top - 10, right + 10, bottom + 10), pid=5151)
        other.topmost = True
    else:
        other = sim.add_window(title="editor", rect=(400, 400, 800, 800), pid=5151)
        sim.set_foreground(other.handle)
        sim.knobs.foreground_policy = "locked"
    r = R.SelectorResolver()
    main = r.get_main_window()
    mark = sim.journal.mark()
    box = r.get_chat_search_box(root=main)
    assert sim.events("real_click") == [] and sim.journal(op="set_cursor_pos", since=mark) == []
    assert any(m.startswith("CHAT_SEARCH_BOX：点击『搜索』按钮失败: ") for m in lines(logs))
    if arrange == "button under a window on top":
        assert box == search_edit(sim).element()          # found after Ctrl+F into the main window
    else:
        assert box is None and key_records(sim, mark) == []


def test_every_source_failing_sends_no_key_and_diagnoses_once(sim, logs):
    sim.reset(search_collapsed=True, collapsed_invoke="absent")
    sim.clock.use_virtual()
    sim.fault("set_cursor_pos", times=None, result=False)
    sim.foreign.activate()
    sim.knobs.foreground_policy = "locked"
    r = R.SelectorResolver()
    main = r.get_main_window()
    mark = sim.journal.mark()
    assert r.get_chat_search_box(root=main) is None
    assert key_records(sim, mark) == [] and sim.keys(sim.foreign.window) == ""
    got = lines(logs)
    assert CTRL_F_SKIPPED in got and got.count(FINAL_MISS) == 1
    diag = diagnosis(logs)
    assert got.index(FINAL_MISS) < got.index(diag[0])
    assert len(diag) == 3 and diag[-1] == VERDICT_COLLAPSED
    assert diag[0] == ("搜索框诊断：主窗 class='mmui::MainWindow' name='微信' 矩形=(100,200,1100,1000) "
                       "offscreen=False")
    logs.clear()
    assert r.get_chat_search_box(root=main) is None          # a second call repeats all of it
    assert len(diagnosis(logs)) == 3


def holds_f_key(args):
    return any(int.from_bytes(raw[0:4], "little") == 1 and int.from_bytes(raw[8:10], "little") == F_KEY
               for raw in args[0])


@pytest.mark.parametrize("case, warning", [
    ("no_handle", "CHAT_SEARCH_BOX 兜底：拿不到主窗句柄，跳过 Ctrl+F"),
    ("locked", CTRL_F_SKIPPED),
    ("send_fails", "CHAT_SEARCH_BOX Ctrl+F 发送异常："),
])
def test_ctrl_f_guards_keep_the_last_scan(sim, logs, case, warning):
    sim.reset(search_collapsed=True, collapsed_invoke="absent")
    sim.clock.use_virtual()
    sim.fault("set_cursor_pos", times=None, result=False)
    r = R.SelectorResolver()
    root = r.get_main_window()
    if case == "no_handle":          # a root without a window handle of its own
        root = sim.find(class_name="mmui::ChatView").element()
    elif case == "locked":
        sim.foreign.activate()
        sim.knobs.foreground_policy = "locked"
    else:
        sim.fault("send_input", times=None, when=holds_f_key)
    mark = sim.journal.mark()
    assert r.get_chat_search_box(root=root) is None
    if case != "send_fails":
        assert key_records(sim, mark) == []
    got = lines(logs)
    warned = [m for m in got if m.startswith(warning)]
    assert len(warned) == 1 and got.index(warned[0]) < got.index(FINAL_MISS)
    assert got.count(FINAL_MISS) == 1 and len(diagnosis(logs)) == 3
    assert sim.keys(sim.foreign.window) == ""


def test_timeout_sec_floor_and_the_warning_value(sim, logs):
    sim.reset(search_collapsed=True, expand_delay=100.0)
    sim.clock.use_virtual()
    r = R.SelectorResolver()
    main = r.get_main_window()
    t0 = sim.clock.now()
    assert r._expand_collapsed_search(main, timeout_sec=0.1) is None
    assert sim.clock.now() - t0 >= 0.3
    assert lines(logs)[-1] == "CHAT_SEARCH_BOX：点了『搜索』按钮，但 0.1s 内输入框仍未出现"


# ---------------------------------------------------------------- diagnosis

def test_diagnosis_of_a_client_without_its_tree(sim, logs):
    sim.reset(scene="shell")
    shell = sim.find(control_type="WindowControl", class_name="Qt51514QWindowIcon")
    R.SelectorResolver({})._diagnose_search_box_failure(shell.element())
    diag = diagnosis(logs)
    assert diag[1] == "搜索框诊断：主窗子树扫了 1 个节点，Edit 控件 0 个：一个都没有"
    assert diag[2] == VERDICT_NO_EDIT and len(diag) == 3


def test_diagnosis_of_a_vanished_main_window(sim, logs):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    e = w.root.element()
    w.close()
    R.SelectorResolver({})._diagnose_search_box_failure(e)
    diag = diagnosis(logs)
    assert diag[0].startswith("搜索框诊断：读主窗信息失败 ")
    assert diag[1:] == ["搜索框诊断：主窗子树扫了 1 个节点，Edit 控件 0 个：一个都没有", VERDICT_NO_EDIT]


@pytest.mark.parametrize("filler, enough", [(300, True), (5000, False)])
def test_diagnosis_reports_the_position_against_the_budget(sim, logs, filler, enough):
    sim.reset(filler_nodes=filler)
    R.SelectorResolver({})._diagnose_search_box_failure(sim.main().root.element())
    verdict = diagnosis(logs)[-1]
    m = re.fullmatch(r"搜索框诊断：搜索框其实存在，位于 BFS 第 (\d+) 个节点；而正常查找的上限是 4000 —— (.*)", verdict)
    assert m and (int(m.group(1)) <= 4000) is enough
    assert m.group(2) == ("额度是够的，问题在别处（可能是查找那一刻控件还没渲染出来）" if enough
                          else "额度不够，扩大 max_nodes 即可解决")


def test_diagnosis_lists_fifteen_edits_with_cut_names(sim, logs):
    sim.reset(scene="none")
    w = sim.add_window(title="W", rect=(0, 0, 400, 300))
    for i in range(19):
        w.root.add("EditControl", class_name="E", name=f"edit number {i:02d} long")
    w.root.add("EditControl", class_name="E", name="0123456789abcdefSEARCH")   # 20th: not listed
    R.SelectorResolver({})._diagnose_search_box_failure(w.root.element())
    diag = diagnosis(logs)
    entries = [f"'edit number {i:02d} l'/E" for i in range(15)]
    assert diag[1] == f"搜索框诊断：主窗子树扫了 21 个节点，Edit 控件 15 个：{entries!r}"
    assert diag[2].startswith("搜索框诊断：搜索框其实存在，位于 BFS 第 21 个节点")


def test_diagnosis_other_names_and_budget_note(sim, logs):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    w.root.add("EditControl", class_name="E", name="输入")
    for i in range(40):
        pane = w.root.add("PaneControl")
        for j in range(210):
            pane.add("TextControl")
    R.SelectorResolver({})._diagnose_search_box_failure(w.root.element())
    diag = diagnosis(logs)
    assert diag[1] == "搜索框诊断：主窗子树扫了 8000 个节点（已触顶 8000），Edit 控件 1 个：[\"'输入'/E\"]"
    assert diag[2] == VERDICT_OTHER_NAME


# ---------------------------------------------------------------- candidate list

def test_candidates_after_a_name_is_pasted(sim):
    typepost = pytest.importorskip("pellix.infra.uia.typepost",
                                   reason="the paste into the search box is typepost's Ctrl+V")
    sim.reset()
    sim.clock.use_virtual()
    for name in ["张三", "李四", "张四", "张五", "张六"]:
        sim.add_contact(name)
    sim.add_chat("张家群", kind="group", members=("张三", "李四"))
    r = R.SelectorResolver()
    main = r.get_main_window()
    assert r.wait_search_list_ready(root=main, timeout=0.2) is False
    box = search_edit(sim)
    sim.set_foreground(sim.main().handle)
    sim.set_focus(box)
    sim.clipboard.set_text("张")
    typepost.send_ctrl_v()
    assert box.value == "张"
    assert r.wait_search_list_ready(root=main) is True
    assert r.collect_candidates_both_sections(root=main) == ["张三", "张四", "张五", "张家群"]


def rows_window(sim, rows):
    w = sim.add_window(title="W")
    lst = w.root.add("ListControl", class_name="mmui::XTableView", automation_id="search_list")
    for row in rows:
        if isinstance(row, tuple):                  # a row without its own Name
            item = lst.add("ListItemControl", name="")
            for text in row:
                item.add("TextControl", name=text)
        else:
            lst.add("ListItemControl", name=row)
    return w


@pytest.mark.parametrize("rows, expected", [
    (["前面", "联系人", "甲", "查看全部(4)", "群聊", "乙", "聊天记录", "丙"], ["甲", "乙"]),
    (["服务号", "联系人", "甲", "服务号", "乙"], ["甲"]),
    (["联系人", "甲", "群聊", "乙", "联系人", "丙"], ["甲", "乙", "丙"]),
    (["联系人", " 甲 ", "更多查看全部", "查看全部", "甲"], ["甲", "更多查看全部", "甲"]),
    (["联系人", ("", " 丁 "), ("",), "戊"], ["丁", "戊"]),
    ([], []),
])
def test_candidate_sections(sim, rows, expected):
    sim.reset(scene="none")
    w = rows_window(sim, rows)
    assert R.SelectorResolver({}).collect_candidates_both_sections(root=w.root.element()) == expected


def test_no_candidate_list(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(title="W")
    r = R.SelectorResolver({})
    assert r.find_search_list(root=w.root.element()) is None
    assert r.collect_candidates_both_sections(root=w.root.element()) == []
    t0 = sim.clock.now()
    assert r.wait_search_list_ready(root=w.root.element(), timeout=0) is False
    assert sim.clock.now() - t0 >= 0.1
