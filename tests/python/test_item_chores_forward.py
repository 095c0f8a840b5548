"""Forwarding a message through the client's forward dialog: the menu step, the dialog's search
box, the result list and the target's check box, the added message and the send button; each
failure returns False with its line, and an Escape goes only to a window that needs it."""

import logging

import pytest

from pellix.infra.uia.driver import WeChatDriver
from pellix.infra.uia.item_chores import DefaultItemChores
from pellix.infra.uia.popout_kit import ChatPopoutKit as Kit

from chores_scene import chores_lines, escape_targets, harmful_escapes, log_lines, record  # noqa: F401 (fixture)

VK_SPACE, VK_RETURN = 0x20, 0x0D


CHATS = {}


@pytest.fixture
def scene(sim):
    sim.clock.use_virtual()
    CHATS.clear()
    # 李四叔 comes before 李四 in the directory: the first row of a search for 李四
    for title in ("张三", "李四叔", "李四"):
        CHATS[title] = sim.add_chat(title)
    item = CHATS["张三"].deliver_text("张三", "你好")
    popout = sim.open_popout("张三")
    chores = DefaultItemChores(WeChatDriver(), "张三")
    return sim, chores, record(item), popout


def sent(sim, title):
    return [(s["kind"], s["text"], s["via"]) for s in CHATS[title].sent()]


def dialog_window(sim):
    return sim.events("forward_dialog_opened")[-1]["window"]


def keyboard(records, predicate):
    """Whether a SendInput call holds a keyboard record that meets the predicate(vk, flags, unit)."""
    for rec in records:
        if int.from_bytes(rec[:4], "little") == 1:
            vk, unit = int.from_bytes(rec[8:10], "little"), int.from_bytes(rec[10:12], "little")
            if predicate(vk, int.from_bytes(rec[12:16], "little"), unit):
                return True
    return False


def typed_unit(chars):
    return lambda args: keyboard(args[0], lambda vk, flags, unit: flags & 4 and chr(unit) in chars)


def test_forward_sends_the_item_and_the_added_message_to_the_named_chat(scene, caplog):
    sim, chores, msg, popout = scene
    mark = sim.journal.mark()
    assert chores.forward(msg, "李四", "看看这个") is True
    sim.clock.advance(0.1)
    assert sent(sim, "李四") == [("forward", "你好", "forward"), ("text", "看看这个", "forward")]
    assert sent(sim, "李四叔") == []
    event, = sim.events("forward_sent")
    assert (event["targets"], event["message"], event["item_kind"]) == (["李四"], "看看这个", "text")
    assert sim.forward_dialog() is None and popout.handle in [w.handle for w in sim.popouts()]
    assert escape_targets(sim, mark) == [] and harmful_escapes(sim) == []
    assert log_lines(caplog, logging.WARNING) == []
    assert ("DEBUG", "forward: 输入联系人 '%s'", ("李四",)) in log_lines(caplog)


@pytest.mark.parametrize("place", ["under_main", "deep_under_main"])   # a child, or deeper in a pane
def test_a_dialog_found_only_below_the_main_window_after_the_first_wait(scene, place):
    sim, chores, msg, _ = scene
    sim.knobs.dialog_place = place
    assert chores.forward(msg, "李四") is True
    opened, = sim.events("forward_dialog_opened")
    assert opened["place"] == place
    searches = [r for r in sim.journal(op="find_first") if r.args[1]["name"] == "微信发送给"]
    found = next(r for r in searches if r.result is not None)
    # the top-level search waited out its 1.5 s, then the search below the main window found it
    assert found.args[0]["class_name"] == "mmui::MainWindow"
    assert found.time - searches[0].time >= 1.5
    assert sent(sim, "李四") == [("forward", "你好", "forward")]


