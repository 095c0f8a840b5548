"""deskkit: the lazy bounded walk, element identity, liveness and scrolling into view."""

import pytest

from pellix.infra.uia import deskkit


@pytest.fixture
def desk(sim):
    sim.reset(scene="none")
    return sim


@pytest.fixture
def tree(desk):
    """root -> A, B; A -> C; B -> D."""
    w = desk.add_window(title="Tree")
    root = w.root
    a = root.add("PaneControl", name="A")
    b = root.add("PaneControl", name="B")
    c = a.add("TextControl", name="C")
    d = b.add("TextControl", name="D")
    return {"root": root, "A": a, "B": b, "C": c, "D": d}


def listed(sim, since):
    """Serials of the elements whose children were listed since the mark."""
    return [r.args[0]["serial"] for r in sim.journal(op="children", since=since)]


def names(elements):
    return [e.Name for e in elements]


def test_walk_is_breadth_first_root_first(desk, tree):
    out = list(deskkit.iter_bfs(tree["root"].element()))
    assert names(out) == ["Tree", "A", "B", "C", "D"]


def test_walk_skips_children_that_cannot_be_listed(desk, tree):
    tree["A"].fail_children()
    out = list(deskkit.iter_bfs(tree["root"].element()))
    assert names(out) == ["Tree", "A", "B", "D"]


def test_walk_skips_a_vanished_element_after_handing_it_out(desk, tree):
    it = deskkit.iter_bfs(tree["root"].element())
    got = [next(it), next(it)]          # root, A
    tree["A"].vanish()
    got += list(it)
    assert len(got) == 4                 # root, A, B, D: C went with A
    assert names(got[2:]) == ["B", "D"]


def test_walk_lists_children_only_when_the_next_element_is_asked_for(desk, tree):
    it = deskkit.iter_bfs(tree["root"].element())
    assert iter(it) is it
    mark = desk.journal.mark()
    next(it)                                            # root
    assert listed(desk, mark) == []
    next(it)                                            # A: the root's children listed now
    assert listed(desk, mark) == [tree["root"].serial]
    next(it)                                            # B
    assert listed(desk, mark) == [tree["root"].serial, tree["A"].serial]


def test_consumer_that_stops_causes_no_further_listing(desk, tree):
    mark = desk.journal.mark()
    for e in deskkit.iter_bfs(tree["root"].element()):
        if e.Name == "A":
            break
    assert listed(desk, mark) == [tree["root"].serial]


@pytest.mark.parametrize("max_nodes", [0, -1, -100])
def test_budget_of_zero_or_less_yields_nothing(desk, tree, max_nodes):
    mark = desk.journal.mark()
    assert list(deskkit.iter_bfs(tree["root"].element(), max_nodes)) == []
    assert desk.journal.count(iface="uia", since=mark) == 0


def test_budget_of_one_yields_the_root_then_lists_once_and_ends(desk, tree):
    it = deskkit.iter_bfs(tree["root"].element(), max_nodes=1)
    mark = desk.journal.mark()
    assert next(it) is not None
    with pytest.raises(StopIteration):
        next(it)
    assert listed(desk, mark) == [tree["root"].serial]
    with pytest.raises(StopIteration):
        next(it)
    assert listed(desk, mark) == [tree["root"].serial]


ALL = ["Tree", "A", "B", "C", "D"]


@pytest.mark.parametrize("max_nodes, expected", [
    (2, ["Tree", "A"]), (3, ["Tree", "A", "B"]), (2.5, ["Tree", "A", "B"]),
    # as count < max_nodes would compare: NaN walks nothing, an infinity or a number past 64 bits
    # has no bound (or nothing under it)
    (float("nan"), []), (float("inf"), ALL), (float("-inf"), []), (1e300, ALL), (-1e300, []),
    (2**100, ALL), (-(2**100), []),
])
def test_budget_caps_the_elements_handed_out(desk, tree, max_nodes, expected):
    assert names(deskkit.iter_bfs(tree["root"].element(), max_nodes)) == expected


def test_walk_of_none_is_empty(desk):
    mark = desk.journal.mark()
    assert list(deskkit.iter_bfs(None)) == []
    assert desk.journal.count(since=mark) == 0


def test_default_budget_is_15000(desk):
    w = desk.add_window(title="Wide")
    for i in range(15001):
        w.root.add("TextControl", name=str(i))
    assert sum(1 for _ in deskkit.iter_bfs(w.root.element())) == 15000


# ---------------------------------------------------------------- runtime_id_hex

UNREADABLE = object()


