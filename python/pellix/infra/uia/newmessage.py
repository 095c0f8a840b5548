"""Session-list watcher: a daemon thread that polls the main window's session list for rows with
an unread badge, reads the new items of such a chat in its pop-out window and hands them to a
callback as ChatMessage records, with a chat handle that can reply.

This module holds the watcher's class, its thread and the notices the facade gives it; its parts
are in session_watch/: rows.py (the session list, its badges), visit.py (one chat read through its
own pop-out), reading.py (its read of the chat's list), place_search.py (which of the items read
are new: where the chat's place stands), readers.py (who reads each chat, the hand-overs to and
from listeners) and replies.py; what the watcher has learnt (what was read, the chats owed a read)
is one object, memory.ChatMemory.

Entering a chat clears its badge. The facade announces a send, and the opening of a chat's pop-out,
before it makes it (before_external_send): the unread messages of every chat the entry could open
are read first, by the search's own rule (every row whose title holds the name, ignoring case: the
search lists such chats, its Enter opens one of them and an opening double-clicks one of them).
After the entry the facade names the chat it entered. A send's is owed what its badge showed right
before the entry (owe_read), which the entry cleared; one whose badge the driver could not read
there (after_entering) a read from its last message, or, its read given up, the count its row
showed: a chat read with nothing come since is not visited again. An opening's (opened_pop_out) is
read at once through the pop-out it opened, before a listener takes the window from its newest
item; a pop-out an opening asked for and did not take is announced (pop_out_not_taken) and closed
again should it come late.

Stop and replacement lose nothing that was read: the thread stops starting visits, finishes the
one under way and hands everything read (also by a visit for a send or a reply still under way) to
the callback before it ends, each chat's in the order read; stop_watch waits for that, bounded,
holding no lock. A watcher that replaces another (the facade's get_new_message) follows it (one
memory of what was read, so neither delivers again what the other read), and the replaced one hands
it over: a send announced to it after its stop, and what it reads after its thread has ended, go
to its successor. A watcher started after another was stopped follows that one's memory the same
way (the facade keeps it).
"""

import math
import threading
import time

from pellix.infra.uia.send_gate import SEND_GATE
from pellix.infra.uia.session_watch.memory import ChatMemory
from pellix.infra.uia.session_watch.readers import ChatReaders
from pellix.infra.uia.session_watch.reading import ChatReads
from pellix.infra.uia.session_watch.replies import NewMessageChat, Replies
from pellix.infra.uia.session_watch.rows import BADGE_CLASS, SessionRows, _UnreadRow
from pellix.infra.uia.session_watch.visit import ChatVisit
from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.newmessage")

__all__ = ["WeixinNewMessage", "NewMessageChat", "BADGE_CLASS"]

THREAD_NAME = "qy-newmessage"
MIN_INTERVAL_SEC = 0.05
STOP_JOIN_SEC = 10.0      # stop_watch waits this long at most for the thread's last deliveries