@pytest.mark.parametrize("knobs,ticked_by,warnings", [
    ({"picker_search_name": ""}, "click", []),                             # the first Edit is the search box
    ({"checkbox_mode": "click_no_toggle"}, "space", []),
    ({"checkbox_mode": "no_patterns"}, "click", []),                       # state unreadable: one toggle only
    ({"leave_message_box": "absent"}, "click", ["forward: 未找到底部留言框，跳过留言步骤"]),
    ({"confirm_click_fails": True}, "click", []),                          # Enter to the button instead
])
def test_variants_of_the_dialog_still_forward(scene, caplog, knobs, ticked_by, warnings):
    sim, chores, msg, _ = scene
    for name, value in knobs.items():
        setattr(sim.knobs, name, value)
    mark = sim.journal.mark()
    assert chores.forward(msg, "李四", "看看这个") is True
    assert [(e["name"], e["via"]) for e in sim.events("picker_ticked")] == [("李四", ticked_by)]
    assert [l[1] for l in log_lines(caplog, logging.WARNING)] == warnings
    expected = [("forward", "你好", "forward")]
    if "leave_message_box" not in knobs:
        expected.append(("text", "看看这个", "forward"))
    assert sent(sim, "李四") == expected
    invokes = [r for r in sim.journal(op="pattern", since=mark) if r.args[1] == "Invoke"]
    assert invokes == []                             # the click or the Space did it
    assert sim.events("forward_sent")[0]["via"] == ("enter" if "confirm_click_fails" in knobs else "click")


@pytest.mark.parametrize("search_delay, warned", [(0.15, False), (1.0, True)])
def test_without_the_exact_name_the_first_row_is_taken(scene, caplog, search_delay, warned):
    """The first pass that sees any check box decides, silently; the warning comes only when the
    list showed up after the 0.8 s wait."""
    sim, chores, msg, _ = scene
    sim.knobs.picker_exact_absent = True
    sim.knobs.picker_search_delay = search_delay
    assert chores.forward(msg, "李四") is True
    assert [e["name"] for e in sim.events("picker_ticked")] == ["李四叔"]
    warning = ("WARNING", "forward: 列表中未精确找到 '%s'，尝试第一项", ("李四",))
    assert (warning in log_lines(caplog)) is warned


def test_outside_text_is_typed_literally(scene):
    sim, chores, msg, _ = scene
    CHATS["a{Enter}b^v"] = sim.add_chat("a{Enter}b^v")
    mark = sim.journal.mark()
    assert chores.forward(msg, "a{Enter}b^v", "{Esc}再见") is True
    assert sent(sim, "a{Enter}b^v") == [("forward", "你好", "forward"), ("text", "{Esc}再见", "forward")]
    inputs = [r.args[0] for r in sim.journal(op="send_input", since=mark)]
    assert not any(keyboard(recs, lambda vk, flags, unit: vk in (VK_RETURN, 0x1B)) for recs in inputs)
    units = "".join(chr(int.from_bytes(rec[10:12], "little")) for recs in inputs for rec in recs
                    if int.from_bytes(rec[12:16], "little") == 4)      # Unicode key-downs
    assert "a{Enter}b^v" in units and "{Esc}再见" in units


def find_first_of(control_type):
    return lambda args: args[1]["control_type"] == control_type


FAILURES = {
    # case: (set-up, log line, tag of the clean-up, or None when there is none); in NO_KEY the
    # dialog never opened, so no window needs an Escape
    "no item": (lambda sim, msg: setattr(msg, "_node", None), ("WARNING", "forward: 找不到消息节点", ()), None),
    "menu never opens": (lambda sim, msg: setattr(sim.knobs, "menu_delay", "never"),
                         ("ERROR", "forward: 连续多次失败，无法点击转发菜单。", ()), "forward_menu_failed"),
    "no dialog": (lambda sim, msg: setattr(sim.knobs, "dialog_place", "never"),
                  ("WARNING", "forward: 未找到 [微信发送给] 窗口", ()), "session_picker_not_found"),
    "no search box": (lambda sim, msg: sim.fault("find_first", times=None, when=find_first_of("EditControl"), result=None),
                      ("WARNING", "forward: 未找到联系人的搜索输入框", ()), "search_edit_not_found"),
    "typing refused": (lambda sim, msg: (sim.fault("send_input", times=None, when=typed_unit("李四"), error="platform"),
                                         sim.fault("set_data", times=None, result=0)),
                       ("ERROR", "forward: 输入联系人失败", ()), "input_contact_failed"),
    "no match": (None, ("WARNING", "forward: 未查找到联系人列表，可能输入 %s 后无结果", ("王五",)), "result_list_not_found"),
    "no check box": (lambda sim, msg: sim.fault("find_first", times=None, when=find_first_of("CheckBoxControl"), result=None),
                     ("WARNING", "forward: 列表中没有任何选项可供选择", ()), "target_checkbox_not_found"),
    "never ticked": (lambda sim, msg: (setattr(sim.knobs, "checkbox_mode", "click_no_toggle"),
                                       sim.fault("send_input", times=None, error="platform",
                                                 when=lambda a: keyboard(a[0], lambda vk, f, u: vk == VK_SPACE)),
                                       sim.fault("invoke", times=None, error="platform")),
                     ("ERROR", "forward: 勾选联系人失败", ()), "select_contact_failed"),
    "message refused": (lambda sim, msg: (sim.fault("send_input", times=None, when=typed_unit("看"), error="platform"),
                                          sim.fault("set_data", times=None, result=0)),
                        ("ERROR", "forward: 输入附加留言失败", ()), "input_additional_message_failed"),
    "no send button": (lambda sim, msg: sim.fault("find_first", times=None, when=find_first_of("ButtonControl"), result=None),
                       ("WARNING", "forward: 未找到发送按钮，可能是界面卡住了", ()), "send_button_not_found"),
    "send refused": (lambda sim, msg: (setattr(sim.knobs, "confirm_click_fails", True),
                                       sim.fault("send_input", times=None, error="platform",
                                                 when=lambda a: keyboard(a[0], lambda vk, f, u: vk == VK_RETURN))),
                     ("ERROR", "forward: 发送失败", ()), "send_failed"),
}


