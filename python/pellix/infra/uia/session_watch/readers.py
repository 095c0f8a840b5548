"""Who reads each chat, and the hand-overs between readers.

Each chat has one reader: the watcher, or a listener of the facade. The reader changes only under
SEND_GATE, and the change passes on the place of the last messages read (inbox_watch._ChatPlace):
hand_to_listener reads the chat through its open window once more (not when the opening's read took
those messages and nothing came since), delivers what that read found before the listener delivers
anything of the chat, and gives the chat to the listener with its place (the listener goes on after
it) and the caller's sends whose items have not shown yet (the listener's own echoes). Once that
listener has ended (stopped, replaced by nobody, its window gone) the watcher takes the chat back
with the listener's place and reads it on after it. While a listener reads a chat the watcher reads
nothing of it.

While no watcher runs, the memory the facade keeps for the next one serves the hand-overs
(hand_while_no_watcher): a listener added then goes on from the place the memory holds for its chat
(what arrived as the watcher stopped is its to deliver), and is the chat's reader in the memory;
once it has ended, the next listener of the chat, or the next watcher, goes on from its place. A
listener that has ended gives its place back wherever it is handed a chat. Of two places of a chat
the one that goes further stands (memory.given_back): the place read last, unless the older one
plainly goes further.

A chat whose window stays open shows no badge: one given back with its window open, or whose pop-out
was open when the watcher started (and no listener reads it), is read through that window whenever
its row changes, and by its row once the window is gone. Gone means found gone by GONE_LOOKS looks
in a row that each succeeded: a look that fails changes nothing.
"""

from pellix.infra.uia.send_gate import SEND_GATE
from pellix.infra.uia.session_watch.replies import NewMessageChat
from pellix.infra.uia.session_watch.rows import _UnreadRow
from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.newmessage")

HANDED_SENDS_SEC = 30.0   # announced sends a listener starting from the newest item is told of, if this recent
GONE_LOOKS = 2            # looks in a row that find a chat's open window gone before it counts as closed


class _OpenRead:
    """A chat read through a window that stays open (it shows no badge): its row as it stood at the
    last read, read again when it changes, and how many looks in a row, each of which succeeded,
    found the window gone."""

    __slots__ = ("mark", "gone")

    def __init__(self, mark=None):
        self.mark, self.gone = mark, 0


def reading_ended(listener):
    """Whether a listener no longer reads its chat (asked to stop, or its run has ended)."""
    try:
        ended = getattr(listener, "_reading_ended", None)
        return bool(ended) if ended is not None else not listener.is_alive()   # another make
    except Exception:
        return True


def never_started(listener):
    """Whether a listener has not run yet and has not ended (it will read from its start). One
    whose thread has run is none, even while another listener reads its chat beside it."""
    if reading_ended(listener):
        return False
    try:
        return getattr(listener, "ident", None) is None and not listener.is_alive()
    except Exception:
        return False


def give_back(memory, title, listener, make_handle=None):
    """An ended listener's place reaches the memory (under SEND_GATE), where it goes further than
    the memory's own, and the echoes it still expects go to the chat's next listener. The chat is
    owed a read when its place stood: what arrived while its window was open shows no badge.
    `make_handle`: the chat's handle, should the memory not know the chat (memory.given_back)."""
    memory.gave_back[title] = listener
    try:
        read = listener._last_read()
    except Exception:
        read = None   # nothing to go on from: the memory's own place of the chat stands
    if memory.given_back(title, read, make_handle):
        memory.owe(title, 0)


def let_go_before(memory, title, listener):
    """The chat's reader before `listener` that reads nothing (under SEND_GATE): one that never
    started (a batch listener whose start was refused) leaves the chat as the memory holds it, and
    the echoes it expects go to the next listener; one that has ended gives its place back. One
    that reads goes on until `listener` follows it."""
    before = memory.readers.get(title)
    if before is None or before is listener:
        return
    if never_started(before):
        del memory.readers[title]
        memory.gave_back[title] = before
    elif reading_ended(before):
        del memory.readers[title]
        give_back(memory, title, before)


def hand_over(memory, title, listener, look=None):
    """`listener` (a listener of the facade, before it starts) reads the chat from now on (under
    SEND_GATE): the memory's part of a hand-over. It gets the caller's sends into the chat whose
    items no reader has met yet, and the echoes the chat's last listener still waited for
    (`look`: the chat's windows, or None when they cannot be looked at). Returns where the memory
    stands in the chat (inbox_watch._ChatPlace), for the listener to go on after (None: it starts
    from the newest item)."""
    from_here = title not in memory.readers   # else a listener hands it on (its own echoes)
    memory.readers[title] = listener
    place = memory.place_to_hand(title)
    if from_here:
        # Going on after the memory's place, the listener meets every send whose item no reader
        # has met, however old (None: as long as the memory looks for them); starting from the
        # newest item, only a send the client has yet to show.
        _pass_own_sends(memory, title, listener, look, None if place is not None else HANDED_SENDS_SEC)
    memory.owed.pop(title, None)
    memory.open_reads.pop(title, None)
    return place