@pytest.mark.parametrize(
    "runtime_id, prop, expected",
    [
        ([42, 265, 3], None, "2A.109.3"),
        ([0], None, "0"),
        ([1, -1], None, "1.-1"),
        ([-2147483648, 2147483647], None, "-80000000.7FFFFFFF"),
        ([255, 16], [9, 9], "FF.10"),          # the property is only a second source
        (UNREADABLE, [1, 2], "1.2"),
        ([], [1, 2], "1.2"),
        ([], [], None),
        ([], None, None),
        (UNREADABLE, None, None),
    ],
)
def test_runtime_id_hex(desk, runtime_id, prop, expected):
    node = desk.add_window(title="R").root.add("TextControl", name="x")
    if runtime_id is UNREADABLE:
        node.runtime_id_unreadable = True
    else:
        node.set_runtime_id(runtime_id)
    node.set_runtime_id_property(prop)
    assert deskkit.runtime_id_hex(node.element()) == expected


def test_runtime_id_hex_falls_back_when_the_call_fails_and_gives_none_when_both_fail(desk):
    node = desk.add_window(title="R").root.add("TextControl", name="x")
    node.set_runtime_id([7])
    node.set_runtime_id_property([1, 2])
    node.fail("RuntimeId", error="platform")
    assert deskkit.runtime_id_hex(node.element()) == "1.2"
    node.fail("RuntimeId", error="gone")
    node.fail("RuntimeIdProperty", error="platform")
    assert deskkit.runtime_id_hex(node.element()) is None


def test_runtime_id_hex_of_a_vanished_element_is_none(desk, tree):
    e = tree["C"].element()
    tree["C"].vanish()
    assert deskkit.runtime_id_hex(e) is None


# ---------------------------------------------------------------- is_alive

def test_is_alive_reads_the_rectangle_then_tests_once_without_waiting(desk, tree):
    mark = desk.journal.mark()
    assert deskkit.is_alive(tree["C"].element()) is True
    ops = [r.op for r in desk.journal(since=mark) if r.iface != "clock"]
    assert ops == ["bounding_rectangle", "exists"]
    assert desk.journal.count(op="sleep", since=mark) == 0


@pytest.mark.parametrize("fault", ["vanished", "rect_platform", "rect_gone", "exists_platform"])
def test_is_alive_false_on_every_failure(desk, tree, fault):
    node = tree["C"]
    e = node.element()
    if fault == "vanished":
        node.vanish()
    elif fault == "rect_platform":
        node.fail("BoundingRectangle", error="platform")
    elif fault == "rect_gone":
        node.fail("BoundingRectangle", error="gone")
    else:
        node.fail("exists", error="platform")
    mark = desk.journal.mark()
    assert deskkit.is_alive(e) is False
    if fault.startswith("rect"):
        # the existence test would pass, but an unreadable rectangle already decides
        assert desk.journal.count(op="exists", since=mark) == 0


def test_is_alive_of_none_or_a_non_element_is_false(desk):
    mark = desk.journal.mark()
    assert deskkit.is_alive(None) is False
    assert deskkit.is_alive(42) is False
    assert desk.journal.count(since=mark) == 0


# ---------------------------------------------------------------- scroll_into_view

def ops_since(sim, mark):
    return [r.op for r in sim.journal(since=mark) if r.iface == "uia"]


def test_scroll_into_view_uses_the_pattern_and_not_the_focus(desk, tree):
    node = tree["root"].add("ListItemControl", name="row", patterns=("ScrollItem",))
    mark = desk.journal.mark()
    deskkit.scroll_into_view(node.element())
    ops = ops_since(desk, mark)
    assert "scroll_into_view" in ops
    assert "set_focus" not in ops


def test_scroll_into_view_without_the_pattern_sets_the_focus(desk, tree):
    mark = desk.journal.mark()
    deskkit.scroll_into_view(tree["C"].element())
    ops = ops_since(desk, mark)
    assert "scroll_into_view" not in ops
    assert ops[-1] == "set_focus"


def test_scroll_into_view_that_fails_sets_the_focus(desk, tree):
    node = tree["root"].add("ListItemControl", name="row", patterns=("ScrollItem",))
    node.pattern_fault("ScrollItem", error="platform")
    mark = desk.journal.mark()
    deskkit.scroll_into_view(node.element())
    assert ops_since(desk, mark)[-1] == "set_focus"


def test_scroll_into_view_is_silent_when_everything_fails(desk, tree):
    node = tree["C"]
    node.knobs.focus = "raise"
    assert deskkit.scroll_into_view(node.element()) is None
    e = tree["D"].element()
    tree["D"].vanish()
    assert deskkit.scroll_into_view(e) is None

