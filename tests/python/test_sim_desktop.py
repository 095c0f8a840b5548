"""The simulated desktop as scripts see it: windows, nodes, elements, focus, journal, faults, clock."""

import struct
import threading

import pytest

from pellix import _platform


def key(vk, up=False):
    return struct.pack("<IIHHIIIQQ", 1, 0, vk, 0, 2 if up else 0, 0, 0, 0, 0)


def uni(ch, up=False):
    return struct.pack("<IIHHIIIQQ", 1, 0, 0, ord(ch), 4 | (2 if up else 0), 0, 0, 0, 0)


def typed(text):
    return [r for ch in text for r in (uni(ch), uni(ch, True))]


@pytest.fixture
def bare(sim):
    sim.reset(scene="none")
    return sim


def test_reset_scenes(sim):
    assert sim.main() is not None
    assert sim.foreground() == sim.main().handle
    sim.reset(scene="none")
    assert sim.main() is None
    assert [w.class_name for w in sim.windows()] == ["Notepad"]
    assert sim.foreground() == sim.foreign.window.handle
    sim.reset(scene="shell")
    assert sim.main() is None
    with pytest.raises(TypeError):
        sim.reset(no_such_knob=1)


def test_window_and_nodes(bare):
    w = bare.add_window(title="T", rect=(10, 20, 410, 320), element_class="Custom")
    assert w.handle == 0x000A0020
    node = w.root.add("EditControl", class_name="Edit", name="box", rect=(20, 30, 120, 60), patterns=("Value",), value="v")
    e = node.element()
    assert isinstance(e, _platform.Element)
    assert (e.Name, e.ClassName, e.ControlTypeName, e.BoundingRectangle) == ("box", "Edit", "EditControl", (20, 30, 120, 60))
    assert w.root.element().NativeWindowHandle == w.handle
    assert w.root.class_name == "Custom" and w.root.name == "T"
    assert bare.find(name="box", window=w) == node
    assert node.value == "v" and node.patterns == ["Value"]
    w.close()
    assert not node.alive and not e.Exists()
    with pytest.raises(_platform.ElementGone):
        e.Name


def test_lone_surrogates_survive(bare):
    w = bare.add_window(title="\ud800x")
    assert w.root.element().Name == "\ud800x"
    edit = w.root.add("EditControl", patterns=("Value",), value="")
    bare.set_focus(edit)
    bare.send_input(typed("a\udc00"))
    assert edit.value == "a\udc00"


def test_node_identity_operations(bare):
    w = bare.add_window()
    item = w.root.add("ListItemControl", name="row")
    old = item.element()
    rid = item.runtime_id
    assert rid == [42, w.handle, item.serial]
    copy = item.rebuild()
    assert copy.serial != item.serial and copy.runtime_id == rid
    assert not old.Exists()
    with pytest.raises(_platform.ElementGone):
        old.Name
    copy.set_runtime_id([1, -1])
    assert copy.runtime_id == [1, -1]
    copy.rekey()


@pytest.mark.parametrize("error, exc", [("gone", _platform.ElementGone), ("platform", _platform.PlatformError)])
def test_property_fault_on_nth_read(bare, error, exc):
    node = bare.add_window().root.add("TextControl", name="t")
    node.fail("Name", nth=2, times=1, error=error)
    e = node.element()
    assert e.Name == "t"
    with pytest.raises(exc):
        e.Name
    assert e.Name == "t"


def test_children_fault_and_focus_knob(bare):
    w = bare.add_window()
    w.root.fail_children(times=1)
    with pytest.raises(_platform.PlatformError):
        w.root.element().GetChildren()
    assert w.root.element().GetChildren() == []
    node = w.root.add("EditControl")
    node.knobs.focus = "ignore"
    assert node.knobs.focus == "ignore"
    with pytest.raises(ValueError):
        node.knobs.focus = "sometimes"


def test_keys_land_in_the_foreground_window(bare):
    w = bare.add_window(rect=(0, 0, 300, 300))
    edit = w.root.add("EditControl", patterns=("Value",), value="")
    bare.set_focus(edit)
    bare.send_input(typed("hi"))
    bare.set_foreground(bare.foreign.window)
    bare.send_input(typed("x") + [key(0x0D), key(0x0D, True)])
    assert edit.value == "hi"
    assert bare.keys(bare.foreign.window) == "x{Enter}"
    assert [e["text"] for e in bare.events("keys_typed")] == ["hi", "x{Enter}"]


def test_journal_records_exact_input_bytes(bare):
    recs = typed("\u00e9") + [key(0x11), key(0x56), key(0x56, True), key(0x11, True)]
    mark = bare.journal.mark()
    assert bare.send_input(recs) == 6
    (r,) = bare.journal(op="send_input", since=mark)
    assert r.iface == "input" and r.error is None and r.result == 6
    assert r.args == (recs,)
    assert all(len(b) == 40 for b in r.args[0])
    assert bare.journal.count(iface="input", since=mark) == 1
    bare.journal.clear()
    assert bare.journal() == []


def test_the_journal_window_messages_events_and_clipboard_writes_keep_only_the_latest(sim, tmp_path):
    # A long run (a listener answering for hours, a scroll of many notches, a paste per send) must
    # not grow the stand-in without bound: each log keeps about as many entries as the journal's size.
    import pellix.infra.uia.pane_glide as pg
    from pellix.infra.uia import copytray

    sim.reset(journal_size=50)
    sim.clock.use_virtual()
    chat = sim.add_chat("Alice")
    item = chat.deliver_text("Alice", "x", height=78)
    win = sim.open_popout("Alice", rect=(100, 100, 900, 900))
    vp = pg.MessageViewport(win.root.element(), item.element())
    mark = sim.journal.mark()
    vp.wheel(400)
    records = sim.journal()
    assert len(records) <= 50 and records[-1].seq == sim.journal.mark() - 1
    assert records[0].seq > mark
    assert 0 < len(win.messages()) <= 100 and len(sim.events()) <= 100
    (tmp_path / "a.txt").write_bytes(b"a")
    for _ in range(120):
        assert copytray.set_clipboard_files([str(tmp_path / "a.txt")])
    assert 50 <= len(sim.clipboard.history()) <= 100
    assert sim.clipboard.files() == [str(tmp_path / "a.txt")]


