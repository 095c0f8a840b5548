"""Session-list watcher: a daemon thread that polls the main window's session list for rows with
an unread badge, reads the new items of such a chat in its pop-out window and hands them to a
callback as ChatMessage records, with a chat handle that can reply.

A chat is read only through its own pop-out: the window that a double click on its session row
opens, named exactly like the row, or the one already open under that exact name when no other row
shares the title. Two chats of one title are two rows and two chats; neither is ever looked up by
its title. The whole visit of a chat (whether its pop-out was open, the badge, opening it, reading,
replying, closing) runs under SEND_GATE, so no send and no pop-out opening of the facade falls
between its steps; a pop-out that was open before the visit, or that a listener has bound
meanwhile, stays open.

Which messages are new is decided by content, not by element keys (they change each time a pop-out
opens): per chat the watcher remembers the signatures (kind, sender when shown, text) of the
newest messages it has read and delivers what lies after them; the badge says only that something
is new, and how much at least. It is read within the visit's own hold of SEND_GATE: a count listed
before may be stale (a send may have read the chat meanwhile), and a message already read is never
delivered again. The caller's own items (drawn on the right-hand side, or matching a send announced
through notify_external_send) are neither news nor a boundary.

Entering a chat clears its badge. The facade announces a send, and the opening of a chat's pop-out,
before it makes it (before_external_send): the unread messages of every chat the entry could open
are read first, by the search's own rule (every row whose title holds the name, ignoring case: the
search lists such chats, its Enter opens one of them and an opening double-clicks one of them).
After the entry the facade names the chat it entered. A send's (after_entering), once read, is owed
a read from its last message, as what arrived since the read before the entry lost its badge; an
opening's (opened_pop_out) is read at once through the pop-out it opened, before a listener takes
the window from its newest item. A pop-out an opening asked for and did not take
(pop_out_not_taken), or that a visit's double click opened after its wait (or, when the visit
double-clicked a second time after waking the window, after the visit), is closed again when it
appears within LATE_OPEN_SEC, if it was not open before and no listener holds it, and its chat is
owed a read: while it stays open the client shows no badge for the chat.

A visit whose read fails (the list cannot be listed, an item cannot be read) reads nothing: the
chat is owed a read, and the next scan reads it again. So does a visit whose double click opened
no pop-out (the driver wakes a main window that ignores the mouse and double-clicks once more):
it gives up after one wait for the window (OPEN_WAIT_SEC), and the scan, or the reads before a
send, visit no further chat; those keep their badges, or stay owed, and are read once the client
answers again (each scan tries them again, those that failed last the last). A chat owed a read
is never given up; a send's entry into a chat whose read was given up owes it the count its row
showed.

Each chat has one reader: this watcher, or a listener of the facade. The reader changes only under
SEND_GATE, and the change passes on the last message read: hand_to_listener reads the chat through
its open window once more and gives it to a listener with what its newest item says (the listener
goes on from there) and the caller's sends whose items have not shown yet (the listener's own
echoes); once that listener has ended (stopped, replaced by nobody, its window gone) the watcher
takes the chat back with the listener's last message and reads it from there: through the window
while one stays open (read again whenever the chat's row changes, as an open window shows no
badge), by its row once it is gone. While a listener reads a chat the watcher reads nothing of it;
a reply through its handle is typed into the listener's window and registered with the listener as
its own echo.

Rows move as messages arrive. A visit double-clicks its row only at a point confirmed for that row
just before each half of the double click (the driver finds a row that moved again). A chat whose
badge a click of the library may have cleared without reading it (a half of a double click that
its row took) is owed a read of the count its row showed at the last listing of the badges (each
scan, each read before an entry, each visit right before its double click): the next scan reads
it, badge or not. So is a chat whose session row changed while the visit had its pop-out open: a
message that arrives while the pop-out is open gets no badge.

Stop and replacement lose nothing that was read: the thread stops starting visits, finishes the
one under way and hands everything read (also by a visit for a send or a reply still under way) to
the callback before it ends; stop_watch waits for that, bounded, holding no lock. A watcher that
replaces another (the facade's get_new_message) follows it (one memory of what was read, so
neither delivers again what the other read), and the replaced one hands it over: a send announced
to it after its stop, and what it reads after its thread has ended, go to its successor.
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
RUN_KEPT = 6              # the newest messages a hand-over passes on, in their order
CHATS_PER_TITLE = 8       # chats of one shared title remembered apart
OPEN_WAIT_SEC = 2.0       # how long a double-clicked row's pop-out is waited for
LATE_OPEN_SEC = 10.0      # how long a pop-out the library asked for and did not take counts as its own
CLOSE_WAIT_SEC = 0.5      # how long a closed pop-out is given to go before the close counts as failed
POLL_SEC = 0.02
OWN_SEND_TTL_SEC = 600.0  # how long an announced send is looked for among the items
OWN_SENDS_KEPT = 64       # announced sends kept per chat
HANDED_SENDS_SEC = 30.0   # announced sends a listener taking the chat is told of, if this recent
GONE_LOOKS = 2            # looks in a row that find a chat's open window gone before it counts as closed
STOP_JOIN_SEC = 10.0      # stop_watch waits this long at most for the thread's last deliveries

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
    """What the watcher remembers of one chat: its handle, the signatures of its newest messages
    from others (newest first), what its newest items said at its last read (the caller's own
    included; a run, oldest first: the newest alone, RUN_KEPT of them for a hand-over), and the run
    a listener that gave the chat back had read up to (the next read goes on after the place where
    it stands)."""

    def __init__(self, handle):
        self.handle = handle
        self.tail = []
        self.run = []
        self.run_key = None   # the newest item's key when `run` was read for a hand-over
        self.resume = []
        self.empty = False   # its last read found no message from others in the whole list
        self.newest_key = None   # the key of the newest item at its last read (new in each window)


class _UnreadRow:
    """A session row to visit: its title, the count shown when it was listed (None for a dot or a
    count int() cannot read; 0 for a row listed only because its chat is owed a read), its element,
    whether another row has the same title, and its place among the rows of that title."""

    __slots__ = ("title", "count", "row", "shared", "ordinal", "handing", "unanswered")

    def __init__(self, title, count, row, shared, ordinal=0, handing=False):
        self.title, self.count, self.row, self.shared, self.ordinal = title, count, row, shared, ordinal
        self.handing = handing   # read for a listener that takes the chat: what its newest item says too
        self.unanswered = False  # its visit gave up: the client opened no pop-out for the double click


class _LateAsk:
    """A pop-out the library asked for and did not take: until when one that appears counts as the
    library's, the handles of the windows open before (never its), and whether one came."""

    __slots__ = ("until", "before", "came")

    def __init__(self, until, before):
        self.until, self.before, self.came = until, before, False


