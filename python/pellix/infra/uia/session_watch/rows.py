"""The session list as the watcher sees it: which rows show an unread badge, how many messages a
badge says are new at least, and a chat's row found again after the list has moved.

A badge says only that something is new, and how much at least; what is new is decided by
reading (place_search.py). Each listing of the badges is noted whole (each scan, each read before an
entry, each visit right before its double click): a chat whose badge a click of the library may
have cleared without reading it is owed the count its row showed there.
"""

ROW_ID_PREFIX = "session_item_"
BADGE_CLASS = "mmui::XBadgeView"
_DOT = object()   # a muted chat's badge: unread, no count


class _UnreadRow:
    """A session row to visit: its title, the count shown when it was listed (None for a dot or a
    count int() cannot read; 0 for a row listed only because its chat is owed a read), its element,
    whether another row has the same title, and its place among the rows of that title."""

    __slots__ = ("title", "count", "row", "shared", "ordinal", "handing", "unanswered")

    def __init__(self, title, count, row, shared, ordinal=0, handing=False):
        self.title, self.count, self.row, self.shared, self.ordinal = title, count, row, shared, ordinal
        self.handing = handing   # read for a listener that takes the chat: what its newest item says too
        self.unanswered = False  # its visit gave up: the client opened no pop-out for the double click


class SessionRows:
    """The watcher's reading of the session list."""

    def _unread_rows(self, wanted=None):
        """Each session row with a badge (a muted chat's dot only with include_muted), and each row
        of a chat owed a read, in list order; with `wanted`, only the rows whose title it accepts.
        The badge counts of all rows are noted as the last listing."""
        owed = self._memory.owed
        titles = {}
        listed = []
        for title, shown, row, ordinal in self._list_badges():
            titles[title] = ordinal + 1
            if wanted is not None and not wanted(title):
                continue
            if title in self._memory.readers:
                continue   # a listener's to read
            if shown is False:
                if title not in owed:
                    continue
                shown = 0
            listed.append((title, None if shown is _DOT else shown, row, ordinal))
        return [_UnreadRow(title, count, row, titles[title] > 1, ordinal) for title, count, row, ordinal in listed]

    def _list_badges(self):
        """(title, badge, row, place among the rows of that title) of each session row in list order,
        a muted chat's dot as no badge unless include_muted; noted as the last listing (under
        SEND_GATE, or on the thread while no visit runs: the memory's counts are replaced whole)."""
        rows = self._driver.get_session_list()
        if rows is None:
            return []
        titles = {}
        out = []
        counts = {}
        for row in rows.GetChildren():
            try:
                row_id = row.AutomationId or ""
                if not row_id.startswith(ROW_ID_PREFIX):
                    continue
                title = row_id[len(ROW_ID_PREFIX):]
                ordinal = titles.get(title, 0)
                titles[title] = ordinal + 1
                shown = self._badge(row)
            except Exception:
                continue   # a row rebuilt while it was read: the next pass sees it again
            if shown is _DOT and not self.include_muted:
                shown = False
            counts[title] = max(counts.get(title, 0), self._unread_at_least(shown))
            out.append((title, shown, row, ordinal))
        self._memory.listed = counts
        return out

    def _rows_for_send(self, chat_name):
        """The rows to read before an entry for `chat_name`, with a badge or owed a read: those of
        every chat the search could list for the name, whose title holds it ignoring case. The
        client's own rule picks among them (its Enter opens one result, an opening double-clicks a
        row of one); a chat read with nothing new delivers nothing."""
        if not isinstance(chat_name, str) or not chat_name.strip():
            return []
        needle = chat_name.strip().casefold()
        return self._unread_rows(wanted=lambda title: needle in title.casefold())

    @staticmethod
    def _badge(row):
        """The row's badge: False for none, _DOT for a muted chat's dot, None for a count int()
        cannot read, else its count ("99+" counts 99)."""
        badge = next((c for c in row.GetChildren() if c.ClassName == BADGE_CLASS), None)
        if badge is None:
            return False
        shown = (badge.Name or "").strip()
        if not shown:
            return _DOT
        digits = shown.rstrip("+")
        if not digits.isdigit():
            return False
        try:
            return int(digits)
        except ValueError:
            return None   # digits int() cannot read ("²", "①"): unread, count unknown

    @staticmethod
    def _unread_at_least(shown):
        """How many messages a badge says are new at least (a dot: one)."""
        if shown is False:
            return 0
        if shown is _DOT or shown is None:
            return 1
        return max(shown, 0)

    def _row_now(self, unread):
        """The chat's row read again under SEND_GATE: the listed element while it is still that
        chat's row, else the row found anew (of rows sharing the title, the one at the listed place
        among them)."""
        row = unread.row
        if row is not None:
            try:
                if (row.AutomationId or "") == ROW_ID_PREFIX + unread.title:
                    return row
            except Exception:
                pass   # removed or rebuilt since it was listed
        return self._driver._session_row(unread.title, unread.ordinal)

    def _row_mark(self, title, ordinal):
        """The chat's row as it stands now, with the pop-out open: (element, Name), or None."""
        try:
            row = self._driver._session_row(title, ordinal)
            return None if row is None else (row, row.Name)
        except Exception:
            return None

    @staticmethod
    def _row_changed(mark):
        """Whether the row of the mark was rebuilt or shows another text (unknown counts as yes)."""
        if mark is None:
            return True
        row, name = mark
        try:
            return not row.Exists() or row.Name != name
        except Exception:
            return True

    def _owe_cleared(self, title, at_least=None):
        """A click of the library may have cleared the chat's badge without reading it (under
        SEND_GATE): unless a row of the chat still shows one (the click did not reach it, and its
        badge tells what is new: owed besides, the read would count it twice), the chat is owed a
        read of `at_least` messages, by default what its row showed at the last listing."""
        try:
            if any(self._badge(row) is not False for row in self._title_rows(title)):
                return
        except Exception:
            pass   # rows rebuilt under the read: owed, as if cleared
        self._memory.owe(title, self._memory.listed.get(title, 0) if at_least is None else at_least)

    def _title_rows(self, title):
        rows = self._driver.get_session_list()
        out = []
        for row in rows.GetChildren() if rows is not None else []:
            try:
                if (row.AutomationId or "") == ROW_ID_PREFIX + title:
                    out.append(row)
            except Exception:
                continue
        return out
