"""Lookups: the cache keyed by logical name and root window, liveness of cached entries, waiting,
all hits, and the getters."""

import threading

import pytest

from pellix._platform import ElementGone
from pellix.infra.uia.selectors import resolver as R

DESKTOP_HWND = 0x00010010


def walks(sim, since):
    return sim.journal.count(op="children", since=since)


@pytest.fixture
def standin(sim):
    sim.reset()
    return sim


def test_second_lookup_comes_from_the_cache_without_a_walk(standin):
    sim = standin
    r = R.SelectorResolver()
    main = r.find_one("MAIN_WINDOW")
    assert main == sim.main().root.element()
    assert list(r._cache) == [f"MAIN_WINDOW::{DESKTOP_HWND}"]
    mark = sim.journal.mark()
    again = r.find_one("MAIN_WINDOW", root=sim.desktop_root().element())   # same key
    assert again == main and walks(sim, mark) == 0
    assert r.get_main_window() == main and walks(sim, mark) == 0


def test_entry_is_used_only_while_alive_and_replaced_by_the_next_hit(standin):
    sim = standin
    r = R.SelectorResolver()
    main = r.get_main_window()
    lst = r.find_one("SESSION_LIST", root=main)
    node = sim.find(control_type="ListControl", automation_id="session_list")
    assert lst == node.element()
    key = f"SESSION_LIST::{sim.main().handle}"
    assert r._cache_key("SESSION_LIST", main) == key
    new_node = node.rebuild()                     # same properties, new element
    mark = sim.journal.mark()
    again = r.find_one("SESSION_LIST", root=main)
    assert walks(sim, mark) > 0
    assert again == new_node.element() and r._cache[key] == new_node.element()


