"""The visit of one chat: read through its own pop-out, under SEND_GATE from start to end.

A chat is read only through its own pop-out: the window that a double click on its session row
opens, named exactly like the row, or the one already open under that exact name when no other row
shares the title. Two chats of one title are two rows and two chats; neither is ever looked up by
its title. The whole visit (whether its pop-out was open, the badge, opening it, reading, replying,
closing) runs under SEND_GATE, so no send and no pop-out opening of the facade falls between its
steps; a pop-out that was open before the visit, or that a listener has bound meanwhile, stays open.

Rows move as messages arrive. A visit double-clicks its row only at a point confirmed for that row
just before each half of the double click (the driver finds a row that moved again). A message that
arrives while the pop-out is open gets no badge: a chat in whose pop-out someone else's item came
after the read, or whose row shows another text since, is owed a read. A pop-out the visit met
(the driver had handed it out before, to a listener since ended or to the caller) stays open, and
its chat is read through it from then on.

A visit whose read fails (the list cannot be listed, an item cannot be read) reads nothing: the
chat is owed a read, and the next scan reads it again. So does a visit whose double click opened no
pop-out (the driver wakes a main window that ignores the mouse and double-clicks once more): it
gives up after one wait for the window (OPEN_WAIT_SEC), and the scan, or the reads before a send,
visit no further chat; those keep their badges, or stay owed, and are read once the client answers
again (each scan tries them again, those that failed last the last).

A pop-out the library asked for and did not take (an opening's, or one a visit's double click opened
after its wait, or after the visit when it double-clicked a second time after waking the window) is
closed again when it appears within LATE_OPEN_SEC, if it was not open before and no listener holds
it, and its chat is owed a read: while it stays open the client shows no badge for the chat.
"""

import time

from pellix.infra.uia import bubble_text, convo_seek, deskkit
from pellix.infra.uia.send_gate import SEND_GATE
from pellix.infra.uia.session_watch.readers import _OpenRead
from pellix.infra.uia.session_watch.reading import _SKIPPED_TYPES
from pellix.infra.uia.session_watch.rows import _DOT
from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.newmessage")

OPEN_WAIT_SEC = 2.0       # how long a double-clicked row's pop-out is waited for
LATE_OPEN_SEC = 10.0      # how long a pop-out the library asked for and did not take counts as its own
CLOSE_WAIT_SEC = 0.5      # how long a closed pop-out is given to go before the close counts as failed
POLL_SEC = 0.02
CAME_LOOKED = 50          # items a visit looks back at for what came into its pop-out after its read


class _LateAsk:
    """A pop-out the library asked for and did not take: until when one that appears counts as the
    library's, the handles of the windows open before (never its), whether one came, and whether
    the chat is owed a read when none came (a click that may have landed and opened nothing)."""

    __slots__ = ("until", "before", "came", "owes")

    def __init__(self, until, before, owes):
        self.until, self.before, self.came, self.owes = until, before, False, owes