NO_KEY = {"no item", "menu never opens", "no dialog"}
NO_KEY_LINE = "forward: 无需发送 Esc 清理界面 (%s)"


@pytest.mark.parametrize("case", list(FAILURES))
def test_each_failure_returns_false_with_its_line_and_escapes_only_the_dialog(scene, caplog, case):
    sim, chores, msg, popout = scene
    setup, line, tag = FAILURES[case]
    if setup:
        setup(sim, msg)
    target = "王五" if case == "no match" else "李四"
    mark = sim.journal.mark()
    assert chores.forward(msg, target, "看看这个") is False
    lines = log_lines(caplog)
    assert line in lines
    escapes = escape_targets(sim, mark)
    if case in NO_KEY:
        assert escapes == []                         # no window needed one: no key at all
        assert not any("已发送 Esc" in l[1] for l in lines)
        assert [l for l in lines if l[1] == NO_KEY_LINE][-1:] == ([("DEBUG", NO_KEY_LINE, (tag,))] if tag else [])
    else:
        assert escapes == [("posted", dialog_window(sim))]
        assert lines[-1] == ("DEBUG", "forward: 已发送 Esc 清理界面 (%s)", (tag,))
        assert sim.forward_dialog() is None          # the dialog closed without forwarding
    assert harmful_escapes(sim) == [] and sim.events("forward_sent") == []
    assert popout.handle in [w.handle for w in sim.popouts()]
    assert sent(sim, "李四") == [] and sent(sim, "李四叔") == []


def test_a_failure_in_a_dialog_below_the_main_window_sends_no_escape(scene, caplog):
    """Without a window of its own the dialog lies inside the main window: a typed Escape would
    reach the main window, which hides on it."""
    sim, chores, msg, popout = scene
    sim.knobs.dialog_place = "under_main"
    sim.fault("find_first", times=None, when=find_first_of("ButtonControl"), result=None)
    mark = sim.journal.mark()
    assert chores.forward(msg, "李四", "看看这个") is False
    assert ("WARNING", "forward: 未找到发送按钮，可能是界面卡住了", ()) in log_lines(caplog)
    assert escape_targets(sim, mark) == [] and sim.events("escape_delivered") == []
    assert not any("已发送 Esc" in l[1] for l in log_lines(caplog))
    assert log_lines(caplog)[-1] == ("DEBUG", NO_KEY_LINE, ("send_button_not_found",))
    assert sim.main() is not None and popout.handle in [w.handle for w in sim.popouts()]
    assert sim.events("forward_sent") == []


