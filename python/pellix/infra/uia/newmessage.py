"""Session-list watcher: a daemon thread that polls the main window's session list for rows with
an unread badge, reads the new items of such a chat in its pop-out window and hands them to a
callback as ChatMessage records, with a chat handle that can reply.

A chat is read only through its own pop-out: the window that a double click on its session row
opens, named exactly like the row, or the one already open under that exact name when no other row
shares the title. Two chats of one title are two rows and two chats; neither is ever looked up by
its title. The whole visit of a chat (whether its pop-out was open, opening it, reading, replying,
closing) runs under SEND_GATE, so no send and no pop-out opening of the facade falls between its
steps; a pop-out that was open before the visit, or that a listener has bound meanwhile, stays open.

Which messages are new is decided by content, not by element keys (they change each time a pop-out
opens): per chat the watcher remembers the signatures (kind, sender when shown, text) of the
newest messages it has read and delivers what lies after them; the badge says only that something
is new, and how much at least. The caller's own items (drawn on the right-hand side, or matching a
send announced through notify_external_send) are neither news nor a boundary. The facade announces
a send before it makes it (before_external_send): the chat's unread messages are read first, as
the send will clear its badge.
"""

import math
import threading
import time

from pellix.infra.uia import bubble_text, convo_seek, deskkit, inbox_watch
from pellix.infra.uia.message import ChatMessage
from pellix.infra.uia.send_gate import SEND_GATE, mark_send_done, wait_send_interval
from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.newmessage")

ROW_ID_PREFIX = "session_item_"
BADGE_CLASS = "mmui::XBadgeView"
AVATAR_CLASS = "mmui::ContactHeadView"
THREAD_NAME = "qy-newmessage"
MIN_INTERVAL_SEC = 0.05
MAX_WALK = 500            # items read back from the newest at most, per visit
TAIL_KEPT = 6             # signatures remembered per chat (its newest messages from others)
CHATS_PER_TITLE = 8       # chats of one shared title remembered apart
OPEN_WAIT_SEC = 2.0       # how long a double-clicked row's pop-out is waited for
CLOSE_WAIT_SEC = 0.5      # how long a closed pop-out is given to go before the close counts as failed
POLL_SEC = 0.02
OWN_SEND_TTL_SEC = 600.0  # how long an announced send is looked for among the items
OWN_SENDS_KEPT = 64       # announced sends kept per chat
STOP_JOIN_SEC = 10.0      # stop_watch waits this long at most for the thread's current pass

_DOT = object()   # a muted chat's badge: unread, no count

_SKIPPED_TYPES = (bubble_text.MessageType.SYSTEM, bubble_text.MessageType.TIME)


class NewMessageChat:
    """The chat handle passed to the callback: the chat's title and a text reply into it."""

    def __init__(self, watcher, title):
        self.title = title
        self._watcher = watcher

    def reply_text(self, text):
        """Send `text` into this chat through its own pop-out; False when that window cannot be
        told apart for sure (another session row has the same title) or the send failed."""
        return self._watcher._reply(self, text)

    def __repr__(self):
        return "NewMessageChat(title=%r)" % (self.title,)


class _KnownChat:
    """What the watcher remembers of one chat: its handle and the signatures of its newest
    messages from others, newest first."""

    def __init__(self, handle):
        self.handle = handle
        self.tail = []


class _UnreadRow:
    """A session row with a badge: its title, the count shown (None for a dot or a count int()
    cannot read), its element, and whether another row has the same title."""

    __slots__ = ("title", "count", "row", "shared")

    def __init__(self, title, count, row, shared):
        self.title, self.count, self.row, self.shared = title, count, row, shared