class _OpenRead:
    """A chat read through a window that stays open (it shows no badge): its row as it stood at the
    last read, read again when it changes, and how many looks in a row, each of which succeeded,
    found the window gone."""

    __slots__ = ("mark", "gone")

    def __init__(self, mark=None):
        self.mark, self.gone = mark, 0


class _Memory:
    """What a watcher has learnt, shared with the watcher that follows it: per title the chats read
    and their newest messages, the pop-outs to close again (those that did not close, those that may
    still open), the chats owed a read (title -> messages at least), the badge counts of the last
    listing and the chats whose last visit the client did not answer, all read and written under
    SEND_GATE; and the announced sends, under their own lock."""

    def __init__(self):
        self.known = {}
        self.closing = {}
        self.owed = {}
        # title -> the unread count its row showed at the last listing of the badges (0: none).
        self.listed = {}
        # Titles whose last visit gave up (the client opened no pop-out for its double click): when.
        self.unanswered = {}
        # Pop-outs asked for and not taken, by title: _LateAsk.
        self.late = {}
        # The chats a listener of the facade reads: title -> listener.
        self.readers = {}
        # Chats read through a window that stays open (given back by a listener, open when the watcher
        # started, or met open by a visit): title -> _OpenRead.
        self.open_reads = {}
        # The listener each chat was last taken back from: the echoes it still expects go to the
        # chat's next listener.
        self.gave_back = {}
        self.own_sends = {}     # title -> [(echo token, monotonic time, mode, content)]
        self.own_lock = threading.Lock()


