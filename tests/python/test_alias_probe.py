"""Nicknames from the contact-profile pop-up against the stand-in's pop-up and its variants."""

import threading

import pytest

from pellix.infra.uia import alias_probe as ap
from pellix.infra.uia import deskkit

CLIENT = 4242


def test_quick_lookup_finds_the_clients_profile_popup(sim):
    assert ap.popup_hwnd_quick_by_pid(CLIENT) == 0
    w = sim.show_profile("张三")
    assert ap.popup_hwnd_quick_by_pid(CLIENT) == w.handle
    assert ap.read_nickname_from_popup_hwnd(w.handle) == "张三"


@pytest.mark.parametrize("pid", [CLIENT + 2 ** 32, CLIENT - 2 ** 32, CLIENT + 2 ** 64, -1, None])
def test_a_pid_that_is_no_process_id_matches_no_window(sim, pid):
    sim.show_profile("张三")
    assert ap._enum_top_windows_by_pid(pid) == [] and ap.popup_hwnd_quick_by_pid(pid) == 0


@pytest.mark.parametrize(
    "knobs, found",
    [({"profile_class": "Qt51514QWindowToolSaveBits"}, True), ({"profile_class": "qtWindow"}, False),
     ({"profile_class": "XQtWindow"}, False), ({"profile_shape": "level2"}, True), ({"profile_shape": "level3"}, False),
     ({"profile_shape": "13th_child"}, False), ({"profile_visible": False}, False), ({"profile_pid": "other"}, False)],
)
def test_which_windows_pass_the_popup_test(sim, knobs, found):
    for name, value in knobs.items():
        setattr(sim.knobs, name, value)
    w = sim.show_profile("张三")
    assert (ap.popup_hwnd_quick_by_pid(CLIENT) == w.handle) is found


def test_a_process_without_visible_windows_touches_no_ui_automation(sim):
    mark = sim.journal.mark()
    assert ap._enum_top_windows_by_pid(9999) == [] and ap.popup_hwnd_quick_by_pid(9999) == 0
    assert sim.journal.count(iface="uia", since=mark) == 0


def test_nickname_id_alone_confirms_a_popup_and_unreadable_nodes_are_skipped(sim):
    w = sim.add_window(class_name="mmui::ProfileUniquePop", pid=CLIENT)
    pane = w.root.add("PaneControl")
    assert not ap._looks_profile_popup_hwnd(w.handle)
    pane.add("TextControl", class_name="mmui::XLabel", automation_id=ap.NICK_AID)
    assert ap._looks_profile_popup_hwnd(w.handle)                    # level 2, whatever its class
    w2 = sim.add_window(class_name="QtPop", pid=CLIENT)
    view = w2.root.add("PaneControl", class_name=ap.PROFILE_CLASS)
    view.fail("AutomationId", times=None, error="platform")
    assert not ap._looks_profile_popup_hwnd(w2.handle)
    assert not ap._looks_profile_popup_hwnd(0)


@pytest.mark.parametrize(
    "shape, nickname, fast",
    [("normal", "张三", "张三"), ("broken_1", "张三", None), ("broken_3", "张三", None), ("broken_6", "张三", None),
     ("loose_aid", "张三", None), ("blank_nickname", None, None), ("aid_other_class", None, None),
     ("level3", "张三", "张三"), ("13th_child", "张三", "张三")],
)
def test_nickname_along_the_fixed_path_or_by_the_search(sim, shape, nickname, fast):
    sim.knobs.profile_shape = shape
    w = sim.show_profile("  张三 ")
    view = ap._find_contact_profile_view(w.root.element())
    assert ap._resolve_nick_fast(view) == fast
    assert ap.read_nickname_from_popup_hwnd(w.handle) == nickname


@pytest.mark.parametrize(
    "texts, nickname",
    [
        ([(ap.NICK_AID, "  "), ("x.nickname_button_view.alias", "别名")], None),   # the exact element ends it
        ([("a.nickname_button_view.b", " "), ("c.nickname_button_view.d", "李四")], "李四"),   # a blank loose one is passed
    ],
)
def test_the_search_passes(sim, texts, nickname):
    w = sim.add_window(pid=CLIENT)
    view = w.root.add("PaneControl", class_name=ap.PROFILE_CLASS)
    for aid, name in texts:
        view.add("TextControl", class_name=ap.NICK_CLASS, automation_id=aid, name=name)
    assert ap._resolve_nick_by_search(view.element()) == nickname
    assert ap.read_nickname_from_popup_hwnd(w.handle) == nickname


def test_profile_view_beyond_600_nodes_is_not_found(sim):
    w = sim.add_window(pid=CLIENT)
    for _ in range(600):
        w.root.add("PaneControl")
    w.root.add("PaneControl", class_name=ap.PROFILE_CLASS)
    assert ap._find_contact_profile_view(w.root.element()) is None
    assert ap.read_nickname_from_popup_hwnd(w.handle) is None


def test_closed_or_missing_windows_give_none_silently(sim, capsys):
    w = sim.show_profile("张三")
    w.close()
    assert ap.read_nickname_from_popup_hwnd(w.handle) is None
    assert ap.read_nickname_from_popup_hwnd(0) is None
    assert capsys.readouterr().err == ""


class Owner:
    """A small owner bound to the module's operations, with an element form of the pop-up test."""

    def __init__(self, fail=False):
        self.fail = fail

    _children = staticmethod(ap._children)
    _find_contact_profile_view = staticmethod(ap._find_contact_profile_view)
    _resolve_nick_fast = staticmethod(ap._resolve_nick_fast)
    _resolve_nick_by_search = staticmethod(ap._resolve_nick_by_search)

    def _looks_profile_popup(self, node):
        handle = deskkit.get_hwnd_from_ctrl(node)
        return handle != 0 and ap._looks_profile_popup_hwnd(handle)

    def _find_profile_popup(self):
        if self.fail:
            raise RuntimeError("no desktop")
        return ap._find_profile_popup(self)

    def get_nickname_noctx(self):
        return ap.get_nickname_noctx(self)


def test_get_nickname_initialises_ui_automation_for_its_thread_and_balances_it(sim, capsys):
    sim.show_profile("张三")
    result = {}
    t = threading.Thread(target=lambda: result.update(nick=ap.get_nickname(Owner())), name="nick")
    t.start()
    t.join()
    assert result["nick"] == "张三"
    records = [(r["op"], r["apartment"]) for r in sim.com()]
    assert records == [("init", "mta"), ("uninit", "mta")]
    assert capsys.readouterr().err == ""


def test_a_failing_owner_prints_one_report_and_gives_none(sim, capsys):
    assert ap.get_nickname(Owner(fail=True)) is None
    err = capsys.readouterr().err
    assert err.count("Traceback") == 1 and "RuntimeError: no desktop" in err
    assert [r["op"] for r in sim.com()] == ["init", "uninit"]