def test_menu_attempts_are_counted_and_a_bad_max_try_takes_the_general_path(scene, caplog):
    sim, chores, msg, _ = scene
    sim.knobs.menu_delay = "never"
    t0 = sim.clock.now()
    assert chores.forward(msg, "李四", max_try=0) is False
    ours = [l for l in log_lines(caplog) if l[1].startswith("forward")]
    assert ours == [("WARNING", "forward: 第 %s 次触发『转发』菜单失败", (1,)),
                    ("DEBUG", NO_KEY_LINE, ("retry_1",)),
                    ("ERROR", "forward: 连续多次失败，无法点击转发菜单。", ()),
                    ("DEBUG", NO_KEY_LINE, ("forward_menu_failed",))]
    caplog.clear()
    assert chores.forward(msg, "李四", max_try=2, retry_delay=0.5) is False
    assert [l[2] for l in log_lines(caplog) if "触发" in l[1]] == [(1,), (2,)]
    assert sim.clock.now() - t0 > 2 * 0.5
    caplog.clear()
    mark = sim.journal.mark()
    assert chores.forward(msg, "李四", max_try="x") is False
    (level, template, (error,)), tag_line = [l for l in log_lines(caplog) if l[1].startswith("forward")]
    assert (level, template, type(error)) == ("WARNING", "forward: 发生异常: %s", ValueError)
    assert tag_line == ("DEBUG", NO_KEY_LINE, ("exception",))
    assert sim.journal(op="post_message", since=mark) == [] and escape_targets(sim, mark) == []


@pytest.mark.parametrize("mode,forwarded", [
    ("click_no_toggle", False),   # the row ignores the click: not ticked, the dialog is closed
    ("no_patterns", True),        # the state cannot be read: the click counts
])
def test_the_first_row_fallback_is_tested_and_taken_only_for_the_named_target(scene, caplog, mode, forwarded):
    sim, chores, msg, _ = scene
    sim.knobs.checkbox_mode = mode
    sim.fault("set_cursor_pos", result=0)          # the first click does not run, the fallback's does
    sim.fault("send_input", times=None, error="platform", when=lambda a: keyboard(a[0], lambda vk, f, u: vk == VK_SPACE))
    sim.fault("invoke", times=None, error="platform")
    # the only row is the target itself: the fallback may click it (the case of another first row
    # is "never ticked" above)
    mark = sim.journal.mark()
    assert chores.forward(msg, "李四叔") is forwarded
    assert ("WARNING", "forward: 目标联系人未成功选中，尝试第一项非移动点击兜底", ()) in log_lines(caplog)
    assert sent(sim, "李四叔") == ([("forward", "你好", "forward")] if forwarded else [])
    if not forwarded:
        assert log_lines(caplog)[-2:] == [("ERROR", "forward: 勾选联系人失败", ()),
                                          ("DEBUG", "forward: 已发送 Esc 清理界面 (%s)", ("select_contact_failed",))]
        assert escape_targets(sim, mark) == [("posted", dialog_window(sim))] and sim.forward_dialog() is None


def test_the_tick_test_is_three_valued(sim):
    sim.clock.use_virtual()
    win = sim.open_popout(sim.add_chat("张三").title)
    cases = []
    for patterns, toggle, legacy in [(("Toggle", "LegacyIAccessible"), 1, None), (("Toggle",), 0, None),
                                     (("LegacyIAccessible",), 0, 0x10), (("LegacyIAccessible",), 0, 0x4000),
                                     (("LegacyIAccessible",), 0, 0x2), ((), 1, None)]:
        box = win.root.add("CheckBoxControl", "mmui::XCheckBox", "李四", patterns=patterns)
        box.toggle = toggle
        box.legacy_state = legacy
        cases.append(DefaultItemChores(None, "张三")._is_checkbox_selected(box.element()))
    assert cases == [True, False, True, True, False, None]


def switch_when(sim, moment, policy):
    """The user brings another program to the front at the forward's first wait after `moment`."""
    def predicate(args):
        if not switch_when.done and moment(sim):
            switch_when.done = True
            sim.foreign.activate()
            sim.knobs.foreground_policy = policy
        return False
    switch_when.done = False
    sim.fault("sleep", times=None, when=predicate)


def dialog_open(sim):
    return sim.forward_dialog() is not None


def name_typed(sim):
    return dialog_open(sim) and "李四" in sim.keys(dialog_window(sim))