class WeixinNewMessage:
    """Watches the session list; see the module's documentation.

    keep_foreground, click_delay, need_nickname, recv_image, recv_file, file_ready_tries and
    file_ready_interval are accepted and not used: senders are not resolved and media not saved.
    """

    def __init__(self, driver, *, keep_foreground=True, click_delay=1.0, need_nickname=False, recv_image=False,
                 recv_file=False, include_muted=False, file_ready_tries=None, file_ready_interval=None):
        self._driver = driver
        self.include_muted = bool(include_muted)
        self._memory = _Memory()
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
    def _own_sends(self):
        return self._memory.own_sends

    # ------------------------------------------------------------------ control
    def start_watch(self, callback, interval_sec=1.0):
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
        self._adopting = True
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

    def hand_to_listener(self, chat_name, listener):
        """`listener` (a listener of the facade, before it starts) reads `chat_name` from now on:
        this watcher reads nothing of it until the listener has ended, and then takes it back from
        the listener's last messages. Returns the last messages the watcher read there, as
        (MessageType, text) pairs, oldest first, for the listener to go on after (empty: it starts
        from the newest item)."""
        if not isinstance(chat_name, str) or not chat_name.strip() or self._reading_ended(listener):
            return []   # a listener that has ended reads nothing: the chat stays this watcher's
        title = chat_name.strip()
        memory = self._memory
        with SEND_GATE:   # as every change of the memory; a visit under way ends first
            before = memory.readers.get(title)
            if before is not None and before is not listener and self._never_started(before):
                # It read nothing (a batch listener whose start was refused): the chat is as this
                # watcher left it, and the echoes that listener expects go to the new one.
                del memory.readers[title]
                memory.gave_back[title] = before
            self._read_before_handing(title)
            self._deliver_first(title, listener)
            from_here = title not in memory.readers   # else a listener hands it on (its own echoes)
            memory.readers[title] = listener
            if from_here:
                self._pass_own_sends(title, listener)
            memory.owed.pop(title, None)
            memory.open_reads.pop(title, None)
            known = memory.known.get(title) or []
            if len(known) != 1:
                return []   # never read, or two chats of the title: nothing sure to go on from
            chat = known[0]
            if chat.resume:
                return list(chat.resume)
            if chat.run:
                return list(chat.run)
            # The read for the hand-over failed: the newest message from others read before.
            return [(sig[0], sig[2]) for sig in chat.tail[:1]]

    def reader_of(self, chat_name):
        """The listener that reads `chat_name` now (None: this watcher, or nobody)."""
        if not isinstance(chat_name, str):
            return None
        return self._memory.readers.get(chat_name.strip())

    def _read_before_handing(self, title):
        """Reads the chat through its open window before a listener takes it (under SEND_GATE):
        what arrived since the last read is delivered here, and the listener goes on from the
        newest item, the caller's own sends into the chat until now included. Not while another
        listener reads it (the new one goes on from that one's state)."""
        self._take_back_ended()
        if title in self._memory.readers or not self._enter():
            return
        try:
            rows = self._title_rows(title)
            if len(rows) == 1 and len(self._windows(title)) == 1:
                self._owe(title, 0)
                self._visit(_UnreadRow(title, 0, rows[0], False, handing=True))
        except Exception:
            logger.warning("[newmessage] 交给监听前读取会话 %r 失败", title, exc_info=True)
        finally:
            self._leave()

    def _deliver_first(self, title, listener):
        """What this watcher read of the chat and has not handed to the callback yet reaches the
        caller before anything `listener` delivers of it."""
        with self._state:
            waits = [done for handle, _, done in self._pending if handle.title == title]
            if self._handing is not None and self._handing[0] == title:
                waits.insert(0, self._handing[1])
        if waits:
            try:
                listener._deliver_after(waits[-1])   # handed on in order: the last one set, all were
            except Exception:
                logger.debug("[newmessage] 让监听先等本监听送出会话 %r 的消息失败", title, exc_info=True)

    def _pass_own_sends(self, title, listener):
        """The caller's sends into the chat whose items this watcher has not met yet (the client
        may show a send's item a moment after it) become the listener's own echoes, and so do the
        replies the chat's last listener still waited for."""
        memory = self._memory
        now = time.monotonic()
        with memory.own_lock:
            sends = [s for s in memory.own_sends.pop(title, []) if now - s[1] <= HANDED_SENDS_SEC]
        before = memory.gave_back.pop(title, None)
        windows = (self._look(title) or []) if sends or before is not None else []
        hwnd = windows[0][0] if len(windows) == 1 else None
        if before is not None and before is not listener:
            try:
                listener._adopt_echoes(before, hwnd=hwnd)
            except Exception:
                logger.debug("[newmessage] 把会话 %r 上一个监听的回显交给新监听失败", title, exc_info=True)
        for _, _, mode, content in sends:
            try:
                listener._own_send_done(listener._expect_own_send(mode, content, hwnd=hwnd), True)
            except Exception:
                logger.debug("[newmessage] 把会话 %r 的已发消息交给监听失败", title, exc_info=True)

    def owe_read(self, chat_name):
        """The library may have cleared this chat's badge without reading it (a click meant for
        another row opened it): it is read on the next scan, badge or not, for at least the count
        its row showed at the last listing."""
        if isinstance(chat_name, str) and chat_name.strip():
            with SEND_GATE:   # as every change of the memory
                self._owe_cleared(chat_name.strip())
            self._wake.set()

    def follow(self, predecessor):
        """Goes on from what `predecessor` has read (called before start_watch): the two share one
        memory, so neither delivers again what the other read."""
        memory = getattr(predecessor, "_memory", None)
        if isinstance(memory, _Memory):
            self._memory = memory

    def hand_over(self, successor):
        """`successor` replaces this watcher (called before stop_watch): a send announced to this
        one after its stop, and what a visit of this one reads after its thread has ended, go to
        the successor."""
        with self._state:
            self._successor = successor

    def notify_external_send(self, chat_name, reply_kind="text", reply_text=None, reply_file_basename=None):
        """The caller sent into `chat_name`: its item there is the caller's own, not news."""
        mode = reply_kind or "text"
        content = (reply_file_basename if reply_kind == "file" else reply_text) or ""
        token = inbox_watch._echo_token_for_send(mode=mode, content=content)
        memory = self._memory
        with memory.own_lock:
            sends = memory.own_sends.setdefault((chat_name or "").strip(), [])
            sends.append((token, time.monotonic(), mode, content))
            del sends[:-OWN_SENDS_KEPT]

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
        """The caller's send has just entered `chat_name` in the main window (under SEND_GATE):
        what arrived there since its unread messages were read before the entry lost its badge, so
        the chat is owed a read from its last message; one whose unread messages were not read
        before the entry (its read given up, the client opening no pop-out) is owed the count its
        row showed. Not for a chat never read and read of nothing before (there is no last message
        to read from: its next badge says what is new), nor while a pop-out of the chat that the
        library handed out (a listener's, an opening's) is open: the client showed no badge."""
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
                    self._owe(title, 0)   # the windows could not be looked at: read at the next scan
                elif windows:
                    self._owe(title, 0)
                    rows = self._title_rows(title)
                    if len(windows) == 1 and len(rows) == 1:
                        self._visit(_UnreadRow(title, 0, rows[0], False))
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
                and self._take_gate(stoppable=True)):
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
        """Queues records for the thread; once it has ended, for the successor's. `done` is set
        once they have been handed to a callback (or are lost)."""
        done = done or threading.Event()
        with self._state:
            if not self._ended:
                self._pending.append((handle, records, done))
                self._state.notify_all()
                if threading.current_thread() is not self._thread:
                    self._wake.set()   # read on another thread: the watcher's hands it on now
                return
            successor = self._successor
        if successor is not None and successor is not self:
            successor._queue(handle, records, done)
        else:
            logger.warning("[newmessage] 监听已停止，会话 %r 的 %d 条新消息没有送出", handle.title, len(records))
            done.set()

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

    def _take_gate(self, stoppable=False):
        """Takes SEND_GATE for a visit. A visit of the thread's own scan is stoppable: its wait gives
        way to a stop, and a stopped watcher starts none (False: not taken). The wait keeps its
        place in the gate's queue until it is served or stopped: one that left and queued again
        would stay behind senders that keep the gate busy, and never be served."""
        if not stoppable:
            SEND_GATE.acquire()
            return True
        if not SEND_GATE.acquire_unless(self._stop):
            return False
        if self._stop.is_set():   # served just as the stop came
            SEND_GATE.release()
            return False
        return True

    # ------------------------------------------------------------------ the session list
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

    # ------------------------------------------------------------------ the chats' readers
    @staticmethod
    def _reading_ended(listener):
        """Whether a listener no longer reads its chat (asked to stop, or its run has ended)."""
        try:
            ended = getattr(listener, "_reading_ended", None)
            return bool(ended) if ended is not None else not listener.is_alive()   # another make
        except Exception:
            return True

    def _never_started(self, listener):
        """Whether a listener has not run yet and has not ended (it will read from its start). One
        whose thread has run is none, even while another listener reads its chat beside it."""
        if self._reading_ended(listener):
            return False
        try:
            return getattr(listener, "ident", None) is None and not listener.is_alive()
        except Exception:
            return False

    def _take_back_ended(self):
        """Takes back each chat whose listener has ended, or lost its window before it started
        (under SEND_GATE): it is read from the listener's last message, at once (owed a read, as
        what arrived while its window was open shows no badge), through its window while that
        stays open."""
        memory = self._memory
        for title, listener in list(memory.readers.items()):
            if self._never_started(listener):
                windows = self._look(title)
                if windows is None or windows:
                    continue   # it will read from its start (a look that failed says nothing)
                # Its window went before it started (a batch listener whose start was refused, the
                # user closing the window): it would find none to read, and ends at its start.
                try:
                    listener.stop()
                except Exception:
                    logger.debug("[newmessage] 停止会话 %r 未启动的监听失败", title, exc_info=True)
            elif not self._reading_ended(listener):
                continue
            del memory.readers[title]
            memory.gave_back[title] = listener
            try:
                read = [tuple(c) for c in listener._last_read()]   # a run, oldest first
            except Exception:
                read = []   # nothing to go on from: the watcher's own memory of the chat stands
            known = memory.known.setdefault(title, [])
            if not known:
                known.append(_KnownChat(NewMessageChat(self, title)))
            if len(known) == 1 and read:
                known[0].resume = read
            self._owe(title, 0)
            if self._look(title) != []:   # open, or a look that failed: two looks must find it gone
                memory.open_reads.setdefault(title, _OpenRead())
            logger.info("[newmessage] 会话 %r 的监听已结束，由本监听从它最后读到的消息接着读", title)

    def _adopt_open_windows(self):
        """The pop-outs open when this watcher starts show no badge: each whose chat no listener
        reads (and that is no pop-out the library is closing) is read through its window from now
        on, as a chat given back, at once: a chat never read goes on from its newest item (under
        SEND_GATE). A look that fails is made again at the next pass, a read at the next scan."""
        memory = self._memory
        listing = getattr(self._driver, "_chat_windows", None)   # a driver of another make: none
        try:
            windows = listing() if listing is not None else []
        except Exception:
            logger.debug("[newmessage] 列出已打开的子窗口失败，下次扫描再看", exc_info=True)
            return
        self._adopting = False
        titles = [name for _, name, _ in windows]
        for hwnd, title, _ in windows:
            if (not title or titles.count(title) != 1 or title in memory.readers or title in memory.open_reads
                    or title in memory.late or hwnd in memory.closing):
                continue
            memory.open_reads[title] = _OpenRead()
            self._owe(title, 0)
            logger.info("[newmessage] 会话 %r 的子窗口已打开，通过它读取这个会话", title)
            try:
                rows = self._title_rows(title)
                if len(rows) == 1:
                    self._visit(_UnreadRow(title, 0, rows[0], False))
            except Exception:
                logger.warning("[newmessage] 读取会话 %r 失败", title, exc_info=True)

    def _check_open_reads(self):
        """A chat read through a window left open shows no badge: it is read whenever its row
        changed since the last read, and once more by its row when the window has gone. Gone
        means found gone by GONE_LOOKS looks in a row; a look that fails changes nothing."""
        memory = self._memory
        for title, entry in list(memory.open_reads.items()):
            windows = self._look(title)
            if windows is None:
                continue
            if windows:
                entry.gone = 0
                if self._row_changed(entry.mark):
                    self._owe(title, 0)
                continue
            entry.gone += 1
            if entry.gone >= GONE_LOOKS:
                del memory.open_reads[title]
                self._owe(title, 0)

    # ------------------------------------------------------------------ chats owed a read
    def _owe(self, title, at_least):
        """The chat is owed a read of at least `at_least` messages (under SEND_GATE); a read owed
        already keeps the larger count. It stays owed until it is read."""
        self._memory.owed[title] = max(at_least, self._memory.owed.get(title, 0))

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
        self._owe(title, self._memory.listed.get(title, 0) if at_least is None else at_least)

    # ------------------------------------------------------------------ one chat's visit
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
        if not self._take_gate(stoppable):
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
        need = self._unread_at_least(shown) + (owed or 0)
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
        if not unread.shared and len(before) == 1:
            hwnd, win = before[0]
            opened = self._late_window(title, hwnd)   # the library's, come late: read, then closed
        else:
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
            if clicked:
                self._owe_cleared(title, need)   # a click may have cleared the badge: owed until read
            take_cleared = getattr(self._driver, "_take_cleared_chats", None)   # a driver of another make: none
            for other in take_cleared() if take_cleared is not None else ():
                if other != title:
                    self._owe_cleared(other)   # another row took a half: its badge may be gone unread
            if clicked < 2:
                logger.warning("[newmessage] 没能确认会话 %r 的会话项在哪里，没有双击它", title)
                return None
            found = self._wait_window(title, {h for h, _ in before}, deadline)
            if found is None:
                logger.warning("[newmessage] 双击会话 %r 后没有出现它自己的子窗口", title)
                self._expect_late(title, [h for h, _ in before])
                self._memory.unanswered[title] = time.monotonic()
                unread.unanswered = True
                return None
            self._memory.unanswered.pop(title, None)
            hwnd, win = found
            opened = True
            if clicked == 3:   # double-clicked again after a wake: the first may still open one, later
                self._expect_late(title, [h for h, _ in before] + [hwnd])
        mark = self._row_mark(title, unread.ordinal)   # before the read
        try:
            try:
                chat, records = self._read(unread, win, need)
            except Exception:
                self._owe(title, need)   # a read that failed read nothing: the next scan reads it again
                raise
            self._memory.owed.pop(title, None)
            self._memory.listed[title] = 0
            if not opened:   # read through a window left open: it shows no badge, so its row is watched
                entry = self._memory.open_reads.setdefault(title, _OpenRead())
                entry.mark, entry.gone = mark, 0
            logger.debug("[newmessage] 读了会话 %r：角标至少 %d 条，新消息 %d 条", title, need, len(records))
            if records:
                self._queue(chat.handle, records)
            return chat, (then(hwnd, win) if then is not None else None)
        finally:
            if opened:
                self._close(title, hwnd, win, mark)

    def _wait_window(self, title, known, deadline):
        """The pop-out named `title` that was not open before the double click, until `deadline`."""
        while True:
            for hwnd, win in self._look(title) or ():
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

    def _held_open(self, title):
        """Whether a pop-out of `title` that the driver handed out (a listener's, an opening's) is
        open: one Win32 call, no UI Automation."""
        try:
            entry = self._driver._child_window_cache.get(title)
            return entry is not None and self._driver._get_pid(entry.get("hwnd")) != 0
        except Exception:
            return False

    # ------------------------------------------------------------------ pop-outs that open late
    def _expect_late(self, title, windows_before):
        """A pop-out of `title` the library asked for may still open (under SEND_GATE): for
        LATE_OPEN_SEC, one that is none of `windows_before` is the library's. Asked again, a
        window new to either asking counts."""
        before = frozenset(windows_before or ())
        entry = self._memory.late.get(title)
        self._memory.late[title] = _LateAsk(time.monotonic() + LATE_OPEN_SEC, before & entry.before if entry else before)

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
        opened it in the main window)."""
        late = self._memory.late
        for title in list(late):
            try:
                for hwnd, win in self._windows(title):
                    if self._late_window(title, hwnd):
                        logger.info("[newmessage] 会话 %r 的子窗口打开得晚、没有人用，关掉它，再读一遍这个会话", title)
                        self._close(title, hwnd, win)
                        self._owe(title, 0)
            except Exception:
                logger.debug("[newmessage] 查找会话 %r 晚开的子窗口失败", title, exc_info=True)
            entry = late.get(title)
            if entry is not None and time.monotonic() >= entry.until:
                del late[title]
                if not entry.came:
                    self._owe(title, 0)

    def _close(self, title, hwnd, win, mark=None):
        """Closes a pop-out the visit opened; one that does not go is logged and closed again on
        the next scan. A message that arrives while the pop-out is open gets no badge: when the
        chat's row (`mark`, taken before the read) changed meanwhile, the chat is owed a read."""
        closing = self._memory.closing
        if self._held_elsewhere(hwnd):
            closing.pop(hwnd, None)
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
                closing[hwnd] = title
                self._owe(title, 0)
                return
            time.sleep(POLL_SEC)
        closing.pop(hwnd, None)
        if self._row_changed(mark):
            logger.debug("[newmessage] 会话 %r 的子窗口开着时会话项变了，下次扫描再读一遍", title)
            self._owe(title, 0)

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

    # ------------------------------------------------------------------ reading
    def _read(self, unread, win, need):
        """The chat's messages after the newest ones read before, as records, and the chat they
        belong to: of the chats remembered under the title, the one whose remembered messages are
        met nearest to the newest item, no nearer than `need` (the badge's count); met nearer only
        (a count that overstates), they still mark what was read before. A chat a listener gave
        back goes on from the listener's last message instead, and a chat whose last read found
        no message from others takes every one now as new."""
        known = self._memory.known.setdefault(unread.title, [])
        # A chat a listener gave back goes on after the listener's last messages (by what they say).
        resume = known[0].resume if len(known) == 1 and not unread.shared else []
        seen = []   # (signature, item, mtype, raw, text, file_name): messages from others, newest first
        match = near = None
        # (what it says, how many messages from others lie after it) of the items a run counts,
        # newest first: read for a hand-over (its run) and to find a listener's run.
        said_run = []
        # Strict: a list that cannot be listed raises (read as empty, it would settle the chat
        # with its messages unread, and the whole window's fallback may take the input box for
        # the newest message).
        resumed = None   # with `resume`: how many of `seen` lie after the place it goes on from
        item = convo_seek.read_last_message_item(win)
        newest_key = deskkit.runtime_id_hex(item) if item is not None else None
        if (unread.handing and not resume and need == 0 and len(known) == 1 and not unread.shared
                and newest_key is not None and known[0].run_key == newest_key):
            return known[0], []   # read for a hand-over in this window already, and nothing came since
        steps = 0
        done = False   # the read has what it needs; the walk goes on only for a hand-over's run
        while item is not None and steps < MAX_WALK:
            steps += 1
            if len(said_run) < (RUN_KEPT if unread.handing else 1) or (resume and resumed is None):
                said = inbox_watch._message_content(item)
                if said is not None and said[0] not in _SKIPPED_TYPES:
                    said_run.append((said, len(seen)))
                    resumed = self._run_met(resume, said_run) if resume and resumed is None else resumed
            entry = self._reading(unread.title, item)
            if entry is not None and not done:
                seen.append(entry)
                for chat, at in () if resume or match is not None else self._boundaries(known, seen):
                    if at >= need:
                        match = chat, at
                        break
                    near = near or (chat, at)
                done = match is not None or (not resume and not known and len(seen) >= max(need, TAIL_KEPT))
            if resumed is not None and len(seen) >= resumed + TAIL_KEPT:
                done = True   # the messages below it too, as the chat's tail for the reads that follow
            if done and not (unread.handing and len(said_run) < RUN_KEPT):
                break
            item = convo_seek.get_prev_message_item(item)
        if resumed is not None:
            match = known[0], resumed
        elif not resume and len(known) == 1 and known[0].empty and not unread.shared:
            match = known[0], len(seen)   # everything from others came after a read that found none
        elif resume:
            logger.warning("[newmessage] 会话 %r 中找不到监听最后读到的消息，按未读数读取", unread.title)
        match = match or near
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
        # Every read notes what its newest items say (a read for a hand-over, RUN_KEPT of them): a
        # hand-over whose own read fails goes on from there, so that none of the caller's items this
        # watcher met after the newest message from others comes as news.
        chat.run = [said for said, _ in said_run[:RUN_KEPT]][::-1]
        chat.run_key = newest_key if unread.handing else None
        chat.newest_key = newest_key
        chat.resume = []
        chat.empty = not seen and item is None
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
    def _run_met(run, said_run):
        """With the items a run counts read so far, newest first (what each says, how many messages
        from others lie after it): how many messages from others lie after the place where `run`
        (oldest first) stands, when its last len(run) items are that place; else None. Checked as
        each item comes, the first place met is the newest."""
        at = len(said_run) - len(run)
        if at < 0 or [said for said, _ in said_run[at:]] != run[::-1]:
            return None
        return said_run[at][1]

    @staticmethod
    def _boundaries(known, seen):
        """(chat, number of newer items) for each chat whose remembered messages the items read
        so far end with."""
        for chat in known:
            k = len(chat.tail)
            at = len(seen) - k
            if k and at >= 0 and all(seen[at + i][0] == chat.tail[i] for i in range(k)):
                yield chat, at

    def _reading(self, title, item):
        """(signature, item, mtype, raw, text, file_name) of a message from someone else; None for
        system rows and the caller's own items. An item whose read fails (it vanished, or the
        client failed to answer) raises: passed over, the read would take the items around it
        for the chat's newest run and deliver again, or never, what lies next to it."""
        mtype = bubble_text.classify_by_classname(item)
        if mtype in _SKIPPED_TYPES:
            return None
        raw = bubble_text.extract_text_deep(item)
        text = raw.rstrip()
        file_name = inbox_watch._extract_file_name(item, raw) if mtype == bubble_text.MessageType.FILE else None
        own, sender = self._side(item)
        if own:
            self._own_send(title, mtype, text, file_name)   # its announcement is used up: seen
            return None
        if own is None and self._own_send(title, mtype, text, file_name):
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
        memory = self._memory
        with memory.own_lock:
            sends = [s for s in memory.own_sends.get(title, []) if now - s[1] <= OWN_SEND_TTL_SEC]
            for i, (sent_token, *_) in enumerate(sends):
                if sent_token == token:
                    del sends[i]
                    memory.own_sends[title] = sends
                    return True
            memory.own_sends[title] = sends
        return False

    # ------------------------------------------------------------------ replies
    def _reply(self, handle, text):
        """A reply from a chat handle: paced, under SEND_GATE, typed only into the chat's own
        pop-out, after its unread messages were read (the reply clears its badge)."""
        title = handle.title
        wait_send_interval()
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
        return bool(inbox_watch._send_text_fast(win, edit, hwnd, text, title=title))
