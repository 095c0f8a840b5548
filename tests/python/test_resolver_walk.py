"""The resolver's own bounded breadth-first walk and the queries beside it."""

import threading

import pytest

from pellix.infra.uia.selectors.resolver import SelectorResolver


@pytest.fixture
def r():
    return SelectorResolver({})


@pytest.fixture
def tree(sim):
    """root -> A (List), B (Pane); A -> C (ListItem "c"); B -> D (List "d")."""
    sim.reset(scene="none")
    w = sim.add_window(title="Tree")
    root = w.root
    a = root.add("ListControl", class_name="L", name="A", automation_id="a")
    b = root.add("PaneControl", name="B")
    c = a.add("ListItemControl", name="c")
    d = b.add("ListControl", class_name="L", name="d")
    return {"root": root, "A": a, "B": b, "C": c, "D": d}


def names(elements):
    return [e.Name for e in elements]


def listed(sim, since):
    return [rec.args[0]["serial"] for rec in sim.journal(op="children", since=since)]


def test_walk_is_level_order_and_lazy(sim, r, tree):
    assert names(r._iter_bfs(tree["root"].element())) == ["Tree", "A", "B", "c", "d"]
    assert names(r.iter_bfs(tree["root"].element(), max_nodes=3)) == ["Tree", "A", "B"]
    it = r._iter_bfs(tree["root"].element(), 1)
    mark = sim.journal.mark()
    assert next(it).Name == "Tree" and listed(sim, mark) == []
    with pytest.raises(StopIteration):
        next(it)                                   # lists the root's children, then ends
    assert listed(sim, mark) == [tree["root"].serial]


def test_budget_beyond_32_bits_walks_the_whole_tree(r, tree):
    root = tree["root"].element()
    assert names(r._iter_bfs(root, 2**32)) == ["Tree", "A", "B", "c", "d"]
    assert names(r.find_children(root, max_nodes=2**32 + 1)) == ["Tree", "A", "B", "c", "d"]
    assert r.first_match(root, lambda e: e.Name == "d", max_nodes=2**32).Name == "d"


def test_one_walk_stepped_from_two_threads_refuses_the_second(sim, r, tree):
    entered, release = threading.Event(), threading.Event()

    def hold(args):                    # blocks the walk's children listing of the root
        entered.set()
        release.wait(5)
        return False

    it = r._iter_bfs(tree["root"].element())
    assert next(it).Name == "Tree"
    sim.fault("children", when=hold)
    got = []
    t = threading.Thread(target=lambda: got.append(next(it).Name))
    t.start()
    try:
        assert entered.wait(5)
        with pytest.raises(ValueError):
            next(it)
    finally:
        release.set()
        t.join()
    assert got == ["A"] and names(it) == ["B", "c", "d"]


def test_failed_listing_drops_one_subtree_only(r, tree):
    tree["A"].fail_children()
    assert names(r._iter_bfs(tree["root"].element())) == ["Tree", "A", "B", "d"]


@pytest.mark.parametrize("max_nodes", [0, -5])
def test_no_budget_hands_out_nothing_and_reads_nothing(sim, r, tree, max_nodes):
    mark = sim.journal.mark()
    calls = []
    assert list(r._iter_bfs(tree["root"].element(), max_nodes)) == []
    assert r.first_match(tree["root"].element(), calls.append, max_nodes) is None and calls == []
    assert r.find_children(tree["root"].element(), max_nodes=max_nodes) == []
    assert sim.journal.count(iface="uia", since=mark) == 0


def test_none_root_is_handed_out_as_it_is(r):
    assert list(r._iter_bfs(None)) == [None]
    assert r._children_safe(None) == []


def test_first_match_skips_elements_whose_test_raises(r, tree):
    def pred(e):
        if e.Name in ("Tree", "A"):
            raise RuntimeError("boom")
        return e.ControlTypeName in ("ListControl", "PaneControl")
    assert r.first_match(tree["root"].element(), pred).Name == "B"
    assert r.first_match(tree["root"].element(), lambda e: True).Name == "Tree"
    assert r.first_match(tree["root"].element(), lambda e: False) is None


def test_first_match_lets_an_interrupt_through(r, tree):
    def pred(e):
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        r.first_match(tree["root"].element(), pred)


@pytest.mark.parametrize("filters, expected", [
    ({}, ["Tree", "A", "B", "c", "d"]),
    ({"control_type": "List"}, ["A", "d"]),
    ({"control_type": "ListControl"}, ["A", "d"]),
    ({"control_type": "list"}, []),
    ({"control_type": "List", "automation_id": "a"}, ["A"]),
    ({"class_name": "L", "name": "d"}, ["d"]),
    ({"name": "D"}, []),
])
def test_find_children_filters(r, tree, filters, expected):
    assert names(r.find_children(tree["root"].element(), **filters)) == expected


def test_find_children_skips_an_element_whose_property_fails(r, tree):
    tree["A"].fail("ControlTypeName", times=None)
    assert names(r.find_children(tree["root"].element(), control_type="List")) == ["d"]


def test_children_safe_of_a_vanished_element_is_empty(r, tree):
    e = tree["A"].element()
    assert names(r._children_safe(e)) == ["c"]
    tree["A"].vanish()
    assert r._children_safe(e) == []


def test_default_root_is_the_desktop_root(sim):
    root = SelectorResolver._default_root()
    assert root == sim.desktop_root().element()
