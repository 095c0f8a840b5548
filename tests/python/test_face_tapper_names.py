"""The sender's name read from the avatar element in the item's subtree and from the focus: the
class and name rules, the two readers' process tests, the walk's order and its 60-element bound."""

import pytest

from pellix.infra.uia import face_tapper as ft

HEAD = "mmui::ContactHeadView"
CLIENT = 4242


@pytest.fixture
def item(sim):
    w = sim.add_window(pid=CLIENT)                                   # in front: its focus is the keyboard's
    return w.root.add("ListItemControl")


@pytest.mark.parametrize(
    "cls, name, pid, expected_pid, tree, focus",
    [
        (HEAD, " 张三 ", None, CLIENT, "张三", "张三"),
        (" mmui::ContactHeadView\t", "张三", None, CLIENT, "张三", "张三"),
        ("mmui::contactheadview", "张三", None, CLIENT, None, None),
        (HEAD + "Ex", "张三", None, CLIENT, None, None),
        (HEAD, "  ", None, CLIENT, None, None),
        (HEAD, "张三", 5151, CLIENT, None, None),                     # another process
        (HEAD, "张三", 0, CLIENT, "张三", None),                      # pid 0 passes the tree read only
        (HEAD, "张三", 5151, 0, "张三", "张三"),                      # nothing expected: no process test
    ],
)
def test_both_readers(sim, item, cls, name, pid, expected_pid, tree, focus):
    head = item.add("ButtonControl", class_name=cls, name=name)
    if pid is not None:
        head.process_id = pid
    sim.set_focus(head)
    tapper = ft.FaceTapper()
    assert tapper._read_nickname_from_tree(item.element(), expected_pid) == tree
    assert tapper._read_nickname_from_focus(expected_pid) == focus


def test_the_tree_read_takes_the_first_usable_avatar_breadth_first(sim, item):
    item.add("PaneControl").add("ButtonControl", class_name=HEAD, name="深处")
    item.add("ButtonControl", class_name=HEAD, name=" ")             # blank: skipped
    item.add("ButtonControl", class_name=HEAD, name="近处")
    assert ft.FaceTapper()._read_nickname_from_tree(item.element(), CLIENT) == "近处"
    assert ft.FaceTapper()._read_nickname_from_tree(None, CLIENT) is None


@pytest.mark.parametrize("fillers, found", [(58, True), (59, False)])
def test_the_tree_read_visits_60_elements_with_the_item(sim, item, fillers, found):
    for _ in range(fillers):
        item.add("PaneControl")
    item.add("ButtonControl", class_name=HEAD, name="张三")
    assert (ft.FaceTapper()._read_nickname_from_tree(item.element(), CLIENT) == "张三") is found