# Keys and clicks of the dialog go only while it is in front: a forward that cannot take the front
# back stops (its dialog closed by a posted Escape), one that can goes on.
@pytest.mark.parametrize("moment, policy, forwarded", [
    (dialog_open, "locked", False),
    (dialog_open, "attach", True),
    (name_typed, "locked", False),
], ids=["before-the-name", "before-the-name-forced-back", "before-the-tick"])
def test_the_dialog_gets_keys_and_clicks_only_while_it_is_in_front(scene, caplog, moment, policy, forwarded):
    sim, chores, msg, popout = scene
    switch_when(sim, moment, policy)
    mark = sim.journal.mark()
    assert chores.forward(msg, "李四", "看看这个") is forwarded
    assert sim.keys(sim.foreign.window) == ""
    expected = [("forward", "你好", "forward"), ("text", "看看这个", "forward")]
    assert sent(sim, "李四") == (expected if forwarded else [])
    if not forwarded:
        fg = sim.foreign.window.handle
        assert ("ERROR", "forward: 转发窗口不在前台（前台窗口=0x%X），为免按键打到别的程序，不再输入", (fg,)) in log_lines(caplog)
        assert escape_targets(sim, mark)[-1:] == [("posted", dialog_window(sim))] and sim.forward_dialog() is None


def holds_mouse_or_enter(args):
    return any(int.from_bytes(r[:4], "little") == 0 for r in args[0]) or keyboard(args[0], lambda vk, f, u: vk == VK_RETURN)


def window_on_top_of_the_dialog(sim):
    """Another program's window kept on top, over the whole dialog (centred on the main window)."""
    cover = sim.add_window(title="on top", rect=(300, 260, 900, 940), pid=5151)
    cover.topmost = True
    return cover


STILL_OPEN = ("ERROR", "forward: 按了发送，转发窗口仍未关闭，没有转发出去", ())
SEND_CASES = {
    # the dialog ignores the click on its send button: the Enter tried once more sends
    "click ignored": (lambda sim: setattr(sim.knobs, "confirm_click_fails", "no_effect"), True, None),
    # ... and it ignores that Enter too (SendInput counts it, nothing happens)
    "click and enter ignored": (lambda sim: (setattr(sim.knobs, "confirm_click_fails", "no_effect"),
                                             sim.fault("send_input", times=None, result=2,
                                                       when=lambda a: keyboard(a[0], lambda vk, f, u: vk == VK_RETURN))),
                                False, STILL_OPEN),
    # the real cursor would click the window on top: no click, the keys tick and send
    "dialog under a window on top": (window_on_top_of_the_dialog, True, None),
    # SendInput inserts nothing of the clicks and Enters
    "sendinput inserts nothing": (lambda sim: sim.fault("send_input", times=None, result=0, when=holds_mouse_or_enter),
                                  False, ("ERROR", "forward: 发送失败", ())),
    # SendInput inserts one event of each call: the search box's clear goes in part, and nothing
    # is typed after it
    "sendinput inserts one": (lambda sim: setattr(sim.knobs, "send_input_inserts", 1),
                              False, ("ERROR", "forward: 输入框没清空（%s，框内=%r），为免把字接在原有内容后面，不再输入",
                                      ("清空按键（Ctrl+A、删除）只进去了一部分", None))),
}


@pytest.mark.parametrize("case", list(SEND_CASES))
def test_a_forward_is_true_only_once_its_dialog_closed_after_the_send(scene, caplog, case):
    sim, chores, msg, popout = scene
    setup, forwarded, line = SEND_CASES[case]
    cover = setup(sim)
    assert chores.forward(msg, "李四") is forwarded
    sim.clock.advance(0.1)
    assert sent(sim, "李四") == ([("forward", "你好", "forward")] if forwarded else [])
    assert sent(sim, "李四叔") == [] and sim.forward_dialog() is None
    if line:
        assert line in log_lines(caplog)
        assert escape_targets(sim)[-1:] == [("posted", dialog_window(sim))]
    if case == "dialog under a window on top":
        left, top, right, bottom = cover.rect
        assert [e for e in sim.events("real_click") if left <= e["x"] < right and top <= e["y"] < bottom] == []


