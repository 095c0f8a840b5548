"""The stand-in's own messages: every send shows its own items echo_delay later (a text, a picture
for an image file, a file card that is "发送中" for own_file_send_time), also when the user types."""

import pytest


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    chat = sim.add_chat("工作群", kind="group")
    sim.open_popout("工作群")
    return chat


def test_user_sends_appear_as_own_items_after_the_echo_delay(sim, chat, tmp_path):
    picture, doc = tmp_path / "p.JPG", tmp_path / "报告.pdf"
    picture.write_bytes(b"\xff\xd8")
    doc.write_bytes(b"x" * 2000)
    chat.user_sends("我说的")
    chat.user_sends(file=str(picture))
    chat.user_sends(file=str(doc))
    assert [s["via"] for s in chat.sent()] == ["user"] * 3 and chat.items() == []
    sim.clock.advance(0.2)
    items = chat.items()
    assert [(i.kind, i.own, i.name) for i in items] == [
        ("text", True, "我说的"), ("image", True, "图片"), ("file", True, "文件\n报告.pdf\n2K")]
    assert items[2].state == "发送中"
    sim.clock.advance(0.5)
    assert items[2].state == "done"
    with pytest.raises(ValueError):
        chat.user_sends()


def test_the_popout_input_box_variants(sim, chat):
    edit = sim.find(class_name="mmui::ChatInputField", window=sim.popouts()[0]).element()
    from pellix.infra.uia import inbox_watch as iw
    assert iw._read_box(edit) == ""
    sim.knobs.value_pattern = "missing"
    assert iw._read_box(edit) is None
    sim.knobs.value_pattern = "read_fails"
    assert iw._read_box(edit) is None
    sim.knobs.edit_hwnd = 0x1234
    from pellix.infra.uia import deskkit
    assert deskkit.get_hwnd_from_ctrl(edit) == 0x1234


def test_a_forward_shows_the_target_an_own_copy_and_the_added_message(sim):
    from pellix.infra.uia.driver import WeChatDriver
    from pellix.infra.uia.item_chores import DefaultItemChores
    from chores_scene import record

    sim.clock.use_virtual()
    source, target = sim.add_chat("张三"), sim.add_chat("李四")
    item = source.deliver_file("张三", "a.zip", data=b"z")
    sim.open_popout("张三")
    assert DefaultItemChores(WeChatDriver(), "张三").forward(record(item), "李四", "看看这个") is True
    sim.clock.advance(0.5)
    assert [(i.kind, i.own, i.name, i.state) for i in target.items()] == [
        ("file", True, "文件\na.zip\n1.2M", "done"), ("text", True, "看看这个", "done")]
