"""Message keys, whole accessible texts and file names of message items."""

import pytest

from pellix.infra.uia import inbox_watch as iw
from listener_scene import open_chat


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return open_chat(sim)[0]


def custom(chat, name, legacy=None):
    return chat.deliver_custom("mmui::ChatTextItemView", name, legacy_name=legacy).element()


@pytest.mark.parametrize("name, raw, expected", [
    ("文件\nreport.pdf\n1.2M", None, "report.pdf"),
    ("文件\n会议纪要", None, "会议纪要"),          # no extension needed after the card marker
    ("文件", None, None),
    ("Report.PDF\n1.2M", None, "Report.PDF"),      # case ignored in the test, kept in the result
    ("notes.pyc", None, "notes.pyc"),              # a substring test: ".py" occurs in it
    ("backup.docx.old", None, "backup.docx.old"),
    ("请看 photo.jpg 这张", None, "请看 photo.jpg 这张"),
    ("archive.tar.gz", None, None),
    ("a.txt\r\nb.pdf", None, "a.txt"),
    ("\u3000文件\u3000\n\n  x.zip \u2028 9K", None, "x.zip"),   # Unicode blanks and line breaks
    ("", "文件\nx.zip", "x.zip"),                   # nothing readable: the raw text
    ("", "", None),
])
def test_file_names_from_card_texts(chat, name, raw, expected):
    assert iw._extract_file_name(custom(chat, name, legacy=""), raw) == expected


def test_full_text_prefers_the_legacy_name_and_survives_a_failing_read(sim, chat):
    assert iw._get_full_uia_text(custom(chat, " 报告 ", legacy="")) == "报告"
    assert iw._get_full_uia_text(custom(chat, "B", legacy="A")) == "A"
    item = chat.deliver_custom("mmui::ChatTextItemView", "\u3000名字\u3000", legacy_name="L")
    item.node.pattern_fault("LegacyIAccessible", "platform")
    assert iw._get_full_uia_text(item.element()) == "名字"
    item.fail("Name", times=None)
    assert iw._get_full_uia_text(item.element()) == ""


def test_keys_of_items(sim, chat):
    assert iw._boundary_key(None) is None
    item = chat.deliver_text("张三", "你好")
    assert iw._boundary_key(item.element()) == item.key
    item.node.runtime_id_unreadable = True
    item.node.set_runtime_id_property(None)
    assert iw._boundary_key(item.element()) is None
