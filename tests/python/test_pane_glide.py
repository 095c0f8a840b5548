"""Message viewport, mouse-free wheel and the tall-item steering of pane_glide, against the stand-in."""

import logging
import math

import pytest

from pellix.infra.uia import pane_glide as pg

LOGGER = "pellix.infra.uia.pane_glide"
POPOUT = (900, 216, 1880, 1100)       # its message list runs from 276 to 900
VIEWPORT = (900, 276, 1880, 900)
CENTRE = (1390, 588)
UP, DOWN = 120 << 16, (-120 & 0xFFFF) << 16


class Boom(Exception):
    pass


@pytest.fixture
def chat(sim):
    sim.clock.use_virtual()
    return sim.add_chat("Alice")


def tall_scene(sim, chat, height=1968, above=3):
    """The tall item of 1968 px whose top lies at -1326 in a list from 276 to 900."""
    for i in range(above):
        chat.deliver_text("Alice", f"older {i}", height=78)
    tall = chat.deliver_text("Alice", "tall", height=height)
    below = chat.deliver_text("Alice", "below", height=258)
    win = sim.open_popout("Alice", rect=POPOUT)
    return win, tall, below


def wheel_posts(sim, mark):
    return [r for r in sim.journal(op="post_message", since=mark) if r.args[1] == pg.WM_MOUSEWHEEL]


def batch_sizes(posts):
    """Notches per batch: the posts of one batch are 4 ms apart, batches a settle apart."""
    batches = []
    for a, b in zip([None] + posts, posts):
        if a is None or b.time - a.time > 0.01:
            batches.append(0)
        batches[-1] += 1
    return batches


def records(caplog):
    return [(r.levelname, r.msg, r.args) for r in caplog.records if r.name == LOGGER]


def custom_window(sim, rect, item_rect=None):
    """A window that does not scroll: a message list filling it, with one item."""
    win = sim.add_window(rect=rect)
    lst = win.root.add("ListControl", class_name="mmui::RecyclerListView", rect=rect)
    item = lst.add("ListItemControl", name="item", rect=item_rect or (rect[0], rect[1] + 10, rect[2], rect[1] + 50))
    return win, lst, item


# ---------------------------------------------------------------- the tall item

@pytest.mark.parametrize("accel", [False, True], ids=["plain", "accelerated"])
def test_tall_item_is_brought_into_the_band_and_the_list_scrolled_back(sim, chat, caplog, accel):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    sim.knobs.wheel_accel = accel
    win, tall, below = tall_scene(sim, chat)
    assert tall.node.rect[1] == -1326 and below.node.rect[3] == 900
    cursor = sim.cursor()
    mark = sim.journal.mark()
    with pg.avatar_in_view(win.root.element(), tall.node.element(), avatar_offset_y=32) as vp:
        top = tall.node.rect[1]
        assert 322 <= top <= 854                       # viewport top + 46 .. viewport bottom - 46
        up = vp.scrolled_up
        measured = vp.px_per_notch
    assert abs(below.node.rect[3] - VIEWPORT[3]) <= 3
    posts = wheel_posts(sim, mark)
    assert {(r.args[0], r.args[3]) for r in posts} == {(win.handle, (CENTRE[1] << 16) | CENTRE[0])}
    assert [r.args[2] for r in posts][:up] == [UP] * up
    assert all(r.args[2] == DOWN for r in posts[up:]) and len(posts) >= 2 * up + 3
    assert sim.cursor() == cursor and sim.journal(iface="input", since=mark) == []
    info = [r for r in records(caplog) if r[0] == "INFO"]
    assert info == [("INFO", "长消息头像在可视区外（item.top=%s, 可视区top=%s），已上滚 %d 格（≈%.0fpx/格）取昵称",
                     (-1326, 276, up, measured))]
    first_batch = [r[2] for r in records(caplog) if r[0] == "DEBUG"][0]
    assert first_batch[2] == 15 and (first_batch[5] > 15 * 55) is accel   # accelerated notches move further


