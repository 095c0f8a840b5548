"""Strategy execution: what each kind finds, how it misses, its budget, and the predicates."""

import re

import pytest

from pellix.infra.uia.selectors.resolver import SelectorResolver


@pytest.fixture
def r():
    return SelectorResolver({})


@pytest.fixture
def ui(sim):
    """A small window on a bare desktop, plus a foreign window to show where "window" looks."""
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(class_name="Qt51514QWindowIcon", element_class="mmui::MainWindow", title="微信")
    root = w.root
    header = root.add("PaneControl", class_name="Header", name="header")
    anchor = header.add("TextControl", name="会话标题")
    edit = header.add("EditControl", class_name="X", name="e1")
    body = root.add("PaneControl", class_name="Body", name=" body ")
    lst = body.add("ListControl", class_name="mmui::XTableView", automation_id="lst", name="列表")
    alice = lst.add("ListItemControl", name="Alice")
    bob = lst.add("ListItemControl", name="")
    bob.add("TextControl", name="Bob")
    carol = lst.add("ListItemControl", name="Carol Smith")
    send = root.add("ButtonControl", class_name="mmui::XButton", name="发送")
    other = sim.add_window(class_name="Other", title="别的")
    return {"sim": sim, "win": w, "root": root, "main": root.element(), "anchor": anchor,
            "edit": edit, "body": body, "list": lst, "alice": alice, "bob": bob, "carol": carol,
            "send": send, "other": other}


def same(element, node):
    return element is not None and element == node.element()


def passes(sim, node, since):
    """How many walks listed `node`'s children since the mark."""
    return sum(1 for rec in sim.journal(op="children", since=since) if rec.args[0]["serial"] == node.serial)


HITS = [
    ({"by": "window", "class_name": "mmui::MainWindow"}, "root"),
    ({"by": "window", "class_name": "mmui::MainWindow", "name_in": ["Weixin", "微"]}, "root"),
    ({"by": "window", "name_in": "微信"}, "root"),                 # one text is one entry
    ({"by": "control", "control_type": "Edit"}, "edit"),
    ({"by": "control", "control_type": "ListControl", "automation_id": "lst"}, "list"),
    ({"by": "control", "control_type": "Button", "name_in": ["Send", "发送"]}, "send"),
    ({"by": "control", "class_name": "mmui::XButton", "name": "发送"}, "send"),
    ({"by": "control"}, "root"),                                    # no condition: main itself
    ({"by": "near_text", "anchor_in": ["标题"], "control_type": "Edit"}, "edit"),
    ({"by": "near_text", "anchor_in": "会话", "control_type": "Text"}, "anchor"),
    ({"by": "near_text", "anchor_in": ["Bob"], "control_type": "ListItem"}, "alice"),
    ({"by": "path", "path": [{"control_type": "Pane", "class_name": "Body"},
                             {"control_type": "List"}, {"name": "Carol Smith"}]}, "carol"),
    ({"by": "path", "path": [{"class_name": "Body"}], "name": "body"}, "body"),   # trimmed Name
    ({"by": "path", "path": [{"class_name": "Body"}], "name_in": ["x", "body"]}, "body"),
    ({"by": "path", "path": [{"automation_id": "lst"}], "name_regex": "表$"}, "list"),
    ({"by": "path", "path": []}, "root"),
    ({"by": "list_item", "name": "Alice"}, "alice"),
    ({"by": "list_item", "name_regex": "Car"}, "carol"),
    ({"by": "list_item", "child_text_regex": "Bo"}, "bob"),
    ({"by": "list_item", "control_type": "List", "name_regex": "列"}, "list"),
]


@pytest.mark.parametrize("strategy, target", HITS)
def test_each_kind_finds_its_element(ui, r, strategy, target):
    assert same(r._exec_strategy(strategy, ui["main"]), ui[target])


MISSES = [
    {"by": "window", "class_name": "mmui::MainWindow", "name_in": ["weixin"]},   # case matters
    {"by": "control", "control_type": "Edit", "name": "E1"},
    {"by": "control", "control_type": "Button", "name_in": ["Send"]},
    {"by": "near_text", "anchor_in": ["标题"]},                                 # no target type
    {"by": "near_text", "anchor_in": ["没有"], "control_type": "Edit"},
    {"by": "list_item", "name_regex": "Smith"},                                  # anchored at the start
    {"by": "list_item"},                                                         # nothing to test
    {"by": "list_item", "control_type": "", "name": "Alice"},
]


@pytest.mark.parametrize("strategy", MISSES)
def test_polling_kinds_miss_cleanly_after_their_budget(ui, r, strategy):
    sim = ui["sim"]
    mark = sim.journal.mark()
    assert r._exec_strategy(strategy, ui["main"]) is None
    root = sim.desktop_root() if strategy["by"] == "window" else ui["root"]
    assert passes(sim, root, mark) >= 10          # 0.6 s of passes 0.03 s apart