def test_miss_keeps_the_dead_entry(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(title="W")
    box = w.root.add("EditControl", name="box")
    r = R.SelectorResolver({"selectors": {"BOX": {"strategies": [{"by": "control", "name": "box"}]}}})
    assert r.find_one("BOX", root=w.root.element()) == box.element()
    box.vanish()
    assert r.find_one("BOX", root=w.root.element()) is None
    assert list(r._cache) == [f"BOX::{w.handle}"]


# The client asked first: the first strategy, where it is a "control" one whose conditions UI
# Automation can test itself, is one search of the root's descendants; a Name tested in part, no
# condition, another kind, or a search that finds nothing leaves the lookup to the chain's walks. A
# hit is stored as the chain's are: the next lookup is answered from the cache.
PANE_EDIT = {"by": "path", "path": [{"class_name": "Pane"}, {"control_type": "Edit"}]}


@pytest.mark.parametrize("strategies, asked, walked, found", [
    ([{"by": "control", "control_type": "Edit", "class_name": "Box"}], True, False, "box"),
    ([{"by": "control", "control_type": "EditControl", "name": "box"}], True, False, "box"),
    ([{"by": "control", "control_type": "Edit", "name_in": ["bo"]}], False, True, "box"),   # part of the Name
    ([{"by": "control", "class_name": "Nope", "timeout": 0.05}, PANE_EDIT], True, True, "box"),   # asked in vain
    ([PANE_EDIT], False, True, "box"),
    ([{"by": "control"}], False, False, "root"),                                  # the walk's first: the root
    ([{"by": "control", "class_name": 5, "timeout": 0.05}], False, True, None),   # no text: no property
], ids=["type+class", "name", "name_in", "missed", "path", "no-condition", "not-a-text"])
def test_an_asked_lookup_searches_once_where_the_client_can(sim, strategies, asked, walked, found):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(title="W")
    w.root.add("PaneControl", class_name="Other").add("TextControl", name="box")
    nodes = {"root": w.root, "box": w.root.add("PaneControl", class_name="Pane").add(
        "EditControl", class_name="Box", name="box")}
    r = R.SelectorResolver({"selectors": {"BOX": {"strategies": strategies}}})
    mark = sim.journal.mark()
    hit = r._resolve_one_asked("BOX", root=w.root.element())
    assert hit == (nodes[found].element() if found else None)
    assert (sim.journal.count(op="find_first", since=mark) == 1) is asked
    assert (walks(sim, mark) > 0) is walked
    if found:
        mark = sim.journal.mark()
        assert r._resolve_one_asked("BOX", root=w.root.element()) == hit
        assert walks(sim, mark) == 0 and sim.journal.count(op="find_first", since=mark) == 0


def test_an_asked_hit_gone_before_its_liveness_test_is_not_handed_out(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(title="W")
    box = w.root.add("EditControl", class_name="Box")
    sim.fault("bounding_rectangle", times=None,
              when=lambda args: args[0]["serial"] == box.serial and box.vanish() and False)
    r = R.SelectorResolver({"selectors": {"BOX": {"strategies": [
        {"by": "control", "class_name": "Box", "timeout": 0.05}]}}})
    assert r._resolve_one_asked("BOX", root=w.root.element()) is None
    assert list(r._cache) == []


def test_a_new_entry_drops_those_of_windows_gone(sim):
    # A main window back from the tray has a new handle: the entries of windows closed since go
    # with the next entry stored; those of windows that exist stay, whatever their element.
    sim.reset(scene="none")
    sim.clock.use_virtual()
    r = R.SelectorResolver({"selectors": {"BOX": {"strategies": [{"by": "control", "name": "box"}]}}})
    stays = sim.add_window(title="K")
    box = stays.root.add("EditControl", name="box")
    assert r.find_one("BOX", root=stays.root.element()) == box.element()
    box.vanish()
    for n in range(5):
        w = sim.add_window(title="W%d" % n)
        w.root.add("EditControl", name="box")
        assert r.find_one("BOX", root=w.root.element()) is not None
        w.close()
    assert list(r._cache) == [f"BOX::{stays.handle}", f"BOX::{w.handle}"]


def test_live_entry_hides_a_chain_that_no_longer_builds(sim):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    box = w.root.add("EditControl", name="box")
    doc = {"selectors": {"BOX": {"strategies": [{"by": "control", "name": "{who}"}]}}}
    r = R.SelectorResolver(doc)
    assert r.resolve_one("BOX", root=w.root.element(), who="box") == box.element()
    doc["selectors"]["BOX"]["strategies"].insert(0, {"name": "no kind"})   # used in place
    assert r.resolve_one("BOX", root=w.root.element()) == box.element()
    r.clear_cache()
    with pytest.raises(R.StrategyBuildError):
        r.resolve_one("BOX", root=w.root.element())


def test_roots_without_a_window_handle_share_one_entry(sim):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    a = w.root.add("PaneControl", name="a")
    b = w.root.add("PaneControl", name="b")
    a.add("EditControl", name="box-a")
    b.add("EditControl", name="box-b")
    r = R.SelectorResolver({"selectors": {"BOX": {"strategies": [{"by": "control", "control_type": "Edit"}]}}})
    first = r.find_one("BOX", root=a.element())
    assert first.Name == "box-a"
    assert r.find_one("BOX", root=b.element()) == first            # key BOX::0 for both
    assert r._cache_key("BOX", None) == "BOX::0"


def test_errors_pass_through_or_become_none(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(title="W")
    p = w.root.add("PaneControl", name="p")
    doc = {"selectors": {"BOX": {"strategies": [{"by": "list_item", "name": "x"}]},
                         "BAD": {"strategies": [{"by": "control", "name": "{}"}]}}}
    r = R.SelectorResolver(doc)
    assert r.find_one("ABSENT", root=w.root.element()) is None
    assert r.resolve_all("ABSENT") == []
    with pytest.raises(IndexError):
        r.find_one("BAD", root=w.root.element())
    p.fail("ControlTypeName", times=None, error="gone")
    with pytest.raises(ElementGone):
        r.find_one("BOX", root=w.root.element())


def test_wait_for_catches_an_element_that_appears_later(sim):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    r = R.SelectorResolver({"selectors": {"BOX": {"strategies": [
        {"by": "control", "control_type": "Edit", "name": "late", "timeout": 0.05}]}}})
    timer = threading.Timer(0.3, lambda: w.root.add("EditControl", name="late"))
    timer.start()
    try:
        found = r.wait_for("BOX", root=w.root.element(), timeout=3.0)
    finally:
        timer.join()
    assert found is not None and found.Name == "late"


def test_wait_for_deadline_and_single_attempt(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    w = sim.add_window(title="W")
    r = R.SelectorResolver({"selectors": {"P": {"strategies": [{"by": "path", "path": [{"name": "no"}]}]}}})
    mark = sim.journal.mark()
    assert r.wait_for("P", root=w.root.element(), timeout=0) is None
    assert sum(1 for rec in sim.journal(op="children", since=mark)
               if rec.args[0]["serial"] == w.root.serial) == 1
    t0 = sim.clock.now()
    assert r.wait_for("ABSENT", root=w.root.element()) is None
    assert sim.clock.now() - t0 >= 2.0


def test_resolve_all_takes_the_first_non_empty_list_and_caches_nothing(sim):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    for n in ("x", "y"):
        w.root.add("ButtonControl", name=n)
    r = R.SelectorResolver({"selectors": {"B": {"strategies": [
        {"by": "control", "control_type": "Edit"},
        {"by": "window", "class_name": "TestWindow"},
        {"by": "control", "control_type": "Button"}]}}})
    assert [e.Name for e in r.resolve_all("B", root=w.root.element())] == ["x", "y"]
    assert r._cache == {}


def test_getters_under_an_explicit_root_do_not_look_for_the_main_window(sim):
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    w.root.add("EditControl", class_name="mmui::ChatInputField", name="输入")
    w.root.add("ButtonControl", class_name="mmui::XButton", name="发送")
    r = R.SelectorResolver()
    assert r.get_chat_input(root=w.root.element()).Name == "输入"
    assert r.get_send_button(root=w.root.element()).Name == "发送"
    assert not any(k.startswith("MAIN_WINDOW") for k in r._cache)


def test_getters_without_a_main_window_return_none(sim):
    sim.reset(scene="none")
    sim.clock.use_virtual()
    r = R.SelectorResolver()
    assert r.get_main_window() is None
    assert r.get_chat_input() is None and r.get_send_button() is None
    assert list(r._cache) == []


def test_default_document_finds_the_standin_elements(standin):
    sim = standin
    sim.add_chat("张三")
    r = R.SelectorResolver()
    main = r.get_main_window()
    assert r.find_one("SESSION_LIST", root=main).AutomationId == "session_list"
    assert r.find_one("CHAT_SEARCH_BOX", root=main).ClassName == "mmui::XValidatorTextEdit"


def test_walk_budget_bounds_the_elements_read(sim):
    sim.reset(scene="none", journal_size=10**6)   # every read of the walks is counted
    sim.clock.use_virtual()
    w = sim.add_window(title="Big")
    for i in range(30):
        pane = w.root.add("PaneControl", name=f"p{i}")
        for j in range(330):
            pane.add("TextControl", name="t")
    r = R.SelectorResolver({})
    mark = sim.journal.mark()
    r._exec_strategy({"by": "control", "control_type": "Edit", "timeout": 0}, w.root.element())
    reads = sim.journal.count(op="control_type_name", since=mark)
    passes = sum(1 for rec in sim.journal(op="children", since=mark) if rec.args[0]["serial"] == w.root.serial)
    assert passes >= 1 and reads == 8000 * passes


def test_lookups_on_several_threads_share_the_cache_safely(sim):
    import threading
    sim.reset(scene="none")
    w = sim.add_window(title="W")
    w.root.add("EditControl", name="box")
    r = R.SelectorResolver({"selectors": {"BOX": {"strategies": [{"by": "control", "name": "box"}]}}})
    root = w.root.element()
    errors = []

    def worker(n):
        try:
            for i in range(150):
                if n == 0 and i % 10 == 0:
                    r.clear_cache()
                assert r.find_one("BOX", root=root).Name == "box"
        except Exception as exc:            # reported below, on the test's thread
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and list(r._cache) == [f"BOX::{w.handle}"]