def test_journal_elements_threads_and_errors(bare):
    w = bare.add_window(title="T")
    e = w.root.element()
    e.Name
    t = threading.Thread(target=lambda: e.ClassName)
    t.start()
    t.join()
    a, b = bare.journal(iface="uia")
    assert a.args == ({"serial": w.root.serial, "runtime_id": [42, w.handle], "class_name": "TestWindow", "name": "T"},)
    assert a.thread != b.thread and a.seq < b.seq
    assert a.result == "T"
    w.close()
    with pytest.raises(_platform.ElementGone):
        e.Name
    assert bare.journal(op="name")[-1].error == "ElementGone"
    assert len(bare.journal(element=w.root)) == 3


def test_generic_fault_with_predicate_and_result(bare):
    enter = key(0x0D)
    f = bare.fault("send_input", times=None, when=lambda args: enter in args[0], result=0)
    assert bare.send_input(typed("a")) == 2
    assert bare.send_input([enter]) == 0
    assert bare.send_input([enter]) == 0
    assert f.hits == 2
    f.clear()
    assert bare.send_input([enter]) == 1


@pytest.mark.parametrize("error, exc", [
    ("platform", _platform.PlatformError),
    ("gone", _platform.ElementGone),
    ("timeout", _platform.CallTimedOut),
])
def test_generic_fault_raises(bare, error, exc):
    w = bare.add_window(title="T")
    bare.fault("name", nth=2, error=error)
    e = w.root.element()
    assert e.Name == "T"
    with pytest.raises(exc):
        e.Name
    assert e.Name == "T"
    assert bare.journal(op="name")[1].error == exc.__name__


def test_posted_messages_and_hung_windows(bare):
    w = bare.add_window()
    bare.clock.use_virtual()
    assert bare.post_message(w, 0x0201, 1, 0x00100020)
    assert w.messages() == []
    bare.clock.advance(0.01)
    assert w.messages() == [(0x0201, 1, 0x00100020)]
    w.knobs.hung = True
    assert bare.post_message(w, 0x0202)
    bare.clock.advance(1)
    assert len(w.messages()) == 1
    w.knobs.hung = False
    bare.clock.advance(0.01)
    assert len(w.messages()) == 2


def test_virtual_clock_and_wait_for(bare):
    bare.clock.use_virtual()
    t0 = bare.clock.now()
    assert not bare.wait_for(lambda: False, 5)
    assert bare.clock.now() - t0 == pytest.approx(5)
    bare.clock.advance(2.5)
    assert bare.clock.now() - t0 == pytest.approx(7.5)
    bare.clock.use_real()
    assert bare.wait_for(lambda: True, 0)


def test_real_clock_speed(bare):
    bare.clock.speed = 100
    t0 = bare.clock.now()
    bare.clock.sleep(2)   # 20 ms of real time
    assert bare.clock.now() - t0 >= 2


def test_clipboard_script_side(bare):
    bare.clipboard.set_text("héllo")
    assert bare.clipboard.text() == "héllo"
    assert bare.clipboard.formats() == [13]
    assert bare.clipboard.raw(13) == "héllo\0".encode("utf-16-le")
    assert bare.clipboard.holder() is None
    assert bare.clipboard.history()[-1]["thread"] == "script"


def test_registry_is_dict_like(bare):
    env = bare.registry[r"HKCU\Environment"]
    assert "QT_ACCESSIBILITY" not in env
    env["QT_ACCESSIBILITY"] = "1"
    assert bare.registry[r"HKCU\Environment"]["QT_ACCESSIBILITY"] == "1"
    with pytest.raises(KeyError):
        env["missing"]


def test_knobs(sim):
    assert sim.knobs.foreground_policy == "open"
    sim.knobs.foreground_policy = "locked"
    assert sim.knobs.foreground_policy == "locked"
    with pytest.raises(AttributeError):
        sim.knobs.no_such_knob = 1
    with pytest.raises(ValueError):
        sim.knobs.foreground_policy = "lokced"
    assert sim.knobs.foreground_policy == "locked"
    sim.reset(post_latency=0.5)
    assert sim.knobs.post_latency == 0.5
    assert sim.knobs.foreground_policy == "open"


def test_wait_for_passes_predicate_errors(bare):
    def boom():
        raise KeyError("x")

    with pytest.raises(KeyError):
        bare.wait_for(boom, 1)


def test_process_exit_with_host_objects_held(tmp_path):
    """A predicate and pending reactions held by the desktop at exit do not crash the interpreter."""
    import child_process
    import sys

    script = tmp_path / "exit.py"
    script.write_text(
        "from pellix import _sim\n"
        "_sim.reset()\n"
        "_sim.fault('send_input', times=None, when=lambda args: True, result=0)\n"
        "_sim.clipboard.set_text('x')\n"
        "_sim.post_message(_sim.main(), 0x0201, 0, 0)\n"
        "assert _sim.send_input([bytes(40)]) == 0\n"
    )
    for _ in range(3):
        r = child_process.run([sys.executable, str(script)], timeout=60, text=False)
        assert r.returncode == 0, r.stderr.decode()
