"""Echo tokens, their digests and the recent-sent list of a listener (monotonic time-to-live)."""

import hashlib

import pytest

from pellix.infra.uia import inbox_watch as iw
from pellix.infra.uia.bubble_text import MessageType as T
from listener_scene import make_listener, open_chat

H = 0xA0040   # any non-zero window handle


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return open_chat(sim)[0]


@pytest.fixture
def listener(chat):
    return make_listener()


def test_digest_is_md5_of_the_text_without_trailing_blanks():
    assert iw._hash_text("好的 \u3000\n") == hashlib.md5("好的".encode()).hexdigest()
    assert iw._hash_text(None) == hashlib.md5(b"").hexdigest()
    assert iw._hash_text("a\ud800b") == hashlib.md5(b"ab").hexdigest()   # lone surrogates left out


@pytest.mark.parametrize("mode, content, token", [
    ("text", "  好的  ", "好的"),
    (" TEXT ", "hi", "hi"),
    ("video", " x ", "x"),
    ("Image", "C:\\p\\a.png", "图片"),
    ("file", "C:\\docs\\a.pdf", "文件|a.pdf"),
    ("file", "C:a.pdf", "文件|a.pdf"),
    ("file", "C:\\docs\\", "文件"),
    ("file", '"C:\\docs\\a.pdf"', '文件|a.pdf"'),
])
def test_send_tokens(mode, content, token):
    assert iw._echo_token_for_send(mode=mode, content=content) == token


@pytest.mark.parametrize("mtype, text, file_name, token", [
    (T.TEXT, " 好的 \n", None, "好的"),   # the client may or may not keep leading blanks
    (T.IMAGE, "x", None, "图片"),
    (T.FILE, "x", " a.pdf ", "文件|a.pdf"),
    (T.FILE, "x", None, "文件"),
    ("file", "x", "b.zip", "文件|b.zip"),   # a plain text equal to a member's value is that member
    (T.VOICE, "语音 4秒", None, "语音 4秒"),
])
def test_incoming_tokens(mtype, text, file_name, token):
    assert iw._echo_token_for_incoming(mtype, text=text, file_name=file_name) == token


def test_a_text_echo_is_consumed_once_within_its_lifetime(sim, listener):
    listener._mark_recent_sent(H, "好的", kind="text")
    listener._mark_recent_sent(H, "好的", kind="text")
    sim.clock.advance(5)
    echo = dict(hwnd=H, mtype=T.TEXT, text="好的  ", file_name=None)
    assert listener._is_self_echo(**echo)
    assert listener._is_self_echo(**echo)
    assert not listener._is_self_echo(**echo)          # a third identical item is delivered
    listener._mark_recent_sent(H, "好的", kind="text")
    sim.clock.advance(12.5)
    assert not listener._is_self_echo(**echo)          # lapsed after 12 s
    assert listener._recent_sent == []


def test_entries_lapse_by_kind_and_match_only_their_window_and_kind(sim, listener):
    listener._mark_recent_sent(H, "图片", kind="image")
    listener._mark_recent_sent(H, "文件|a.pdf", kind="file")
    listener._mark_recent_sent(H, "文件", kind="file")
    listener._mark_recent_sent(0, "x", kind="text")    # no window: nothing registered
    assert len(listener._recent_sent) == 3
    assert not listener._is_self_echo(hwnd=H + 0x10, mtype=T.IMAGE, text="", file_name=None)
    assert not listener._is_self_echo(hwnd=0, mtype=T.IMAGE, text="", file_name=None)
    assert not listener._is_self_echo(hwnd=H, mtype=T.SYSTEM, text="图片", file_name=None)
    assert not listener._is_self_echo(hwnd=H, mtype=T.VOICE, text="图片", file_name=None)
    sim.clock.advance(6.5)
    assert not listener._is_self_echo(hwnd=H, mtype=T.IMAGE, text="", file_name=None)
    # a file echo whose name was read consumes both entries of its reply
    assert listener._is_self_echo(hwnd=H, mtype=T.FILE, text="", file_name="a.pdf")
    assert listener._recent_sent == []


def test_a_nameless_file_echo_consumes_the_bare_entry_only(listener):
    listener._mark_recent_sent(H, "文件|a.pdf", kind="file")
    listener._mark_recent_sent(H, "文件", kind="file")
    assert listener._is_self_echo(hwnd=H, mtype=T.FILE, text="", file_name=None)
    assert [e[3] for e in listener._recent_sent] == ["file"]
    assert listener._recent_sent[0][1] == iw._hash_text("文件|a.pdf")


def test_past_128_entries_only_those_whose_lifetime_ran_out_go(sim, listener):
    # None is dropped for room while it may still meet its echo (a listener far behind a flood).
    for i in range(100):
        listener._mark_recent_sent(H, "old%d" % i, kind="image" if i % 2 else "text")
    sim.clock.advance(7.0)   # the images' 6 s are over, the texts' 12 s are not
    for i in range(60):
        listener._mark_recent_sent(H, "m%d" % i, kind="text")
    digests = [e[1] for e in listener._recent_sent]
    assert len(digests) == 110 and iw._hash_text("old1") not in digests
    assert digests[0] == iw._hash_text("old0") and digests[-1] == iw._hash_text("m59")
    assert listener._match_recent_sent(H, "old0", kind="text", consume=True)
    assert not listener._match_recent_sent(H, "old0", kind="text", consume=True)


def test_time_to_live_is_read_from_the_module(monkeypatch, sim, listener):
    monkeypatch.setattr(iw, "ECHO_TTL_TEXT_SEC", 1.0)
    assert listener._ttl_of_kind("text") == 1.0 and listener._ttl_of_kind("Other") == 1.0
    assert listener._ttl_of_kind("file") == 25.0 and listener._ttl_of_kind("image") == 6.0
    listener._mark_recent_sent(H, "好", kind="text")
    sim.clock.advance(1.5)
    assert not listener._match_recent_sent(H, "好", kind="text", consume=True)


@pytest.mark.parametrize("above, expected", [(1, []), (2, [1]), (3, [1, 2]), (4, []), (None, [])])
def test_backfill_between_the_old_boundary_and_an_echo(chat, listener, above, expected):
    items = [chat.deliver_text("张三", "m%d" % i) for i in range(6)]
    echo = items[5]
    old = items[5 - above].key if above else "9.9.9"   # None: a boundary no longer in the list
    found = listener._collect_backfill_before_echo(echo.element(), old_boundary_key=old)
    assert found == [items[5 - n].element() for n in expected]
    assert listener._collect_backfill_before_echo(echo.element(), old_boundary_key=None) == []
    assert listener._collect_backfill_before_echo(echo.element(), old_boundary_key=old, max_scan=9) == \
        ([items[5 - n].element() for n in range(1, above)] if above else [])
