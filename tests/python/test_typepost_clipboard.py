"""Clipboard text: CF_UNICODETEXT blocks, the retrying open, the bounded reader and the rules for
freeing the memory block."""

import pytest

from pellix import _platform
from pellix.infra.uia import typepost as tp

CF_UNICODETEXT = 13


@pytest.fixture
def vsim(sim):
    sim.clock.use_virtual()
    return sim


@pytest.mark.parametrize(
    "text,block",
    [
        ("ab", b"a\x00b\x00\x00\x00"),
        ("", b"\x00\x00"),
        (None, b"\x00\x00"),
        ("\U0001F600", "\U0001F600".encode("utf-16-le") + b"\x00\x00"),
        ("中文", "中文".encode("utf-16-le") + b"\x00\x00"),
        ("a\x00b", b"a\x00\x00\x00b\x00\x00\x00"),   # copied unchanged, readers stop at the zero
    ],
)
def test_set_clipboard_text_writes_the_exact_block(vsim, text, block):
    vsim.clipboard.set_text("old")
    assert tp.set_clipboard_text(text) is True
    assert vsim.clipboard.formats() == [CF_UNICODETEXT]
    assert vsim.clipboard.raw(CF_UNICODETEXT) == block
    assert vsim.clipboard.holder() is None   # closed again
    alloc = vsim.journal(op="global_alloc")[-1]
    assert alloc.args == (0x0002, len(block))


def test_round_trip_through_the_reader(vsim):
    assert tp.set_clipboard_text("héllo 中文 \U0001F600") is True
    assert tp.get_clipboard_text() == "héllo 中文 \U0001F600"


def test_reader_stops_at_the_first_zero_unit(vsim):
    tp.set_clipboard_text("a\x00b")
    assert tp.get_clipboard_text() == "a"


def test_reader_never_reads_past_the_block(vsim):
    # A block that holds no zero unit inside its size: the whole block is the text.
    vsim.clipboard.set_text("abcd")
    vsim.fault("global_size", times=None, result=6)
    assert tp.get_clipboard_text() == "abc"


@pytest.mark.parametrize(
    "setup",
    ["empty", "held", "lock_fails"],
)
def test_reader_returns_none_and_leaves_the_clipboard_closed(vsim, setup):
    if setup == "empty":
        pass
    elif setup == "held":
        vsim.clipboard.set_text("x")
        vsim.knobs.clipboard_held = 100
    else:
        vsim.clipboard.set_text("x")
        vsim.fault("global_lock", result=0)
    mark = vsim.journal.mark()
    assert tp.get_clipboard_text() is None
    opened = sum(1 for r in vsim.journal(op="open", since=mark) if r.result)
    assert vsim.journal.count(op="close", since=mark) == opened
    assert vsim.clipboard.holder() is None


@pytest.mark.parametrize(
    "retries,delay,tries,pause",
    [(8, 0.01, 8, 0.01), (0, 0.01, 1, 0.01), (-3, 0.01, 1, 0.01), (2, 0, 2, 0.001), (2, -1, 2, 0.001)],
)
def test_open_retry_counts_tries_and_pauses(vsim, retries, delay, tries, pause):
    vsim.fault("open", times=None, result=False)
    mark = vsim.journal.mark()
    t0 = vsim.clock.now()
    assert tp._open_clipboard_retry(0, retries, delay) is False
    assert vsim.journal.count(op="open", since=mark) == tries
    assert vsim.clock.now() - t0 == pytest.approx(tries * pause)


def test_open_retry_succeeds_once_the_holder_lets_go(vsim):
    vsim.knobs.clipboard_held = 3
    mark = vsim.journal.mark()
    assert tp._open_clipboard_retry() is True
    assert vsim.journal.count(op="open", since=mark) == 4
    assert vsim.clipboard.holder() is not None   # left open for the caller, as asked


def test_writer_gives_up_untouched_when_the_clipboard_stays_held(vsim):
    vsim.clipboard.set_text("keep")
    vsim.knobs.clipboard_held = 100
    mark = vsim.journal.mark()
    assert tp.set_clipboard_text("new") is False
    assert vsim.journal.count(op="open", since=mark) == 8
    for op in ("empty", "close", "global_alloc"):
        assert vsim.journal.count(op=op, since=mark) == 0
    vsim.knobs.clipboard_held = 0
    assert vsim.clipboard.text() == "keep"


@pytest.mark.parametrize(
    "op,fault,freed",
    [
        ("global_alloc", dict(result=0), False),          # nothing to free
        ("global_lock", dict(result=0), True),
        ("set_data", dict(result=0), True),
        ("set_data", dict(error="platform"), True),
    ],
)
def test_failed_write_frees_its_block_and_leaves_an_empty_closed_clipboard(vsim, op, fault, freed):
    vsim.clipboard.set_text("old")
    vsim.fault(op, **fault)
    mark = vsim.journal.mark()
    if "error" in fault:
        with pytest.raises(_platform.PlatformError):
            tp.set_clipboard_text("new")
    else:
        assert tp.set_clipboard_text("new") is False
    assert vsim.journal.count(op="close", since=mark) == 1
    assert vsim.clipboard.holder() is None
    assert vsim.clipboard.text() in (None, "")
    assert vsim.journal.count(op="global_free", since=mark) == (1 if freed else 0)


def test_successful_write_never_frees_the_block_the_clipboard_took(vsim):
    mark = vsim.journal.mark()
    assert tp.set_clipboard_text("x") is True
    assert vsim.journal.count(op="global_free", since=mark) == 0
    assert vsim.events(kind="freed_owned_block") == []


def test_empty_clipboard_error_is_swallowed(vsim):
    vsim.fault("empty", error="platform")
    assert tp.set_clipboard_text("still") is True
    assert vsim.clipboard.text() == "still"


def test_unpaired_surrogate_raises_before_the_clipboard_is_opened(vsim):
    mark = vsim.journal.mark()
    with pytest.raises(UnicodeEncodeError):
        tp.set_clipboard_text("a\ud800b")
    assert vsim.journal.count(iface="clipboard", since=mark) == 0


@pytest.mark.parametrize("op", ["empty", "global_unlock", "close"])
def test_interruption_passes_the_writer_and_the_clipboard_is_closed(vsim, op, interrupt_once):
    vsim.fault(op, when=interrupt_once())
    with pytest.raises(KeyboardInterrupt):
        tp.set_clipboard_text("x")
    assert vsim.clipboard.holder() is None
