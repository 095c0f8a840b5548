"""Session-list watcher: a daemon thread that polls the main window's session list for rows with
an unread badge, reads the new items of such a chat in its pop-out window and hands them to a
callback as ChatMessage records, with a chat handle that can reply.

A chat with unread messages is opened in a pop-out (under SEND_GATE, as the facade opens its
pop-outs), its newest items are read down to the badge's count (or down to the newest item read
last time), and a pop-out that the watcher opened itself is closed again, so that the chat's next
messages show in the session list once more. Items that match a send the caller announced through
notify_external_send are the caller's own and are passed over.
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
THREAD_NAME = "qy-newmessage"
MIN_INTERVAL_SEC = 0.05
MAX_WALK = 100            # items read back from the newest at most, per chat and pass
OWN_SEND_TTL_SEC = 600.0  # how long an announced send is looked for among the items
OWN_SENDS_KEPT = 64       # announced sends kept per chat
STOP_JOIN_SEC = 10.0      # stop_watch waits this long at most for the thread's current pass

_SKIPPED_TYPES = (bubble_text.MessageType.SYSTEM, bubble_text.MessageType.TIME)


class NewMessageChat:
    """The chat handle passed to the callback: the chat's title and a text reply into it."""

    def __init__(self, watcher, title):
        self.title = title
        self._watcher = watcher

    def reply_text(self, text):
        """Send `text` into the chat through the main window; True when the driver sent it."""
        return self._watcher._send_text(self.title, text)

    def __repr__(self):
        return "NewMessageChat(title=%r)" % (self.title,)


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
        self._thread = None
        self._callback = None
        self._interval = 1.0
        self._chats = {}        # title -> NewMessageChat, one handle per chat
        self._boundary = {}     # title -> message key of the newest item read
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

    # ------------------------------------------------------------------ the thread
    def _run(self):
        while not self._stop.is_set():
            try:
                self._one_pass()
            except Exception:
                logger.warning("[newmessage] 扫描会话列表失败", exc_info=True)
            self._stop.wait(self._interval)

    def _one_pass(self):
        for title, count in self._unread_rows():
            if self._stop.is_set():
                return
            try:
                records = self._read_chat(title, count)
            except Exception:
                logger.warning("[newmessage] 读取会话 %r 的新消息失败", title, exc_info=True)
                continue
            if records:
                logger.info("[newmessage] 会话 %r 有 %d 条新消息", title, len(records))
                try:
                    self._callback(self._chat(title), records)
                except Exception:
                    logger.error("[newmessage] 回调异常", exc_info=True)

    def _chat(self, title):
        chat = self._chats.get(title)
        if chat is None:
            chat = self._chats[title] = NewMessageChat(self, title)
        return chat

    def _unread_rows(self):
        """(title, count) of each session row with a badge; count None for a muted chat's dot."""
        rows = self._driver.get_session_list()
        if rows is None:
            return []
        out = []
        for row in rows.GetChildren():
            try:
                row_id = row.AutomationId or ""
                if not row_id.startswith(ROW_ID_PREFIX):
                    continue
                badge = next((c for c in row.GetChildren() if c.ClassName == BADGE_CLASS), None)
                if badge is None:
                    continue
                shown = (badge.Name or "").strip()
            except Exception:
                continue   # a row rebuilt while it was read: the next pass sees it again
            if not shown:
                if self.include_muted:
                    out.append((row_id[len(ROW_ID_PREFIX):], None))
                continue
            digits = shown.rstrip("+")
            if digits.isdigit():
                try:
                    count = int(digits)
                except ValueError:
                    count = None   # digits int() cannot read ("²", "①"): unread, count unknown
                out.append((row_id[len(ROW_ID_PREFIX):], count))
        return out

    def _read_chat(self, title, count):
        was_open = self._driver.find_chat_subwindow(title) is not None
        with SEND_GATE:
            opened = self._driver.ensure_chat_window_open_fast(title)
        if not opened:
            logger.warning("[newmessage] 无法打开会话 %r 的子窗口", title)
            return []
        try:
            win = self._driver.find_chat_subwindow(title)
            return self._new_records(title, win, count) if win is not None else []
        finally:
            if not was_open:
                with SEND_GATE:
                    self._driver.close_chat_window(title)

    def _new_records(self, title, win, count):
        """The chat's items newer than the newest one read last time (its badge's count of them
        when that one is not met, as on the first visit), oldest first, as records."""
        boundary = self._boundary.get(title)
        found = []
        met_boundary = False
        item = convo_seek.get_last_message_item(win)
        newest_key = deskkit.runtime_id_hex(item) if item is not None else None
        steps = 0
        while item is not None and steps < MAX_WALK:
            key = deskkit.runtime_id_hex(item)
            if key is not None and key == boundary:
                met_boundary = True
                break
            mtype = bubble_text.classify_by_classname(item)
            raw = bubble_text.extract_text_deep(item)
            text = raw.rstrip()
            file_name = inbox_watch._extract_file_name(item, raw) if mtype == bubble_text.MessageType.FILE else None
            if mtype not in _SKIPPED_TYPES and not self._own_send(title, mtype, text, file_name):
                found.append((item, key, mtype, raw, text, file_name))
                if boundary is None and len(found) >= (count or 1):
                    break
            item = convo_seek.get_prev_message_item(item)
            steps += 1
        if boundary is not None and not met_boundary:
            found = found[:count or 1]
        if newest_key is not None:
            self._boundary[title] = newest_key
        records = []
        for item, key, mtype, raw, text, file_name in reversed(found):
            rec = ChatMessage(group=title, text=text, ts=time.time(), mtype=mtype, raw_text=raw, is_self=None,
                              sender=None, internal_tag=None, file_name=file_name)
            rec._node = item
            rec._key = key
            rec.msg_id = key
            records.append(rec)
        return records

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

    def _send_text(self, title, text):
        """A reply from a chat handle: paced and under SEND_GATE like the facade's sends."""
        wait_send_interval()
        try:
            with SEND_GATE:
                sent = self._driver.send_text_to_chat(title, text)
        finally:
            mark_send_done()
        if sent:
            self.notify_external_send(title, reply_kind="text", reply_text=text)
        return sent
