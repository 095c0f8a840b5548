"""What the watcher has read, and which messages are new.

Which messages are new is decided by content, not by element keys (they change each time a pop-out
opens): per chat the watcher remembers the signatures (kind, sender when shown, text) of the newest
messages it has read and delivers what lies after them; a badge says how many at least. It is read
within the visit's own hold of SEND_GATE: a count listed before may be stale (a send may have read
the chat meanwhile), and a message already read is never delivered again. The caller's own items
(drawn on the right-hand side, or matching a send announced through notify_external_send) are
neither news nor a boundary. Each read also notes what the chat's newest items say, in their order
(a run: the newest alone, RUN_KEPT of them for a hand-over), for the next reader to go on after.

A chat owed a read (its read failed, a click may have cleared its badge, its window showed no
badge) stays owed until it is read, never given up.
"""

import threading
import time

from pellix.infra.uia import bubble_text, convo_seek, deskkit, inbox_watch
from pellix.infra.uia.message import ChatMessage
from pellix.infra.uia.session_watch.replies import NewMessageChat
from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.newmessage")

MAX_WALK = 500            # items read back from the newest at most, per visit
TAIL_KEPT = 6             # signatures remembered per chat (its newest messages from others)
RUN_KEPT = 6              # the newest messages a hand-over passes on, in their order
CHATS_PER_TITLE = 8       # chats of one shared title remembered apart
OWN_SEND_TTL_SEC = 600.0  # how long an announced send is looked for among the items
AVATAR_CLASS = "mmui::ContactHeadView"
_SKIPPED_TYPES = (bubble_text.MessageType.SYSTEM, bubble_text.MessageType.TIME)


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


class ReadMemory:
    """The watcher's reading of a chat's items against what it read before."""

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
            raw = None   # the item's text, read once for both readings below
            if len(said_run) < (RUN_KEPT if unread.handing else 1) or (resume and resumed is None):
                raw = bubble_text.extract_text_deep(item)
                said = inbox_watch._message_content(item, raw)
                if said is not None and said[0] not in _SKIPPED_TYPES:
                    said_run.append((said, len(seen)))
                    resumed = self._run_met(resume, said_run) if resume and resumed is None else resumed
            # Past what the read needs, only what the items say: an own item read before must not
            # use up the announcement of a send whose item has not shown yet.
            entry = self._reading(unread.title, item, raw) if not done else None
            if entry is not None:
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

    def _reading(self, title, item, raw=None):
        """(signature, item, mtype, raw, text, file_name) of a message from someone else; None for
        system rows and the caller's own items. `raw`: the item's text when it was read already.
        An item whose read fails (it vanished, or the client failed to answer) raises: passed
        over, the read would take the items around it for the chat's newest run and deliver again,
        or never, what lies next to it."""
        mtype = bubble_text.classify_by_classname(item)
        if mtype in _SKIPPED_TYPES:
            return None
        if raw is None:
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