class WeixinNewMessage(SessionRows, ChatVisit, ChatReads, ChatReaders, Replies):
    """Watches the session list; see the module's documentation.

    keep_foreground, click_delay, need_nickname, recv_image, recv_file, file_ready_tries and
    file_ready_interval are accepted and not used: senders are not resolved and media not saved.
    """

    def __init__(self, driver, *, keep_foreground=True, click_delay=1.0, need_nickname=False, recv_image=False,
                 recv_file=False, include_muted=False, file_ready_tries=None, file_ready_interval=None):
        self._driver = driver
        self.include_muted = bool(include_muted)
        self._memory = ChatMemory()
        self._stop = threading.Event()
        self._wake = threading.Event()
        self._thread = None
        self._callback = None
        self._interval = 1.0
        self._state = threading.Condition()   # guards the five fields below
        self._pending = []      # (handle, records, done) read and not yet handed to the callback
        self._handing = None    # (title, done) of the records in the callback now
        self._busy = 0          # visits under way on other threads (for a send, a reply)
        self._ended = False     # the thread has handed over its last batch
        self._successor = None  # the watcher that replaced this one
        self._adopting = False   # the pop-outs open at the start are still to be looked at (a look failed)

    @property
    def memory(self):
        """What this watcher has learnt (memory.ChatMemory), for a watcher that follows it."""
        return self._memory

    # ------------------------------------------------------------------ control
    def start_watch(self, callback, interval_sec=1.0):
        """Starts the watcher's thread (daemon, named qy-newmessage), which scans the session list
        every `interval_sec` seconds (at least 0.05) and calls callback(chat handle, records) with
        each chat's new messages, oldest first. The pop-outs open now that no listener reads are
        read through their windows from now on: what arrives once this returns is news to it.
        ValueError for an interval that is not a finite number of seconds >= 0, RuntimeError when
        the watcher already runs."""
        interval = float(interval_sec)
        if math.isnan(interval) or math.isinf(interval) or interval < 0:
            raise ValueError("interval_sec must be a finite number of seconds, not %r" % (interval_sec,))
        if self._thread is not None and self._thread.is_alive():
            raise RuntimeError("the watcher is already running")
        self._callback = callback
        self._interval = max(interval, MIN_INTERVAL_SEC)
        with self._state:
            self._stop.clear()
            self._ended = False
            self._successor = None
        self._thread = threading.Thread(target=self._run, name=THREAD_NAME, daemon=True)
        # What a watcher that ran with this memory read after it had stopped comes first.
        with self._state:
            self._pending[:0] = self._memory.runs(self)
        self._adopting = True
        # The driver's openings count for this watcher what their pop-out's showing cleared unread.
        runs = getattr(self._driver, "_watcher_runs", None)   # a driver of another make: nothing
        if runs is not None:
            runs()
        with SEND_GATE:   # what arrives once this returns is news
            self._adopt_open_windows()
        self._thread.start()

    def stop_watch(self, wait=True):
        """Ends watching: no visit starts any more, the one under way finishes, and what was read
        reaches the callback before the thread ends. Waits for that (bounded, holding no lock)
        unless called from the thread itself, or with `wait` false (a stop from inside a callback
        of the library, whose thread the watcher's may be waiting for)."""
        with self._state:
            self._stop.set()
            self._state.notify_all()
        self._wake.set()
        thread = self._thread
        if wait and thread is not None and thread is not threading.current_thread():
            thread.join(STOP_JOIN_SEC)

    # ------------------------------------------------------------------ the facade's notices
    def owe_read(self, chat_name, at_least=None):
        """The library may have cleared this chat's badge without reading it (a click meant for
        another row opened it, or one of an opening's own halves after messages came): it is read
        on the next scan, badge or not, for at least `at_least` messages, by default the count its
        row showed at the last listing."""
        if isinstance(chat_name, str) and chat_name.strip():
            with SEND_GATE:   # as every change of the memory
                self._owe_cleared(chat_name.strip(), None if at_least is None else int(at_least))
            self._wake.set()

    def follow(self, predecessor):
        """Goes on from what `predecessor` (a watcher, running or stopped, or its memory) has read
        (called before start_watch): the two share one memory, so neither delivers again what the
        other read."""
        memory = predecessor if isinstance(predecessor, ChatMemory) else getattr(predecessor, "_memory", None)
        if isinstance(memory, ChatMemory):
            self._memory = memory

    def hand_over(self, successor):
        """`successor` replaces this watcher (called before stop_watch): a send announced to this
        one after its stop, and what a visit of this one reads after its thread has ended, go to
        the successor."""
        with self._state:
            self._successor = successor

    def notify_external_send(self, chat_name, reply_kind="text", reply_text=None, reply_file_basename=None):
        """The caller sent into `chat_name`: its item there is the caller's own, not news."""
        self._memory.notify_external_send(chat_name, reply_kind, reply_text, reply_file_basename)

    def before_external_send(self, chat_name):
        """The caller is about to send into `chat_name`, or to open its pop-out (and holds
        SEND_GATE): entering a chat will clear its badge, so the unread messages of every chat the
        entry could open are read now and delivered by the thread. A watcher told to stop passes
        the notice to the one that replaced it."""
        if not self._enter():
            self._pass_on("before_external_send", chat_name)
            return
        try:
            with SEND_GATE:
                self._visit_rows(self._rows_for_send(chat_name))
        finally:
            self._leave()
        self._wake.set()

    def after_entering(self, chat_name):
        """The caller's send has just entered `chat_name` in the main window (under SEND_GATE), and
        the driver could not read what its badge showed right before (the facade owes that count
        otherwise): what arrived there since its unread messages were read before the entry lost
        its badge, so the chat is owed a read from its last message; one whose unread messages
        were not read before the entry (its read given up, the client opening no pop-out) is owed
        the count its row showed. Not for a chat never read and read of nothing before (there is
        no last message to read from: its next badge says what is new), nor while a pop-out of the
        chat that the library handed out (a listener's, an opening's) is open: the client showed no
        badge."""
        if not isinstance(chat_name, str) or not chat_name.strip():
            return
        title = chat_name.strip()
        unread_before = self._memory.known.get(title) or self._memory.listed.get(title)
        if unread_before and title not in self._memory.readers and not self._held_open(title):
            self.owe_read(title)

    def opened_pop_out(self, chat_name):
        """The caller has just opened `chat_name`'s pop-out (and holds SEND_GATE), clearing its
        badge, and a listener that takes the window starts from its newest item: the chat is read
        now through that window, from its last message. With two rows of the title it is owed a
        read instead. A watcher told to stop passes the notice to the one that replaced it."""
        if not isinstance(chat_name, str) or not chat_name.strip():
            return
        if not self._enter():
            self._pass_on("opened_pop_out", chat_name)
            return
        title = chat_name.strip()
        try:
            with SEND_GATE:
                windows = self._look(title)
                if windows is None:
                    self._memory.owe(title, 0)   # the windows could not be looked at: read at the next scan
                elif windows:
                    self._memory.owe(title, 0)
                    rows = self._title_rows(title)
                    if len(windows) == 1 and len(rows) == 1:
                        # with the place a listener taking the window goes on after: its hand-over
                        # then needs no second read of what this one read
                        self._visit(_UnreadRow(title, 0, rows[0], False, handing=True))
        finally:
            self._leave()
        self._wake.set()

    def pop_out_not_taken(self, chat_name, windows_before=()):
        """The caller's opening of `chat_name`'s pop-out gave up on it, and the client may open it
        yet: a pop-out of that chat that appears within LATE_OPEN_SEC, is none of `windows_before`
        (the handles of the windows open when the opening began) and that no listener holds is the
        library's. The scans close it again, and the chat is owed a read once it is closed or the
        time is up (not before: a visit's double click would ask the client for one more). False
        when no watcher runs to look for it."""
        if not isinstance(chat_name, str) or not chat_name.strip():
            return False
        if not self._enter():
            return bool(self._pass_on("pop_out_not_taken", chat_name, windows_before))
        title = chat_name.strip()
        try:
            with SEND_GATE:
                self._expect_late(title, windows_before)
        finally:
            self._leave()
        self._wake.set()
        return True

    def _pass_on(self, notice, *args):
        """A notice to a watcher told to stop goes to the one that replaced it (None: to nobody)."""
        successor = self._successor
        if successor is not None and successor is not self:
            return getattr(successor, notice)(*args)
        return None

    # ------------------------------------------------------------------ the thread
    def _run(self):
        try:
            while not self._stop.is_set():
                self._wake.clear()   # a notice from here on wakes the wait below at once
                try:
                    self._one_pass()
                except Exception:
                    logger.warning("[newmessage] 扫描会话列表失败", exc_info=True)
                self._deliver_pending()
                self._wake.wait(self._interval)
        finally:
            self._drain()

    def _one_pass(self):
        self._deliver_pending()
        memory = self._memory
        if ((self._adopting or memory.closing or memory.late or memory.readers or memory.open_reads)
                and self._take_gate()):
            try:
                self._retry_closes()
                self._close_late()
                self._take_back_ended()
                if self._adopting:
                    self._adopt_open_windows()
                self._check_open_reads()
            finally:
                SEND_GATE.release()
        self._visit_rows(self._unread_rows(), stoppable=True)

    def _visit_rows(self, rows, stoppable=False):
        """Visits the rows in turn, those whose last visit the client did not answer last (the
        latest failure the last); once a visit's double click opened no pop-out, the rest are not
        visited: one wait for a window that does not come, at most, per scan or per entry."""
        unanswered = self._memory.unanswered
        rows = sorted(rows, key=lambda r: unanswered.get(r.title, -math.inf))
        for unread in rows:
            if stoppable and self._stop.is_set():
                return
            try:
                self._visit(unread, stoppable=stoppable)
            except Exception:
                logger.warning("[newmessage] 读取会话 %r 的新消息失败", unread.title, exc_info=True)
            self._deliver_pending()
            if unread.unanswered:
                return   # the rest keep their badges, or stay owed, for the next try

    def _drain(self):
        """The thread's end: everything read reaches the callback, also what a visit for a send or
        a reply still under way reads (waited for STOP_JOIN_SEC at most); what a visit reads after
        that goes to the successor."""
        deadline = time.monotonic() + STOP_JOIN_SEC
        while True:
            with self._state:
                while not self._pending and self._busy:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self._state.wait(left)
                if not self._pending:
                    self._ended = True
                    self._memory.ended(self)
                    return
            self._deliver_pending()

    def _deliver_pending(self):
        """Hands what was read to the callback, oldest first, on the watcher's thread only (a
        visit made for a send or a reply reads on the caller's thread)."""
        if threading.current_thread() is not self._thread:
            return
        while True:
            with self._state:
                if not self._pending:
                    return
                handle, records, done = self._pending.pop(0)
                self._handing = handle.title, done
            logger.info("[newmessage] 会话 %r 有 %d 条新消息", handle.title, len(records))
            try:
                self._callback(handle, records)
            except Exception:
                logger.error("[newmessage] 回调异常", exc_info=True)
            finally:
                with self._state:
                    self._handing = None
                done.set()

    def _queue(self, handle, records, done=None):
        """Queues records for the thread; once it has ended, for the successor's, or the watcher's
        that runs with this one's memory now (a reply through a chat handle of this one, read after
        a stop), else for the next watcher to start with it. `done` is set once they have been
        handed to a callback."""
        done = done or threading.Event()
        with self._state:
            if not self._ended:
                self._pending.append((handle, records, done))
                self._state.notify_all()
                if threading.current_thread() is not self._thread:
                    self._wake.set()   # read on another thread: the watcher's hands it on now
                return
            successor = self._successor
        if successor is None or successor is self:
            successor = self._memory.running_or_keep(self, (handle, records, done))
            if successor is None:
                logger.warning("[newmessage] 监听已停止，会话 %r 的 %d 条新消息留给下一个监听送出",
                               handle.title, len(records))
                return
        successor._queue(handle, records, done)

    def _enter(self):
        """Counts a visit of another thread as under way, while the watcher runs; False when it
        was told to stop or does not run."""
        thread = self._thread
        with self._state:
            if self._stop.is_set() or self._ended or thread is None or not thread.is_alive():
                return False
            self._busy += 1
            return True

    def _leave(self):
        with self._state:
            self._busy -= 1
            self._state.notify_all()

    def _take_gate(self):
        """Takes SEND_GATE for a visit of the thread's own scan, which is stoppable: its wait gives
        way to a stop, and a stopped watcher starts none (False: not taken). The wait keeps its
        place in the gate's queue until it is served or stopped: one that left and queued again
        would stay behind senders that keep the gate busy, and never be served. (The thread
        handles no signal, so nothing comes between the gate taken and the caller's `try`.)"""
        if not SEND_GATE.acquire_unless(self._stop):
            return False
        if self._stop.is_set():   # served just as the stop came
            SEND_GATE.release()
            return False
        return True