def test_first_batch_is_15_notches_then_a_settle_of_170_ms(sim, chat, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    win, tall, _ = tall_scene(sim, chat)
    vp = pg.MessageViewport(win.root.element(), tall.node.element())
    mark = sim.journal.mark()
    assert vp.scroll_item_top_into_view(top_margin=46) == 30
    posts = wheel_posts(sim, mark)
    assert len(posts) == 30
    assert posts[15].time - posts[0].time == pytest.approx(15 * 0.004 + 0.17)
    first = records(caplog)[0]
    assert first[2] == (0, 1, 15, -1326, -501, 825, 322, 854, 50.0)
    assert vp.px_per_notch == 55.0


def test_item_already_in_the_band_costs_no_wheel_and_no_log(sim, chat, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    win, _, below = tall_scene(sim, chat)
    mark = sim.journal.mark()
    with pg.avatar_in_view(win.root.element(), below.node.element(), avatar_offset_y=32) as vp:
        assert vp.scrolled_up == 0
    assert wheel_posts(sim, mark) == [] and records(caplog) == []


def test_item_below_the_band_is_steered_up_with_an_overshoot_corrected(sim, chat):
    win, _, _ = tall_scene(sim, chat)
    items = [chat.deliver_text("Alice", f"new {i}", height=78) for i in range(12)]
    item = items[2]
    win.scroll_offset = win.scroll_offset + (880 - item.node.rect[1])
    assert item.node.rect[1] == 880                    # below lower_limit 854
    vp = pg.MessageViewport(win.root.element(), item.node.element())
    mark = sim.journal.mark()
    assert vp.scroll_item_top_into_view(top_margin=46) == 0
    assert 322 <= item.node.rect[1] <= 854 and vp.scrolled_up == 0
    directions = [r.args[2] for r in wheel_posts(sim, mark)]
    assert directions == [DOWN] * 11 + [UP]            # 558 px at 50 px/notch, then 55 px back up
    vp.scroll_back_to_bottom()
    assert len(wheel_posts(sim, mark)) == 12           # nothing net upward: nothing to scroll back


def test_scrolling_in_stops_at_80_notches(sim, chat, caplog):
    win, tall, _ = tall_scene(sim, chat, height=12000)
    vp = pg.MessageViewport(win.root.element(), tall.node.element())
    mark = sim.journal.mark()
    assert vp.scroll_item_top_into_view(top_margin=46) == 80
    assert len(wheel_posts(sim, mark)) == 80
    (warning,) = [r for r in records(caplog) if r[0] == "WARNING"]
    top = tall.node.rect[1]
    assert warning[1] == "头像滚入可视区：累计滚动已达上限 %d 格仍未到位（top=%d, 需求=%dpx），放弃"
    assert warning[2] == (80, top, 322 - top)


def test_a_list_that_does_not_move_stops_after_two_batches(sim, caplog):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    sim.clock.use_virtual()
    win, _, item = custom_window(sim, (0, 400, 800, 900), item_rect=(0, -600, 800, 500))
    vp = pg.MessageViewport(win.root.element(), item.element())
    assert vp.scroll_item_top_into_view(top_margin=46) == 30
    assert vp.scrolled_up == 30
    assert records(caplog)[-1] == ("DEBUG", "头像滚入可视区：连续 %d 批无位移，停止（top=%d）", (2, -600))


def move_per_batch(sim, item, moves):
    """A list whose scrolling the test decides: batch k of wheel notches moves the item down by
    moves[k] px (nothing after the last), whatever the notches."""
    state = {"batch": -1, "last": None}

    def when(args):
        if args[1] == pg.WM_MOUSEWHEEL:
            now = sim.clock.now()
            if state["last"] is None or now - state["last"] > 0.01:
                state["batch"] += 1
                shift = moves[state["batch"]] if state["batch"] < len(moves) else 0
                left, top, right, bottom = item.rect
                item.rect = (left, top + shift, right, bottom + shift)
            state["last"] = now
        return False

    sim.fault("post_message", times=None, when=when)


@pytest.mark.parametrize("top, start_px, moves, batches, px, stopped", [
    (-5000, 50.0, [0, 3, 0, 0], [15, 15, 15, 15], 8.0, True),   # 3 px is movement: the count starts again
    (-5000, 50.0, [0, 2], [15, 15], 50.0, True),                 # 2 px is none: two batches end it
    (406, 1.0, [40], [5], 8.0, False),                           # the estimate is never below 8 px a notch
], ids=["three-px-resets", "two-px-is-still", "estimate-floor"])
def test_steering_by_the_measured_movement(sim, caplog, top, start_px, moves, batches, px, stopped):
    caplog.set_level(logging.DEBUG, logger=LOGGER)
    sim.clock.use_virtual()
    win, _, item = custom_window(sim, (0, 400, 800, 900), item_rect=(0, top, 800, top + 6000))
    vp = pg.MessageViewport(win.root.element(), item.element())
    vp.px_per_notch = start_px
    move_per_batch(sim, item, moves)
    mark = sim.journal.mark()
    assert vp.scroll_item_top_into_view(top_margin=46) == sum(batches)
    assert batch_sizes(wheel_posts(sim, mark)) == batches and vp.px_per_notch == px
    last = records(caplog)[-1]
    assert (last[1] == "头像滚入可视区：连续 %d 批无位移，停止（top=%d）") is stopped


@pytest.mark.parametrize("dpi, px", [(144, 55.0), (15, 8.0), (1200, 400.0)])
def test_pixels_per_notch_are_measured_and_clamped(sim, chat, monkeypatch, dpi, px):
    monkeypatch.setattr(pg, "MAX_NOTCHES_TOTAL", 15)   # read at each use: one batch only
    chat.deliver_text("Alice", "very old", height=20000)
    win, tall, _ = tall_scene(sim, chat)
    sim.set_dpi(win, dpi)
    vp = pg.MessageViewport(win.root.element(), tall.node.element())
    assert vp.scroll_item_top_into_view(top_margin=46) == 15
    assert vp.px_per_notch == px


def test_an_item_vanishing_after_a_batch_ends_the_steering_and_its_notches_are_scrolled_back(sim, chat):
    win, tall, below = tall_scene(sim, chat)
    element = tall.node.element()
    tall.node.vanish_after(2)          # readable at the start of the call and after the first batch
    vp = pg.MessageViewport(win.root.element(), element)
    mark = sim.journal.mark()
    assert vp.scroll_item_top_into_view(top_margin=46) == 30
    assert vp.scrolled_up == 30 and len(wheel_posts(sim, mark)) == 30
    vp.scroll_back_to_bottom()
    assert below.node.rect[3] == 900 and vp.scrolled_up == 0
    assert vp.scroll_item_top_into_view(top_margin=46) == 0      # a vanished item: nothing to measure


# ---------------------------------------------------------------- avatar_in_view's guards

def test_block_error_is_re_raised_after_scrolling_back(sim, chat):
    win, tall, below = tall_scene(sim, chat)
    error = Boom("probe failed")
    with pytest.raises(Boom) as raised:
        with pg.avatar_in_view(win.root.element(), tall.node.element(), avatar_offset_y=32):
            assert below.node.rect[3] > 900
            raise error
    assert raised.value is error
    assert below.node.rect[3] == 900


def test_error_while_building_the_viewport_reaches_the_caller(sim, chat, interrupt_once):
    win, tall, _ = tall_scene(sim, chat)
    mark = sim.journal.mark()
    sim.fault("parent", times=None, when=interrupt_once())
    ran = []
    with pytest.raises(KeyboardInterrupt):
        with pg.avatar_in_view(win.root.element(), tall.node.element(), avatar_offset_y=32):
            ran.append(True)
    assert ran == [] and wheel_posts(sim, mark) == []


@pytest.mark.parametrize("offset, constant", [
    (None, None),
    ("zwei", None),
    (math.nan, None),
    (32, ("TOP_SAFE_MARGIN", "vierzehn")),      # a caller's constant: read by the guarded section
    (32, ("SETTLE_BASE", math.nan)),
], ids=["none", "text", "nan", "margin-constant", "nan-constant"])
def test_an_offset_or_constant_that_is_no_number_logs_and_runs_the_block_unscrolled(sim, chat, caplog, monkeypatch,
                                                                                     offset, constant):
    win, tall, _ = tall_scene(sim, chat)
    if constant:
        monkeypatch.setattr(pg, *constant)
    mark = sim.journal.mark()
    ran = []
    with pg.avatar_in_view(win.root.element(), tall.node.element(), avatar_offset_y=offset):
        ran.append(tall.node.rect[1])
    assert ran == [-1326] and wheel_posts(sim, mark) == []
    ((level, msg, args),) = records(caplog)
    assert (level, msg) == ("WARNING", "头像滚入可视区失败（继续按原坐标尝试）：%s")
    assert isinstance(args[0], (TypeError, ValueError))


@pytest.mark.parametrize("name, value", [("MAX_NOTCHES_PER_BATCH", "many"), ("SETTLE_BASE", math.nan)])
def test_a_failed_scroll_back_is_logged_and_the_block_error_wins(sim, chat, caplog, monkeypatch, name, value):
    win, tall, _ = tall_scene(sim, chat)
    with pytest.raises(Boom):
        with pg.avatar_in_view(win.root.element(), tall.node.element(), avatar_offset_y=32):
            monkeypatch.setattr(pg, name, value)
            raise Boom()
    ((level, msg, args),) = [r for r in records(caplog) if r[0] == "WARNING"]
    assert (level, msg) == ("WARNING", "取昵称后滚回底部失败：%s") and isinstance(args[0], Exception)


# ---------------------------------------------------------------- scrolling back

@pytest.mark.parametrize("scrolled_up, offset, down", [
    (47, 0, [30, 20]),             # at the bottom already: no corrective batch
    (1, 3000, [4, 8, 8, 8]),       # still far up: three corrective batches of 8
    (0, 3000, []),                 # nothing was scrolled up: nothing is posted
])
def test_scroll_back_batches(sim, chat, scrolled_up, offset, down):
    win, tall, below = tall_scene(sim, chat, height=12000)
    win.scroll_offset = offset
    vp = pg.MessageViewport(win.root.element(), below.node.element())
    vp.scrolled_up = scrolled_up
    mark = sim.journal.mark()
    vp.scroll_back_to_bottom()
    posts = wheel_posts(sim, mark)
    assert all(r.args[2] == DOWN for r in posts)
    assert batch_sizes(posts) == down and vp.scrolled_up == 0


@pytest.mark.parametrize("last, expected", [
    (None, True),                          # an empty list
    ((0, 850, 800, 900), True),
    ((0, 860, 800, 903), True),            # 3 px below the viewport
    ((0, 860, 800, 904), False),           # 4 px below
    ((0, 860, 800, 860), True),            # no rectangle
])
def test_at_bottom(sim, last, expected):
    win, lst, item = custom_window(sim, (0, 400, 800, 900))
    vp = pg.MessageViewport(win.root.element(), item.element())
    item.vanish()
    if last:
        lst.add("ListItemControl", name="last", rect=last)
    assert vp._at_bottom() is expected


def test_without_a_list_the_viewport_is_the_window_and_always_at_the_bottom(sim):
    win = sim.add_window(rect=(10, 20, 410, 320))
    item = win.root.add("PaneControl").add("ListItemControl", rect=(10, 400, 410, 900))
    vp = pg.MessageViewport(win.root.element(), item.element())
    assert vp.list is None and vp._vp_ctrl == win.root.element()
    assert vp.viewport() == (10, 20, 410, 320) and vp._at_bottom() is True


# ---------------------------------------------------------------- the viewport and the wheel

PANE = ("PaneControl", {})


@pytest.mark.parametrize("chain, levels_up, max_up", [
    ([("PaneControl", {"class_name": " mmui::RecyclerListView "})], 1, 8),
    ([("PaneControl", {"automation_id": "x_chat_message_list_y"})], 1, 8),
    ([("ListControl", {"class_name": "Other"}), PANE], 2, 8),
    ([("PaneControl", {"class_name": "mmui::RecyclerListView"}), ("ListControl", {"unreadable": True})], 2, 8),
    ([("ListControl", {})] + [PANE] * 8, None, 8),
    ([("ListControl", {})] + [PANE] * 8, 9, 9),
    ([PANE], None, 8),   # the item's own class does not count; nothing above it matches
], ids=["class-trimmed", "aid-inside", "list-control", "unreadable-skipped", "ninth-up", "max-up-9", "none"])
def test_find_message_list_of(sim, chain, levels_up, max_up):
    win = sim.add_window(rect=(0, 0, 400, 300))
    node = win.root
    for kind, props in chain:
        props = dict(props)
        unreadable = props.pop("unreadable", False)
        node = node.add(kind, **props)
        if unreadable:
            node.fail("ClassName", nth=1, times=None, error="platform")
    item = node.add("ListItemControl", class_name="mmui::RecyclerListView", name="item")
    expected = item
    for _ in range(levels_up or 0):
        expected = expected.parent
    result = pg.find_message_list_of(item.element(), max_up=max_up)
    assert result == (expected.element() if levels_up else None)


def test_safe_rect(sim):
    win = sim.add_window(rect=(0, 0, 400, 300))
    flat = win.root.add("PaneControl", rect=(10, 20, 110, 20))
    gone = win.root.add("PaneControl", rect=(10, 20, 110, 40))
    element = gone.element()
    gone.vanish()
    assert pg._safe_rect(win.root.element()) == (0, 0, 400, 300)
    assert pg._safe_rect(flat.element()) is None
    assert pg._safe_rect(element) is None
    assert pg._safe_rect(None) is None


@pytest.mark.parametrize("rect, centre", [
    ((100, 200, 501, 700), (300, 450)),
    ((-1000, 100, -500, 301), (-750, 200)),
    ((-1000, 100, -501, 301), (-751, 200)),   # rounded toward negative infinity
])
def test_wheel_posts_at_the_viewport_centre_in_screen_coordinates(sim, rect, centre):
    sim.clock.use_virtual()
    win, _, item = custom_window(sim, rect)
    vp = pg.MessageViewport(win.root.element(), item.element())
    mark = sim.journal.mark()
    assert vp.wheel(1) is True
    (post,) = wheel_posts(sim, mark)
    assert post.args[3] == ((centre[1] & 0xFFFF) << 16) | (centre[0] & 0xFFFF)


@pytest.mark.parametrize("notches, wparams", [(3, [UP] * 3), (-2, [DOWN] * 2), (0, [])])
def test_wheel_posts_one_message_per_notch_4_ms_apart(sim, notches, wparams):
    sim.clock.use_virtual()
    win, _, item = custom_window(sim, (0, 0, 400, 300))
    vp = pg.MessageViewport(win.root.element(), item.element())
    mark, start = sim.journal.mark(), sim.clock.now()
    assert vp.wheel(notches) is bool(notches)
    assert [r.args[2] for r in wheel_posts(sim, mark)] == wparams
    assert sim.clock.now() - start == pytest.approx(0.004 * abs(notches))


@pytest.mark.parametrize("fault", [{"result": False}, {"error": "platform"}], ids=["refused", "raises"])
def test_a_failed_post_makes_wheel_false_and_the_rest_are_still_posted(sim, fault):
    sim.clock.use_virtual()
    win, _, item = custom_window(sim, (0, 0, 400, 300))
    vp = pg.MessageViewport(win.root.element(), item.element())
    sim.fault("post_message", nth=2, **fault)
    mark = sim.journal.mark()
    assert vp.wheel(3) is False
    assert len(sim.journal(op="post_message", since=mark)) == 3


@pytest.mark.parametrize("notches", [2**63, -2**63 - 1, 2**70])
def test_a_notch_count_beyond_64_bits_is_refused_before_any_post(sim, notches):
    sim.clock.use_virtual()
    win, _, item = custom_window(sim, (0, 0, 400, 300))
    vp = pg.MessageViewport(win.root.element(), item.element())
    mark = sim.journal.mark()
    with pytest.raises(OverflowError):
        vp.wheel(notches)
    assert wheel_posts(sim, mark) == []


def test_wheel_without_a_window_handle_posts_nothing(sim):
    win, _, item = custom_window(sim, (0, 0, 400, 300))
    vp = pg.MessageViewport(win.root.element(), item.element())
    assert vp.hwnd == win.handle
    vp.hwnd = 0
    mark = sim.journal.mark()
    assert vp.wheel(2) is False and wheel_posts(sim, mark) == []


def test_point_in_viewport_and_settle(sim):
    sim.clock.use_virtual()
    win, _, item = custom_window(sim, (100, 200, 500, 600))
    vp = pg.MessageViewport(win.root.element(), item.element())
    assert vp.point_in_viewport(105, 300, margin=10) is False
    assert vp.point_in_viewport(110, 300, margin=10) is True
    assert vp.point_in_viewport(500, 600) is True and vp.point_in_viewport(501, 600) is False
    win.root.children[0].vanish()
    assert vp.viewport() is None and vp.point_in_viewport(-5000, 0) is True
    start = sim.clock.now()
    pg.MessageViewport._settle(-15)
    assert sim.clock.now() - start == pytest.approx(0.17)