class ChatVisit:
    """The visit of one chat through its own pop-out, and the pop-outs to close again."""

    def _windows(self, title):
        """The chat's pop-outs; raises where a window of the client could not be read (a window
        not read is no window gone)."""
        return self._driver._chat_windows_named(title, strict=True)

    def _look(self, title):
        """The chat's pop-outs, or None when the look failed."""
        try:
            return self._windows(title)
        except Exception:
            logger.debug("[newmessage] 查看会话 %r 的子窗口失败", title, exc_info=True)
            return None

    def _visit(self, unread, then=None, stoppable=False):
        """Reads one chat through its own pop-out under SEND_GATE, queues its new messages for the
        callback and, when `then` is given, calls then(hwnd, win) in that window after the read.
        Returns (_KnownChat, then's result), or None when nothing was to be read or the chat's own
        window was not had."""
        if not stoppable:
            # On the caller's thread a Ctrl+C may land as soon as the gate is taken: `with` gives
            # it back then too (an acquire() returns first, and the error comes before its `try`).
            with SEND_GATE:
                return self._visit_held(unread, then)
        if not self._take_gate():
            return None
        try:
            return self._visit_held(unread, then)
        finally:
            SEND_GATE.release()

    def _visit_held(self, unread, then):
        title = unread.title
        self._take_back_ended()
        if title in self._memory.readers:
            self._memory.owed.pop(title, None)   # the listener's to read
            return None
        owed = self._memory.owed.get(title)
        row = self._row_now(unread)
        try:
            shown = self._badge(row) if row is not None else False
        except Exception:
            shown = False
        # What a badge shows is new for sure: a lower bound wherever the chat's place is found. What
        # the library's own clicks and entries cleared unread (owed, counted between the halves of
        # a double click) may count a message twice where a click missed: it counts only where no
        # place is known (a chat never read, its place gone).
        need = self._unread_at_least(shown) + self._memory.came.get(title, 0)
        cleared = owed or 0
        if shown is False and owed is None and then is None:
            # The badge went since the row was listed: the chat was read (by the user, for a send,
            # by another visit) or its pop-out opened (a listener). What lies after the messages
            # read before is still news; a chat never read goes by the count listed, which cannot
            # repeat a message as none was read.
            if not self._memory.known.get(title):
                need = self._unread_at_least(_DOT if unread.count is None else unread.count)
                if need == 0:
                    return None
        before = self._windows(title)
        opened = False
        gained = 0
        if not unread.shared and len(before) == 1:
            hwnd, win = before[0]
            opened = self._late_window(title, hwnd)   # the library's, come late: read, then closed
        else:
            open_before = self._open_windows(before)   # as they stood with that look: a pop-out come since is new
            if row is None:
                logger.warning("[newmessage] 会话 %r 不在会话列表中，无法打开它自己的子窗口", title)
                return None
            try:
                self._list_badges()   # what each row shows, should another row take a half of the double click
            except Exception:
                pass   # the listing before stands
            else:
                # messages that came since the badge was read above count too: the click clears it
                if not unread.shared:
                    need += max(0, self._memory.listed.get(title, 0) - self._unread_at_least(shown))
            # One wait for the window, the driver's second double click after a wake included.
            deadline = time.monotonic() + OPEN_WAIT_SEC
            clicked = self._driver._double_click_session_row(title, unread.ordinal)
            gained = self._badge_gained(title)   # came between the halves, cleared by the next one
            take_cleared = getattr(self._driver, "_take_cleared_chats", None)   # a driver of another make: none
            for other in take_cleared() if take_cleared is not None else ():
                if other != title:
                    self._owe_cleared(other)   # another row took a half: its badge may be gone unread
            # A click may have cleared the badge: owed until read. Where the pop-out came, the read
            # owes what it failed to read, and nothing else comes between the window and the read.
            if clicked < 2:
                if clicked:
                    # A half went where the row was confirmed just before: it cleared the badge,
                    # and one the row shows now came after it.
                    self._memory.owe(title, need + cleared + gained)
                logger.warning("[newmessage] 没能确认会话 %r 的会话项在哪里，没有双击它", title)
                return None
            found = self._wait_window(title, open_before, deadline)
            if found is None:
                self._owe_cleared(title, need + cleared + gained)
                logger.warning("[newmessage] 双击会话 %r 后没有出现它自己的子窗口", title)
                self._expect_late(title, [h for h, _ in before])
                self._memory.unanswered[title] = time.monotonic()
                unread.unanswered = True
                return None
            self._memory.unanswered.pop(title, None)
            # The pop-out came, its showing clearing the badge: what the badge showed come after
            # the last half is new for sure, as the badge is. What it showed between the halves
            # may be what a half the client had yet to act on left showing: it counts where no
            # place is known and where the badge decides, as does what a first double click before
            # a wake may have cleared where no place is known.
            cleared += gained
            if clicked == 3:
                gained = 0
            need += self._badge_gained(title)
            hwnd, win = found
            opened = True
            if clicked == 3:   # double-clicked again after a wake: the first may still open one, later
                # (its halves were not heard: had none come, nothing would be owed)
                self._expect_late(title, [h for h, _ in before] + [hwnd], owes=False)
        mark = self._row_mark(title, unread.ordinal)   # before the read
        read = None   # (the row's mark, what the read met) once the chat is read
        try:
            try:
                chat, records, met = self._read(unread, win, need, cleared, hwnd, not opened, gained)
            except Exception:
                self._memory.owe(title, need + cleared)   # a read that failed read nothing: the next scan reads it again
                raise
            read = mark, met
            self._memory.settled(title)
            if not opened:   # read through a window left open
                self._watch_open_window(title, mark)
            logger.debug("[newmessage] 读了会话 %r：角标至少 %d 条，新消息 %d 条", title, need + cleared, len(records))
            if records:
                self._queue(chat.handle, records)
            return chat, (then(hwnd, win) if then is not None else None)
        finally:
            if opened and not self._close(title, hwnd, win, read, unread.ordinal) and title not in self._memory.readers:
                # left open (the driver handed it out before: an opening's, an ended listener's)
                self._watch_open_window(title, mark)

    def _watch_open_window(self, title, mark):
        """The chat is read through a window that stays open: it shows no badge, so its row is
        watched from `mark` (the row as it stood before the read)."""
        entry = self._memory.open_reads.setdefault(title, _OpenRead())
        entry.mark, entry.gone = mark, 0

    def _badge_gained(self, title):
        """Messages the chat's row showed come since the first half of the library's own double
        clicks on it, which those clicks, or the pop-out's showing, cleared unread (none from a
        driver of another make)."""
        take = getattr(self._driver, "_take_badge_gained", None)
        try:
            return max(0, int(take(title))) if take is not None else 0
        except Exception:
            return 0

    def _open_windows(self, before):
        """The handles of the windows open before a double click (of `before`, the chat's pop-outs
        then, when they cannot be listed)."""
        try:
            return self._driver._window_handles()
        except Exception:
            logger.debug("[newmessage] 列出窗口失败", exc_info=True)
            return [h for h, _ in before]

    def _wait_window(self, title, open_before, deadline):
        """The pop-out named `title` that is none of the windows `open_before`, until `deadline`.
        The driver looks every 10-20 ms and reads only the windows that came since, so the visit
        reads the list as soon as the pop-out shows: for a chat never read, what arrives before
        that read is taken for the backlog the badge counted."""
        while True:
            try:
                found = self._driver._popout_come(title, open_before, max(0.0, deadline - time.monotonic()))
            except Exception:
                found = None
                logger.debug("[newmessage] 查看会话 %r 的子窗口失败", title, exc_info=True)
            if found is not None:
                return tuple(found)
            if time.monotonic() >= deadline:
                return None
            time.sleep(POLL_SEC)

    def _held_elsewhere(self, hwnd):
        """Whether the driver has handed this pop-out out (a listener binding it, the facade
        opening it): then it is not the watcher's to close."""
        try:
            return any(e.get("hwnd") == hwnd for e in self._driver._child_window_cache.values())
        except Exception:
            return True

    def _held_open(self, title):
        """Whether a pop-out of `title` that the driver handed out (a listener's, an opening's) is
        open: one Win32 call, no UI Automation."""
        try:
            entry = self._driver._child_window_cache.get(title)
            return entry is not None and self._driver._get_pid(entry.get("hwnd")) != 0
        except Exception:
            return False

    def _expect_late(self, title, windows_before, owes=True):
        """A pop-out of `title` the library asked for may still open (under SEND_GATE): for
        LATE_OPEN_SEC, one that is none of `windows_before` is the library's. Asked again, a
        window new to either asking counts. `owes`: the chat is owed a read when none comes."""
        before = frozenset(windows_before or ())
        entry = self._memory.late.get(title)
        self._memory.late[title] = _LateAsk(time.monotonic() + LATE_OPEN_SEC, before & entry.before if entry else before,
                                            owes or (entry is not None and entry.owes))

    def _late_window(self, title, hwnd):
        """Whether the open pop-out `hwnd` of `title` is one the library asked for, came late and
        nobody took (under SEND_GATE)."""
        entry = self._memory.late.get(title)
        if entry is None or hwnd in entry.before or time.monotonic() >= entry.until:
            return False
        entry.came = True
        return not self._held_elsewhere(hwnd)

    def _close_late(self):
        """Closes each pop-out the library asked for that has come late with nobody taking it, and
        owes its chat a read: while it was open the chat showed no badge (under SEND_GATE). An
        ask lasts LATE_OPEN_SEC, as the client may answer more than one double click; one that
        ends with no window come owes the chat a read too (the double click's first half may have
        opened it in the main window), unless its clicks were not heard."""
        late = self._memory.late
        for title in list(late):
            try:
                for hwnd, win in self._windows(title):
                    if self._late_window(title, hwnd):
                        logger.info("[newmessage] 会话 %r 的子窗口打开得晚、没有人用，关掉它，再读一遍这个会话", title)
                        self._close(title, hwnd, win)
                        self._memory.owe(title, 0)
            except Exception:
                logger.debug("[newmessage] 查找会话 %r 晚开的子窗口失败", title, exc_info=True)
            entry = late.get(title)
            if entry is not None and time.monotonic() >= entry.until:
                del late[title]
                if not entry.came and entry.owes:
                    self._memory.owe(title, 0)

    def _close(self, title, hwnd, win, read=None, ordinal=0):
        """Closes a pop-out the visit opened, unless the driver has handed it out (False: left
        open); one that does not go is logged and closed again on the next scan. A message that
        arrives while the pop-out is open gets no badge: when items of someone else's came after
        the newest ones `read` (the row's mark taken before the read, and what the read met) met,
        the chat is owed a read of at least that many new messages (nothing else counts them), and
        so it is when the rows changed between that look and the close (without `read`, always)."""
        closing = self._memory.closing
        if self._held_elsewhere(hwnd):
            closing.pop(hwnd, None)
            return False
        # Rows the client left alike say nothing came; rebuilt (any chat's message rebuilds them),
        # the window says whether something came here, and the rows are looked at anew for what
        # comes until the close.
        came, at_check = None, None   # how many came (None: not known)
        if read is not None:
            mark, met = read
            if not self._row_changed(mark):
                came, at_check = 0, mark
            else:
                # The row is looked at before the window: what comes after that look changes it,
                # what came before shows in the window.
                at_check = self._row_mark(title, ordinal)
                came = self._came_after(win, met())
        try:
            posted = self._driver._close_window_raw(win, hwnd)
        except Exception:
            logger.warning("[newmessage] 关闭会话 %r 的子窗口异常", title, exc_info=True)
            posted = False
        deadline = time.monotonic() + (CLOSE_WAIT_SEC if posted else 0)
        while self._driver._get_pid(hwnd) != 0:
            if time.monotonic() >= deadline:
                logger.warning("[newmessage] 会话 %r 的子窗口没有关闭（hwnd=%s），下次扫描再关", title, hwnd)
                closing[hwnd] = title
                self._memory.owe(title, 0)
                return True
            time.sleep(POLL_SEC)
        closing.pop(hwnd, None)
        if came != 0 or self._row_changed(at_check):
            logger.debug("[newmessage] 会话 %r 的子窗口开着时来了消息，下次扫描再读一遍", title)
            self._memory.came_while_open(title, came or 0)
        return True

    def _came_after(self, win, keys, looked=CAME_LOOKED):
        """How many items other than the caller's own (a reply typed after the read) stand after
        the newest item the read met that is still in the window (`keys`: the keys of the newest
        items it met; None: it met none, and every item counts). A recall line stands for the item
        it replaced, a read one or a new one, and counts none. None where that cannot be told: the
        window not read, or none of those items met within the newest `looked` (gone, or their keys
        new): no count of new messages, the next read looks for the place."""
        came = 0
        try:
            item = convo_seek.read_last_message_item(win)
            for _ in range(looked):
                if item is None:
                    return None if keys else came
                if keys and deskkit.runtime_id_hex(item) in keys:
                    return came
                if (bubble_text.classify_by_classname(item) not in _SKIPPED_TYPES
                        and bubble_text._own_side(item) is not True):
                    came += 1
                item = convo_seek.get_prev_message_item(item)
        except Exception:
            return None
        return None if keys else came

    def _retry_closes(self):
        closing = self._memory.closing
        for hwnd, title in list(closing.items()):
            windows = self._look(title)
            if windows is None:
                continue   # looked at again at the next scan
            win = next((w for h, w in windows if h == hwnd), None)
            if win is None:
                del closing[hwnd]   # gone, or no longer that chat's window
            else:
                self._close(title, hwnd, win)