@pytest.mark.parametrize("strategy", [
    {"by": "path", "path": [{"class_name": "Nope"}]},
    {"by": "path", "path": [{"class_name": "Body"}], "name": ""},          # exact trimmed Name
    {"by": "path", "path": [{"class_name": "Body"}], "name_in": ["bod"]},  # whole entries only
    {"by": "path", "path": [{"class_name": "Body"}], "name_regex": "("},   # invalid: no match
])
def test_path_misses_at_once_without_polling(ui, r, strategy):
    t0 = ui["sim"].clock.now()
    assert r._exec_strategy(strategy, ui["main"]) is None
    assert ui["sim"].clock.now() == t0


@pytest.mark.parametrize("strategy", [{"by": "Window", "class_name": "mmui::MainWindow"},
                                      {"class_name": "mmui::MainWindow"}, {"by": None}])
def test_unknown_kind_returns_none_without_walking(ui, r, strategy):
    mark = ui["sim"].journal.mark()
    assert r._exec_strategy(strategy, ui["main"]) is None
    assert ui["sim"].journal.count(iface="uia", since=mark) == 0


@pytest.mark.parametrize("timeout, most", [(0, 2), (-3, 2), (0.05, 2)])
def test_small_budgets_count_as_five_hundredths(ui, r, timeout, most):
    sim = ui["sim"]
    mark = sim.journal.mark()
    assert r._exec_strategy({"by": "control", "name": "nope", "timeout": timeout}, ui["main"]) is None
    assert 1 <= passes(sim, ui["root"], mark) <= most


def test_window_kind_searches_the_desktop_whatever_main_is(ui, r):
    found = r._exec_strategy({"by": "window", "class_name": "Other"}, ui["edit"].element())
    assert same(found, ui["other"].root)


def test_list_item_with_invalid_pattern_raises_before_walking(ui, r):
    mark = ui["sim"].journal.mark()
    with pytest.raises(re.error):
        r._exec_strategy({"by": "list_item", "child_text_regex": "("}, ui["main"])
    assert ui["sim"].journal.count(op="children", since=mark) == 0


@pytest.mark.parametrize("path, error", [
    (["Body"], AttributeError),        # a hop that is not a map
    (None, TypeError),                 # present but null: not "no hops"
    (5, TypeError),
])
def test_path_value_or_hop_of_the_wrong_shape_raises(ui, r, path, error):
    with pytest.raises(error):
        r._exec_strategy({"by": "path", "path": path}, ui["main"])


def test_vanished_element_met_in_a_walk_passes_through(ui, r):
    ui["alice"].fail("ControlTypeName", times=None, error="gone")
    from pellix._platform import ElementGone
    with pytest.raises(ElementGone):
        r._exec_strategy({"by": "list_item", "name": "Carol Smith"}, ui["main"])


def test_exec_all(ui, r):
    items = r._exec_strategy_all({"by": "control", "control_type": "ListItem"}, ui["main"])
    assert [e.Name for e in items] == ["Alice", "", "Carol Smith"]
    one = r._exec_strategy_all({"by": "path", "path": [{"automation_id": "lst"}]}, ui["main"])
    assert len(one) == 1 and same(one[0], ui["list"])
    for kind in ["window", "near_text", "list_item"]:
        assert r._exec_strategy_all({"by": kind, "name": "Alice", "class_name": "mmui::MainWindow",
                                     "anchor_in": ["Bob"], "control_type": "ListItem"}, ui["main"]) == []
    assert r._exec_strategy_all({"by": "path", "path": [{"name": "nope"}]}, ui["main"]) == []


@pytest.mark.parametrize("arr, ok", [
    (None, True), ([], True), ("", True), (["Car"], True), ("Smith", True), (["smith"], False),
    (["x", "ol S"], True), (["x"], False),
])
def test_name_in_ok(ui, r, arr, ok):
    assert SelectorResolver._name_in_ok(ui["carol"].element(), arr) is ok


@pytest.mark.parametrize("expect, ok", [
    ({}, True),
    ({"ControlTypeName": "ListItemControl", "Name": "Carol Smith"}, True),
    ({"ControlTypeName": "ListItem"}, False),                  # compared as given
    ({"Name": "carol smith"}, False),
    ({"AutomationId": "x"}, False),
])
def test_match_attrs(ui, r, expect, ok):
    assert SelectorResolver._match_attrs(ui["carol"].element(), expect) is ok


def test_match_attrs_turns_a_failing_read_into_false(ui, r):
    ui["carol"].vanish()
    assert SelectorResolver._match_attrs(ui["carol"].element(), {"Name": "Carol Smith"}) is False


@pytest.mark.parametrize("s, ok", [
    ({}, True), ({"name": ""}, False), ({"name": "Bob"}, True), ({"name_in": ["Bob", "x"]}, True),
    ({"name_in": ["Bo"]}, False), ({"name_in": "Bob"}, True), ({"name_regex": "o"}, True),
    ({"name_regex": "^o"}, False), ({"name_regex": "["}, False), ({"name_regex": ""}, True),
])
def test_extra_name_filter(s, ok):
    assert SelectorResolver._extra_name_filter("Bob", s) is ok