class WeixinNewMessage:
    """Watches the session list; see the module's documentation.

    keep_foreground, click_delay, need_nickname, recv_image, recv_file, file_ready_tries and
    file_ready_interval are accepted and not used: senders are not resolved and media not saved.
    """

    def __init__(self, driver, *, keep_foreground=True, click_delay=1.0, need_nickname=False, recv_image=False,
                 recv_file=False, include_muted=False, file_ready_tries=None, file_ready_interval=None):
        self._driver = driver
        self.include_muted = bool(include_muted)
        self._stop = threading.Event()
        self._wake = threading.Event()
        self._thread = None
        self._callback = None
        self._interval = 1.0
        self._known = {}        # title -> [_KnownChat]; read and written under SEND_GATE
        self._closing = {}      # pop-out handle -> title: closed by the watcher, not yet seen gone
        self._pending = []      # (handle, records) read and not yet handed to the callback
        self._pending_lock = threading.Lock()
        self._own_sends = {}    # title -> [(echo token, monotonic time)]
        self._own_lock = threading.Lock()

    # ------------------------------------------------------------------ control
    def start_watch(self, callback, interval_sec=1.0):
        interval = float(interval_sec)
        if math.isnan(interval) or math.isinf(interval) or interval < 0:
            raise ValueError("interval_sec must be a finite number of seconds, not %r" % (interval_sec,))
        if self._thread is not None and self._thread.is_alive():
            raise RuntimeError("the watcher is already running")
        self._callback = callback
        self._interval = max(interval, MIN_INTERVAL_SEC)
        self._stop.clear()
        self._thread = threading.Thread(target=self._run, name=THREAD_NAME, daemon=True)
        self._thread.start()

    def stop_watch(self):
        """Ends the thread after its current pass; waits for that (bounded) unless called from it."""
        self._stop.set()
        self._wake.set()
        thread = self._thread
        if thread is not None and thread is not threading.current_thread():
            thread.join(STOP_JOIN_SEC)

    def notify_external_send(self, chat_name, reply_kind="text", reply_text=None, reply_file_basename=None):
        """The caller sent into `chat_name`: its item there is the caller's own, not news."""
        content = reply_file_basename if reply_kind == "file" else reply_text
        token = inbox_watch._echo_token_for_send(mode=reply_kind or "text", content=content or "")
        with self._own_lock:
            sends = self._own_sends.setdefault((chat_name or "").strip(), [])
            sends.append((token, time.monotonic()))
            del sends[:-OWN_SENDS_KEPT]

    def before_external_send(self, chat_name):
        """The caller is about to send into `chat_name` (and holds SEND_GATE): the send will clear
        the chat's badge, so its unread messages are read now and delivered by the thread."""
        thread = self._thread
        if thread is None or not thread.is_alive() or self._stop.is_set():
            return
        title = (chat_name or "").strip()
        with SEND_GATE:
            for unread in self._unread_rows(only=title):
                self._visit(unread)
        self._wake.set()

    # ------------------------------------------------------------------ the thread
    def _run(self):
        while not self._stop.is_set():
            self._wake.clear()   # a notice from here on wakes the wait below at once
            try:
                self._one_pass()
            except Exception:
                logger.warning("[newmessage] 扫描会话列表失败", exc_info=True)
            self._deliver_pending()
            self._wake.wait(self._interval)

    def _one_pass(self):
        self._deliver_pending()
        if self._closing:
            with SEND_GATE:
                self._retry_closes()
        for unread in self._unread_rows():
            if self._stop.is_set():
                return
            try:
                self._visit(unread)
            except Exception:
                logger.warning("[newmessage] 读取会话 %r 的新消息失败", unread.title, exc_info=True)
            self._deliver_pending()

    def _deliver_pending(self):
        """Hands what was read to the callback, oldest first, on the watcher's thread only (a
        visit made for a send or a reply reads on the caller's thread)."""
        if threading.current_thread() is not self._thread:
            return
        while not self._stop.is_set():
            with self._pending_lock:
                if not self._pending:
                    return
                handle, records = self._pending.pop(0)
            logger.info("[newmessage] 会话 %r 有 %d 条新消息", handle.title, len(records))
            try:
                self._callback(handle, records)
            except Exception:
                logger.error("[newmessage] 回调异常", exc_info=True)

    # ------------------------------------------------------------------ the session list
    def _unread_rows(self, only=None):
        """Each session row with a badge (a muted chat's dot only with include_muted); with `only`,
        those of that title alone (the badges of other rows are not read)."""
        rows = self._driver.get_session_list()
        if rows is None:
            return []
        titles = {}
        badged = []
        for row in rows.GetChildren():
            try:
                row_id = row.AutomationId or ""
                if not row_id.startswith(ROW_ID_PREFIX):
                    continue
                title = row_id[len(ROW_ID_PREFIX):]
                titles[title] = titles.get(title, 0) + 1
                if only is not None and title != only:
                    continue
                shown = self._badge(row)
            except Exception:
                continue   # a row rebuilt while it was read: the next pass sees it again
            if shown is False or (shown is _DOT and not self.include_muted):
                continue
            badged.append((title, None if shown is _DOT else shown, row))
        return [_UnreadRow(title, count, row, titles[title] > 1) for title, count, row in badged]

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

    def _row_now(self, unread):
        """The row to open, read again under SEND_GATE: the scanned element while it stands, else
        the row found anew (by its exact id; a shared title by a fresh scan, in list order)."""
        try:
            if unread.row.Exists():
                return unread.row
        except Exception:
            pass
        same = [u for u in self._unread_rows() if u.title == unread.title]
        return same[0].row if same else None

    # ------------------------------------------------------------------ one chat's visit
    def _windows(self, title):
        return self._driver._chat_windows_named(title)

    def _visit(self, unread, then=None):
        """Reads one chat through its own pop-out under SEND_GATE, queues its new messages for the
        callback and, when `then` is given, calls then(hwnd, win) in that window after the read.
        Returns (_KnownChat, then's result), or None when the chat's own window was not had."""
        with SEND_GATE:
            before = self._windows(unread.title)
            opened = False
            if not unread.shared and len(before) == 1:
                hwnd, win = before[0]
                count = unread.count
            else:
                row = self._row_now(unread) if unread.row is not None else None
                if row is None:
                    logger.warning("[newmessage] 会话 %r 不在会话列表中，无法打开它自己的子窗口", unread.title)
                    return None
                count = self._badge(row) if then is None else unread.count
                if count is False and then is None:
                    return None   # read meanwhile (by the user or another visit)
                if count is _DOT:
                    count = None
                known = {h for h, _ in before}
                if not self._driver.activate_session_item(row, self._driver._hwnd):
                    logger.warning("[newmessage] 双击会话 %r 的会话项失败", unread.title)
                    return None
                found = self._wait_window(unread.title, known)
                if found is None:
                    logger.warning("[newmessage] 双击会话 %r 后没有出现它自己的子窗口", unread.title)
                    return None
                hwnd, win = found
                opened = True
            try:
                chat, records = self._read(unread, win, count)
                if records:
                    with self._pending_lock:
                        self._pending.append((chat.handle, records))
                return chat, (then(hwnd, win) if then is not None else None)
            finally:
                if opened:
                    self._close(unread.title, hwnd, win)

    def _wait_window(self, title, known):
        """The pop-out named `title` that was not open before the double click."""
        deadline = time.monotonic() + OPEN_WAIT_SEC
        while True:
            for hwnd, win in self._windows(title):
                if hwnd not in known:
                    return hwnd, win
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

    def _close(self, title, hwnd, win):
        """Closes a pop-out the visit opened; one that does not go is logged and closed again on
        the next scan."""
        if self._held_elsewhere(hwnd):
            self._closing.pop(hwnd, None)
            return
        try:
            posted = self._driver._close_window_raw(win, hwnd)
        except Exception:
            logger.warning("[newmessage] 关闭会话 %r 的子窗口异常", title, exc_info=True)
            posted = False
        deadline = time.monotonic() + (CLOSE_WAIT_SEC if posted else 0)
        while self._driver._get_pid(hwnd) != 0:
            if time.monotonic() >= deadline:
                logger.warning("[newmessage] 会话 %r 的子窗口没有关闭（hwnd=%s），下次扫描再关", title, hwnd)
                self._closing[hwnd] = title
                return
            time.sleep(POLL_SEC)
        self._closing.pop(hwnd, None)

    def _retry_closes(self):
        for hwnd, title in list(self._closing.items()):
            win = next((w for h, w in self._windows(title) if h == hwnd), None)
            if win is None:
                del self._closing[hwnd]   # gone, or no longer that chat's window
            else:
                self._close(title, hwnd, win)

    # ------------------------------------------------------------------ reading
    def _read(self, unread, win, count):
        """The chat's messages after the newest ones read last time, as records, and the chat
        they belong to (of the chats remembered under the title, the one whose remembered
        messages are met nearest to the newest item, no nearer than the badge's count)."""
        known = self._known.setdefault(unread.title, [])
        need = 1 if count is None else max(count, 0)   # a dot: one at least
        seen = []   # (signature, item, mtype, raw, text, file_name): messages from others, newest first
        match = None
        item = convo_seek.get_last_message_item(win)
        steps = 0
        while item is not None and steps < MAX_WALK:
            steps += 1
            entry = self._reading(unread.title, item)
            if entry is not None:
                seen.append(entry)
                match = self._boundary(known, seen, need)
                if match is not None or (not known and len(seen) >= max(need, TAIL_KEPT)):
                    break
            item = convo_seek.get_prev_message_item(item)
        if match is not None:
            chat, new = match
        else:
            new = min(need, len(seen))
            if known and not unread.shared:
                chat = known[0]
                del known[1:]
            else:
                chat = _KnownChat(NewMessageChat(self, unread.title))
                known.append(chat)
                del known[:-CHATS_PER_TITLE]
        if seen:
            chat.tail = [e[0] for e in seen[:TAIL_KEPT]]
        records = []
        for sig, item, mtype, raw, text, file_name in reversed(seen[:new]):
            key = deskkit.runtime_id_hex(item)
            rec = ChatMessage(group=unread.title, text=text, ts=time.time(), mtype=mtype, raw_text=raw, is_self=None,
                              sender=None, internal_tag=None, file_name=file_name)
            rec._node = item
            rec._key = key
            rec.msg_id = key
            records.append(rec)
        return chat, records

    @staticmethod
    def _boundary(known, seen, need):
        """(chat, number of new messages) when the newest items read end with a chat's remembered
        messages, at least `need` items below the newest."""
        for chat in known:
            k = len(chat.tail)
            at = len(seen) - k
            if k and at >= need and all(seen[at + i][0] == chat.tail[i] for i in range(k)):
                return chat, at
        return None

    def _reading(self, title, item):
        """(signature, item, mtype, raw, text, file_name) of a message from someone else; None for
        system rows, the caller's own items and items that vanish while read."""
        try:
            mtype = bubble_text.classify_by_classname(item)
            if mtype in _SKIPPED_TYPES:
                return None
            raw = bubble_text.extract_text_deep(item)
            text = raw.rstrip()
            file_name = inbox_watch._extract_file_name(item, raw) if mtype == bubble_text.MessageType.FILE else None
            own, sender = self._side(item)
        except Exception:
            return None
        if own or (own is None and self._own_send(title, mtype, text, file_name)):
            return None
        return (mtype, sender, text), item, mtype, raw, text, file_name

    @staticmethod
    def _side(item):
        """(whether the item is the caller's own, sender shown on its avatar): the client draws the
        caller's items on the right-hand side of the row, everyone else's on the left. Own is None
        when nothing in the item has a place to tell."""
        rect = item.BoundingRectangle
        if not rect:
            return None, None
        middle = (rect[0] + rect[2]) / 2
        own = None
        for child in item.GetChildren():
            r = child.BoundingRectangle
            if not r or r[2] <= r[0]:
                continue
            right = (r[0] + r[2]) / 2 > middle
            if (child.ClassName or "").strip() == AVATAR_CLASS:
                return right, None if right else ((child.Name or "").strip() or None)
            if own is None:
                own = right
        return own, None

    def _own_send(self, title, mtype, text, file_name):
        """Whether the item is one the caller announced; an announcement matches once."""
        token = inbox_watch._echo_token_for_incoming(mtype, text=text, file_name=file_name)
        now = time.monotonic()
        with self._own_lock:
            sends = [s for s in self._own_sends.get(title, []) if now - s[1] <= OWN_SEND_TTL_SEC]
            for i, (sent_token, _) in enumerate(sends):
                if sent_token == token:
                    del sends[i]
                    self._own_sends[title] = sends
                    return True
            self._own_sends[title] = sends
        return False

    # ------------------------------------------------------------------ replies
    def _reply(self, handle, text):
        """A reply from a chat handle: paced, under SEND_GATE, typed only into the chat's own
        pop-out, after its unread messages were read (the reply clears its badge)."""
        title = handle.title
        wait_send_interval()
        try:
            with SEND_GATE:
                known = self._known.get(title, [])
                rows = self._title_rows(title)
                if len(rows) > 1 or len(known) > 1 or all(c.handle is not handle for c in known):
                    logger.warning("[newmessage] 会话 %r 与别的会话同名，无法确定回复的窗口，未发送", title)
                    return False
                row = rows[0] if rows else None
                shown = self._badge(row) if row is not None else False
                unread = _UnreadRow(title, 0 if shown is False else None if shown is _DOT else shown, row, False)
                visit = self._visit(unread, then=lambda hwnd, win: self._type_into(title, hwnd, win, text))
        finally:
            mark_send_done()
        sent = bool(visit and visit[1])
        if sent:
            self.notify_external_send(title, reply_kind="text", reply_text=text)
        self._wake.set()
        return sent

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

    @staticmethod
    def _type_into(title, hwnd, win, text):
        edit = inbox_watch._find_chat_edit(win, hwnd)
        if edit is None:
            logger.warning("[newmessage] 会话 %r 的子窗口里找不到输入框", title)
            return False
        return bool(inbox_watch._send_text_fast(win, edit, hwnd, text))
