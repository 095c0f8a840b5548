"""Replies from the chat handle the callback gets: typed only into the chat's own pop-out, paced
and under SEND_GATE like every send, after the chat's unread messages were read (typing clears its
badge). A reply into a chat a listener reads goes into the listener's window and is registered with
the listener as its own echo before it is typed; nothing is read there, and the chat stays the
listener's.
"""

from pellix.infra.uia import inbox_watch
from pellix.infra.uia.send_gate import SEND_GATE, mark_send_done, wait_send_interval
from pellix.infra.uia.session_watch.rows import _UnreadRow
from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.newmessage")


class NewMessageChat:
    """The chat handle passed to the callback: the chat's title and a text reply into it."""

    def __init__(self, watcher, title):
        self.title = title
        self._watcher = watcher

    def reply_text(self, text):
        """Send `text` into this chat through its own pop-out; False when that window cannot be
        told apart for sure (another session row has the same title) or the send failed. A text
        that is no str, is blank or holds U+0000 is refused with a line before the chat is touched."""
        if text is not None and not isinstance(text, str):
            logger.error("[newmessage] 回复会话 %r 未发送：参数 text 应为 str，收到 %r", self.title, text)
            return False
        if not text or not text.strip():
            logger.warning("[newmessage] 回复会话 %r 未发送：参数 text 为空（%r）", self.title, text)
            return False
        if "\0" in text:   # the box would take only what comes before it
            logger.error("[newmessage] 回复会话 %r 未发送：参数 text 里有 NUL 字符（U+0000），输入框只收得下它前面的字，收到 %r",
                         self.title, text)
            return False
        return self._watcher._reply(self, text)

    def __repr__(self):
        return "NewMessageChat(title=%r)" % (self.title,)


class Replies:
    """Replies into a chat the watcher (or a listener) reads."""

    def _reply(self, handle, text):
        """A reply from a chat handle: paced, under SEND_GATE, typed only into the chat's own
        pop-out, after its unread messages were read (the reply clears its badge)."""
        title = handle.title
        try:
            wait_send_interval()
        except (TypeError, ValueError, OverflowError) as e:   # settings.send_interval, named in the error
            logger.error("[newmessage] 回复会话 %r 未发送：设置 %s", title, e)
            return False
        entered = self._enter()
        try:
            with SEND_GATE:
                known = self._memory.known.get(title, [])
                rows = self._title_rows(title)
                if len(rows) > 1 or len(known) > 1 or all(c.handle is not handle for c in known):
                    logger.warning("[newmessage] 会话 %r 与别的会话同名，无法确定回复的窗口，未发送", title)
                    return False
                self._take_back_ended()
                reader = self._memory.readers.get(title)
                if reader is not None:
                    return self._reply_into_listened(title, reader, text)
                unread = _UnreadRow(title, None, rows[0] if rows else None, False)
                visit = self._visit(unread, then=lambda hwnd, win: self._type_into(title, hwnd, win, text))
                if visit and visit[1]:   # told while the screen is held: a listener taking the chat next gets it
                    self.notify_external_send(title, reply_kind="text", reply_text=text)
                elif visit is None:   # the visit said why its window was not had
                    logger.warning("[newmessage] 回复会话 %r 未发送：没能打开它自己的子窗口", title)
        except Exception:
            # The client failed to answer (the session list, the chat's read): a failure, as a
            # send's, not an error in the caller's callback.
            logger.warning("[newmessage] 回复会话 %r 失败", title, exc_info=True)
            visit = None
        finally:
            if entered:
                self._leave()
            mark_send_done()
        self._wake.set()
        return bool(visit and visit[1])

    def _reply_into_listened(self, title, listener, text):
        """A reply into a chat a listener reads (under SEND_GATE): typed into the chat's own window,
        the one the listener reads, and registered with the listener as its own echo before it is
        typed; nothing is read here, and the chat stays the listener's."""
        windows = self._windows(title)
        if len(windows) != 1:
            logger.warning("[newmessage] 会话 %r 的子窗口不止一个或已关闭，未回复", title)
            return False
        hwnd, win = windows[0]
        try:
            ids = listener._expect_own_send("text", text, hwnd=hwnd)
        except Exception:
            ids = None
        sent = False
        try:
            sent = self._type_into(title, hwnd, win, text)
        finally:
            if ids is not None:
                try:
                    listener._own_send_done(ids, sent)
                except Exception:
                    logger.debug("[newmessage] 登记监听器的回显失败", exc_info=True)
        if sent:   # for whoever reads the chat next, should this listener not meet it
            self.notify_external_send(title, reply_kind="text", reply_text=text)
        return sent

    @staticmethod
    def _type_into(title, hwnd, win, text):
        edit = inbox_watch._find_chat_edit(win, hwnd)
        if edit is None:
            logger.warning("[newmessage] 会话 %r 的子窗口里找不到输入框", title)
            return False
        return bool(inbox_watch._send_text_fast(win, edit, hwnd, text, title=title))