def cut_short(sim, target):
    """From the first call that `target(records)` picks on, SendInput inserts each call's events up
    to its first press (a real click's move to its point goes with it), and no more: the library
    lets go of what it pressed."""
    def first_press(records):
        for i, r in enumerate(records):
            kind, flags = int.from_bytes(r[:4], "little"), int.from_bytes(r[20:24] if r[:4] == b"\0" * 4 else r[12:16], "little")
            if (kind == 0 and flags & 0x000A) or (kind == 1 and not flags & 0x2):
                return i + 1
        return 1

    def predicate(args):
        if target(args[0]) or predicate.on:
            predicate.on = True
            sim.knobs.send_input_inserts = first_press(args[0])
        return False
    predicate.on = False
    sim.fault("send_input", times=None, when=predicate)


def click_on_the_send_button(sim):
    def target(records):
        button = sim.find(automation_id="confirm_btn")
        x, y = sim.cursor()
        mouse = any(int.from_bytes(r[:4], "little") == 0 for r in records)
        return mouse and button is not None and button.rect[0] <= x < button.rect[2] and button.rect[1] <= y < button.rect[3]
    return target


# A click or an Enter that SendInput cut short after its press went in: the library lets go of
# what it pressed, which completes it, and the dialog sends. The forward is what the dialog shows,
# also when the client takes longer to close it than the forward waits at first (the Enter tried
# then meets a dialog that has sent, and the forward is True once it closes, sent once).
@pytest.mark.parametrize("knobs, target", [
    ({}, click_on_the_send_button),
    ({"confirm_click_fails": "no_effect"}, lambda sim: lambda records: keyboard(records, lambda vk, f, u: vk == VK_RETURN)),
    ({"dialog_close_delay": 1.5}, click_on_the_send_button),
], ids=["the-click", "the-enter-after-an-ignored-click", "the-click-with-a-slow-close"])
def test_a_send_cut_short_after_its_press_is_judged_by_the_dialog(scene, caplog, knobs, target):
    sim, chores, msg, _ = scene
    for name, value in knobs.items():
        setattr(sim.knobs, name, value)
    cut_short(sim, target(sim))
    assert chores.forward(msg, "李四") is True
    sim.clock.advance(0.1)
    assert sent(sim, "李四") == [("forward", "你好", "forward")]
    assert sim.forward_dialog() is None and log_lines(caplog, logging.ERROR) == []


# The name's typing is cut short after its first character went in: that way is the last one, and
# the box decides. The name is never pasted after the part typed ("李李四" would search for nothing,
# or for another chat): the box, read, does not show the name, and the forward fails.
def test_a_name_typed_in_part_is_not_pasted_after_what_went_in(scene, caplog):
    sim, chores, msg, popout = scene

    def first_name_call(args):
        if typed_unit("李")(args) and not first_name_call.done:
            first_name_call.done = True
            sim.knobs.send_input_inserts = 2
        else:
            sim.knobs.send_input_inserts = None
        return False
    first_name_call.done = False
    sim.fault("send_input", times=None, when=first_name_call)
    mark = sim.journal.mark()
    assert chores.forward(msg, "李四") is False
    assert ("ERROR", "forward: 输入联系人失败", ()) in log_lines(caplog)
    pastes = [r for r in sim.journal(op="send_input", since=mark) if keyboard(r.args[0], lambda vk, f, u: vk == 0x56)]
    assert pastes == [] and sent(sim, "李四") == [] and sent(sim, "李四叔") == []


def test_the_dialogs_keys_go_only_into_the_control_that_holds_the_focus(scene, caplog):
    """The user clicks into the dialog's message box and types there while the search box refuses
    the focus: the name is typed nowhere, and the user's text stays."""
    sim, chores, msg, popout = scene

    def predicate(args):
        if not predicate.done and dialog_open(sim):
            predicate.done = True
            dialog = sim.forward_dialog()
            sim.find(control_type="EditControl", name="搜索", window=dialog.window).knobs.focus = "ignore"
            box = sim.find(automation_id="leave_message_view.chat_input_field", window=dialog.window)
            sim.user.click(box)
            sim.user.type("我的话")
            predicate.box = box
        return False
    predicate.done = False
    sim.fault("sleep", times=None, when=predicate)
    assert chores.forward(msg, "李四", "看看这个") is False
    assert predicate.box.value == "我的话"
    assert ("ERROR", "forward: 键盘焦点不在要输入的控件上，为免按键打到别处，不再输入", ()) in log_lines(caplog)
    assert sent(sim, "李四") == [] and sim.forward_dialog() is None


