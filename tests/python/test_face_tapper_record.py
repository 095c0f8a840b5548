"""The probe record and its menu tests, and the client's menu class."""

import inspect
import pickle

import pytest

from pellix.infra.uia import face_tapper as ft


@pytest.mark.parametrize(
    "menu, opened, has_at, message, avatar",
    [
        ((), False, False, False, False),
        (("拍一拍",), True, False, False, True),
        (("复制", "拍一拍"), True, False, True, False),               # a message menu is never the avatar's
        (("@王五",), True, True, False, True),
        (("@王五", "删除"), True, True, True, False),
        (("＠王五",), True, False, False, False),                     # the full-width at sign is not "@"
        (("长按翻译全文",), True, False, True, False),                 # substring match
        (("复",), True, False, False, False),                         # part of a keyword matches nothing
        (("设置备注和标签",), True, False, False, False),
    ],
)
def test_menu_tests(menu, opened, has_at, message, avatar):
    p = ft.AvatarProbe(None, list(menu))
    assert (p.menu_opened, p.has_at, p.is_message_menu, p.is_avatar_menu) == (opened, has_at, message, avatar)
    named = ft.AvatarProbe("张三", ())
    assert not (named.menu_opened or named.has_at or named.is_message_menu or named.is_avatar_menu)


def test_record_is_an_immutable_pair_that_owns_its_entries():
    entries = ["@王五", "拍一拍"]
    p = ft.AvatarProbe(menu_items=entries, nickname=None)
    entries.append("复制")
    nickname, items = p
    assert nickname is None and items == ("@王五", "拍一拍") and p[1] is p.menu_items and p.is_avatar_menu
    with pytest.raises(AttributeError):
        p.nickname = "x"
    assert pickle.loads(pickle.dumps(p)) == p
    assert str(inspect.signature(ft.AvatarProbe)) == "(nickname, menu_items)"


def test_keyword_tables_are_read_when_a_test_runs(monkeypatch):
    p = ft.AvatarProbe(None, ("戳一戳",))
    assert not p.is_avatar_menu
    monkeypatch.setattr(ft, "MENU_AVATAR_KEYWORDS", ("戳一戳",))
    assert p.is_avatar_menu
    assert ft.MENU_MESSAGE_OP_KEYWORDS == ("复制", "转发", "撤回", "删除", "引用", "收藏", "多选", "翻译")


@pytest.mark.parametrize(
    "cls, menu",
    [("mmui::XMenu", True), (" \tmmui::XMenu\r\n", True), (None, False), ("", False), ("mmui::xmenu", False),
     ("mmui::XMenuEx", False), ("mmui::XMenuItem", False)],
)
def test_menu_class(cls, menu):
    assert ft._is_xmenu_class(cls) is menu