def hand_while_no_watcher(memory, chat_name, listener):
    """The facade's hand-over while no watcher runs with `memory` (ChatMemory.hand_to_listener):
    `listener` goes on from the place the memory holds for the chat (where the last watcher, or
    the chat's last listener, stopped reading), and is the chat's reader in the memory, so that
    the next watcher takes the chat back from it once it has ended. The chat's listener that has
    ended meanwhile gives its place back first. A listener that has ended gives back its place."""
    if not isinstance(chat_name, str) or not chat_name.strip():
        return None
    title = chat_name.strip()
    with SEND_GATE:   # as every change of the memory
        if reading_ended(listener):
            if title not in memory.readers:   # else given back as the chat's reader
                give_back(memory, title, listener)
            return None
        let_go_before(memory, title, listener)
        return hand_over(memory, title, listener)


def _pass_own_sends(memory, title, listener, look, within_sec):
    """The caller's sends into the chat of the last `within_sec` seconds (None: every one the memory
    still looks for) whose items no reader has met yet (the client may show a send's item a moment
    after it) become the listener's own echoes, and so do the replies the chat's last listener
    still waited for."""
    sends = memory.take_announcements(title, within_sec)
    before = memory.gave_back.pop(title, None)
    windows = ((look(title) if look is not None else None) or []) if sends or before is not None else []
    hwnd = windows[0][0] if len(windows) == 1 else None
    if before is not None and before is not listener:
        try:
            listener._adopt_echoes(before, hwnd=hwnd)
        except Exception:
            logger.debug("[newmessage] 把会话 %r 上一个监听的回显交给新监听失败", title, exc_info=True)
    for mode, content in sends:
        try:
            listener._own_send_done(listener._expect_own_send(mode, content, hwnd=hwnd), True)
        except Exception:
            logger.debug("[newmessage] 把会话 %r 的已发消息交给监听失败", title, exc_info=True)


class ChatReaders:
    """The hand-overs of chats between the watcher and the facade's listeners."""

    def hand_to_listener(self, chat_name, listener):
        """`listener` (a listener of the facade, before it starts) reads `chat_name` from now on:
        this watcher reads nothing of it until the listener has ended, and then takes it back from
        the listener's last messages. Returns where the watcher stands in the chat
        (inbox_watch._ChatPlace), for the listener to go on after (None: it starts from the newest
        item). A listener that has ended reads nothing, and its place reaches the memory (where no
        other listener reads the chat): the chat stays this watcher's, read on after it."""
        if not isinstance(chat_name, str) or not chat_name.strip():
            return None
        title = chat_name.strip()
        memory = self._memory
        with SEND_GATE:   # as every change of the memory; a visit under way ends first
            if reading_ended(listener):
                if title not in memory.readers:   # else taken back as the chat's reader
                    give_back(memory, title, listener, lambda: NewMessageChat(self, title))
                return None
            self._read_before_handing(title)   # first: a listener yet to start still holds the chat
            let_go_before(memory, title, listener)
            self._deliver_first(title, listener)
            return hand_over(memory, title, listener, self._look)

    def reader_of(self, chat_name):
        """The listener that reads `chat_name` now (None: this watcher, or nobody)."""
        return self._memory.reader_of(chat_name)

    def _read_before_handing(self, title):
        """Reads the chat through its open window before a listener takes it (under SEND_GATE):
        what arrived since the last read is delivered here, and the listener goes on from the
        newest item, the caller's own sends into the chat until now included. Not while another
        listener reads it (the new one goes on from that one's state), nor while one yet to start
        holds it (a batch listener reads from its start: what came is its own)."""
        self._take_back_ended()
        if title in self._memory.readers or not self._enter():
            return
        try:
            rows = self._title_rows(title)
            if len(rows) == 1 and len(self._windows(title)) == 1:
                self._memory.owe(title, 0)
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

    def _take_back_ended(self):
        """Takes back each chat whose listener has ended, or lost its window before it started
        (under SEND_GATE): it is read from the listener's last message, at once (owed a read, as
        what arrived while its window was open shows no badge), through its window while that
        stays open."""
        memory = self._memory
        for title, listener in list(memory.readers.items()):
            if never_started(listener):
                windows = self._look(title)
                if windows is None or windows:
                    continue   # it will read from its start (a look that failed says nothing)
                # Its window went before it started (a batch listener whose start was refused, the
                # user closing the window): it would find none to read, and ends at its start.
                try:
                    listener.stop()
                except Exception:
                    logger.debug("[newmessage] 停止会话 %r 未启动的监听失败", title, exc_info=True)
            elif not reading_ended(listener):
                continue
            del memory.readers[title]
            give_back(memory, title, listener, lambda: NewMessageChat(self, title))
            memory.owe(title, 0)   # its window was open: what came meanwhile shows no badge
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
            self._memory.owe(title, 0)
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
                    self._memory.owe(title, 0)
                continue
            entry.gone += 1
            if entry.gone >= GONE_LOOKS:
                del memory.open_reads[title]
                self._memory.owe(title, 0)