# A failed step's Escape with the item's process unknown: no window is known to need it. The
# client's menu stays open rather than an Escape going to another program's window of its class.
def test_the_escape_of_a_failed_step_with_the_items_process_unknown_goes_nowhere(scene):
    sim, chores, msg, popout = scene
    sim.knobs.foreign_decoys = True
    sim.set_foreground(popout.handle)
    left, top, right, bottom = sim.node_of(msg._node).rect           # the item's own menu, open
    assert Kit._right_click_at(left + (right - left) // 6, top + (bottom - top) // 4) is True
    sim.clock.advance(0.1)
    assert sim.menus()
    mark = sim.journal.mark()
    chores._safe_esc("process_unknown")
    assert escape_targets(sim, mark) == [] and sim.menus()
    assert [w for w in sim.windows() if w.pid == 5151 and w.messages()] == []


def dialog_box(sim, which):
    dialog = sim.forward_dialog()
    if which == "search":
        return sim.find(control_type="EditControl", name="搜索", window=dialog.window)
    return sim.find(automation_id="leave_message_view.chat_input_field", window=dialog.window)


# What the dialog's boxes show decides, as a chat's input box does: a box that held the user's words
# is cleared (one warning with their length), and a box that does not show the text alone once it
# went in (the user typed beside it, or it cannot be read twice) forwards nothing.
@pytest.mark.parametrize("which, text", [("search", "李四"), ("message", "看看这个")])
@pytest.mark.parametrize("user, forwarded", [("draft", True), ("types beside", False), ("reads fail", False)])
def test_a_dialog_box_forwards_only_what_the_forward_wrote(scene, caplog, which, text, user, forwarded):
    sim, chores, msg, popout = scene
    state = {"armed": False, "done": False}

    def on_keys(args):
        if sim.forward_dialog() is not None and sim.focus() == dialog_box(sim, which) and typed_unit(text[0])(args):
            state["armed"] = True
        return False
    sim.fault("send_input", times=None, when=on_keys)

    def on_focus(args):   # the user's words in the box when the forward comes to write it
        if user == "draft" and not state["done"] and sim.forward_dialog() is not None:
            box = dialog_box(sim, which)
            if box is not None and (args[0].get("name"), args[0].get("class_name")) == (box.name, box.class_name):
                state["done"] = True
                box.value = "我的话"
        return False
    sim.fault("set_focus", times=None, when=on_focus)

    def at_read(args):
        if not state["armed"] or user == "draft":
            return False
        if user == "reads fail":
            return True
        if not state["done"]:
            state["done"] = True
            sim.user.type("又写")
        return False
    sim.fault("value_get", times=None, when=at_read)
    assert chores.forward(msg, "李四", "看看这个") is forwarded
    sim.clock.advance(0.1)
    assert sent(sim, "李四") == ([("forward", "你好", "forward"), ("text", "看看这个", "forward")] if forwarded else [])
    warned = [a for level, t, a in log_lines(caplog, logging.WARNING) if "原有" in t]
    assert warned == ([(3,)] if user == "draft" else [])


# The look that finds the added message alone in its box is the last thing before the send: what
# the user types into it as the forward moves the focus to the send button goes nowhere, and
# nothing is forwarded.
def test_typing_into_the_message_box_on_the_way_to_the_send_forwards_nothing(scene):
    sim, chores, msg, popout = scene
    typed = []

    def on_focus(args):
        if not typed and sim.forward_dialog() is not None and args[0].get("name") == "发送":
            typed.append(True)
            sim.user.type("又写")    # the box still holds the keyboard
        return False
    sim.fault("set_focus", times=None, when=on_focus)
    assert chores.forward(msg, "李四", "看看这个") is False
    assert typed
    sim.clock.advance(0.1)
    assert sent(sim, "李四") == []


# A caller's "\r\n" in the added message is one line break, whatever form the box reads one in.
@pytest.mark.parametrize("linebreak", ["\n", "\r", "\u2029"], ids=["lf", "cr", "paragraph"])
def test_the_added_message_is_written_with_one_form_of_line_break(scene, linebreak):
    sim, chores, msg, popout = scene
    sim.knobs.value_linebreak = linebreak
    assert chores.forward(msg, "李四", "看看\r\n这个") is True
    sim.clock.advance(0.1)
    assert sent(sim, "李四") == [("forward", "你好", "forward"), ("text", "看看\n这个", "forward")]
