"""A visit's read of a chat's message list: its items from the newest back, read once each, handed
to the place's search (place_search.py), which says where the chat stood and what is new; the search
may ask what an older item says, to find its place again where it stood at the last read.

The read is strict: an item whose read fails (it vanished, or the client failed to answer) raises,
and so does a list that cannot be listed. Passed over, a failed item would shift the place and
deliver again, or never, what lies next to it; read as empty, a list would settle the chat with
its messages unread.
"""

import time

from pellix.infra.uia import bubble_text, convo_seek, deskkit, inbox_watch
from pellix.infra.uia.message import ChatMessage
from pellix.infra.uia.session_watch.replies import NewMessageChat
from pellix.logger import get_logger

logger = get_logger("pellix.infra.uia.newmessage")

MAX_WALK = 500            # items read back from the newest at most, per visit
KEYS_KEPT = 8             # the items up to the place's newest whose keys a window that stays open keeps
# ... and the items this many before the place's newest: a scroll renews the keys of the items it
# takes far out of view and back, those at the list's end first; one further back that it left
# tells where the place stands all the same, past a deletion before it.
KEYS_SPREAD = (16, 32, 64, 128, 256)
_SKIPPED_TYPES = (bubble_text.MessageType.SYSTEM, bubble_text.MessageType.TIME)


class _RecallLine:
    """The client's line for a message a peer recalled: no message, but one the chat's badge may
    have counted (the client counts it on), so it counts toward the badge's lower bound."""

    own = False


RECALL_LINE = _RecallLine()


_UNREAD = object()


class _Item:
    """An item as a message, as the read met it: `own` whether it stands on the caller's side
    (None: its side could not be told), read when first asked (only the items up to the place
    read before are asked)."""

    __slots__ = ("item", "mtype", "raw", "text", "file_name", "_own")

    def __init__(self, item, mtype, raw, text, file_name):
        self.item, self.mtype, self.raw, self.text, self.file_name = item, mtype, raw, text, file_name
        self._own = _UNREAD

    @property
    def own(self):
        if self._own is _UNREAD:
            self._own = bubble_text._own_side(self.item)
        return self._own


class ChatReads:
    """The watcher's read of one chat through its window."""

    def _read(self, unread, win, need, cleared=0, hwnd=None, stays_open=False, maybe=0):
        """The chat's new messages as records, the chat they belong to (of the chats remembered
        under the title, the one whose place is met with at least `need` messages from others after
        it, the badge's count, else the nearest), and what the read met: a call that gives the keys
        of the newest items it met (_keys_of; None: it met none); records none when a read for a
        hand-over in this window already took everything. Where no place is known, `need` and
        `cleared` (what the library's clicks cleared unread) count the new messages. `hwnd`: the
        window read; where the last read was made through it and it stayed open, the keys of the
        items that read met tell where the chat stood; `stays_open`: this read keeps them for the
        next; `maybe`: of `cleared`, those that count where the badge decides (ChatReading)."""
        title, memory = unread.title, self._memory
        items = convo_seek.read_message_items(win)
        newest_key = deskkit.runtime_id_hex(items[-1]) if items else None
        reading = memory.reading(title, need, unread.shared, unread.handing, newest_key, cleared, maybe)
        if reading is None:
            chat = memory.known[title][0]
            return chat, [], lambda: {chat.newest_key: 0} if chat.newest_key is not None else None
        said_of = {}   # what the items the place's marks are checked at say, each read once

        def said_at(at):
            if at not in said_of:
                said_of[at] = self._said(items[at], False)[0]
            return said_of[at]
        first = []

        def first_said():
            if not first:
                first.append(self._first_said(items))
            return first[0]
        reading.said_at, reading.first_said = said_at, first_said
        keys = None if unread.shared else memory.keys_for(title, hwnd)
        keyed = None
        if keys:
            keyed = self._keyed_place(items, keys, newest_key, memory.known[title][0].place.newest, said_at)
        if keyed is not None:
            reading.keys_put_place_at(*keyed)
        else:
            reading.look_where_it_stood(len(items))
        at = len(items)
        while at > 0 and len(items) - at < MAX_WALK and not reading.done:
            at -= 1
            said, entry = self._said(items[at], reading.wants_entries)
            reading.add(said, entry, at)
        if at == 0:
            reading.at_start()
        untold = memory.known[title][0].by_count if memory.known.get(title) else False
        never_read = not any(c.place for c in memory.known.get(title) or ())
        chat, entries, lost = memory.remember(title, reading, at == 0, lambda: NewMessageChat(self, title),
                                              unread.shared, unread.handing, newest_key)
        chat.by_count = reading.by_count
        if reading.by_count and not untold:   # said once, until a read tells the place again
            logger.warning("[newmessage] 会话 %r 最近的消息说的都一样，列表也看不出上次读到哪里，按未读数读取", title)
        kept = []

        def keys_met():
            if not kept:
                kept.append(self._keys_of(items, reading, spread=stays_open))
            return kept[0]
        if stays_open and hwnd is not None and not unread.shared:
            chat.window, chat.keys = hwnd, keys_met()
        if lost and at > 0:
            logger.warning("[newmessage] 会话 %r 最新的 %d 条消息里没有上次读到的位置，按未读数读取", title, MAX_WALK)
        elif lost:
            logger.warning("[newmessage] 会话 %r 的消息列表里没有上次读到的位置（其中的消息可能已被删除），按未读数读取", title)
        elif reading.short:
            logger.warning("[newmessage] 会话 %r 上次读到的位置之后的消息比未读数少（之前的消息可能已被删除），按未读数读取", title)
        records = []
        for met in reversed(entries):   # oldest first: announcements are used up in order
            if met.own is True:
                memory.take_announced(title, self._token(met))   # seen: its announcement is used up
                continue
            if met.own is None and memory.take_announced(title, self._token(met)):
                continue
            key = deskkit.runtime_id_hex(met.item)
            rec = ChatMessage(group=title, text=met.text, ts=time.time(), mtype=met.mtype, raw_text=met.raw,
                              is_self=None, sender=None, internal_tag=None, file_name=met.file_name)
            rec._node = met.item
            rec._key = key
            rec.msg_id = key
            records.append(rec)
        if never_read and unread.count is None:
            # A muted chat's dot (or a count that cannot be read) says only that something is new.
            logger.warning("[newmessage] 会话 %r 的角标看不出有几条未读（免打扰的会话只有一个点），第一次读取只能送出最新的 %d 条，"
                           "更早的未读消息可能漏掉", title, len(records))
        return chat, records, keys_met

    @staticmethod
    def _keyed_place(items, keys, newest_key, newest, said_at):
        """Where the keys of the items the last read met put the place's newest item (`newest`:
        what it said), and whether it stands there whole: (list index, whole), None where none of
        those items is in the list. The newest of them still there stands as many items before the
        place's newest as it stood; where the item there says something else than the place's
        newest (and is no recall line, which stands for the item it replaced), the items the read
        met after it are gone (deleted): what stands after it is new. A key kept further back
        (KEYS_SPREAD), the newer ones renewed, tells only where the place's newest stands: there,
        where the item says what it said, else nothing (None)."""
        def newest_there(at):   # (a system line that counts in a place is a recall line)
            said = said_at(at) if at < len(items) else None
            return said is not None and (said == newest or said[0] == bubble_text.MessageType.SYSTEM)
        for at in range(len(items) - 1, max(-1, len(items) - 1 - MAX_WALK), -1):
            before = keys.get(newest_key if at == len(items) - 1 else deskkit.runtime_id_hex(items[at]))
            if before is None:
                continue
            if before >= KEYS_KEPT:
                return (at + before, True) if newest_there(at + before) else None
            if before == 0 or at + before >= len(items):
                return at, before == 0
            return (at + before, True) if newest_there(at + before) else (at, False)
        return None

    @staticmethod
    def _keys_of(items, reading, spread=False):
        """The keys of the place's newest item and the items just before it (`spread`: and of those
        KEYS_SPREAD before it), each with how many of the list's items it stands before the place's
        newest, for a read through the same window while it stays open."""
        newest = reading.newest_at
        if newest is None:
            return None
        keys = {}
        at = list(range(newest, max(-1, newest - KEYS_KEPT), -1))
        if spread:
            at += [newest - d for d in KEYS_SPREAD if d <= newest]
        for index in at:
            key = deskkit.runtime_id_hex(items[index])
            if key is not None:
                keys.setdefault(key, newest - index)
        return keys or None

    @staticmethod
    def _first_said(items):
        """What the list's first item says, whatever it is (a time line too), as every reader reads
        it: (MessageType, text); None for an empty list or an item that says nothing."""
        return inbox_watch._message_content(items[0]) if items else None

    @staticmethod
    def _token(met):
        return inbox_watch._echo_token_for_incoming(met.mtype, text=met.text, file_name=met.file_name)

    @staticmethod
    def _said(item, as_message):
        """(what the item says, for the place; None for a line that counts in none) and, when
        `as_message`, the item as a message (_Item; None for a system line, RECALL_LINE for the
        line of a peer's recalled message, which the badge may have counted). A recall line counts
        in the place: it stands where the recalled message stood. An own item, on the right-hand
        side, is an _Item too, its `own` true."""
        mtype = bubble_text.classify_by_classname(item)
        if mtype in _SKIPPED_TYPES:
            if mtype != bubble_text.MessageType.SYSTEM:
                return None, None
            said = inbox_watch._message_content(item, bubble_text.extract_text_deep(item))
            if said is None or not inbox_watch._counts_in_place(said):
                return None, None
            if not as_message or said[1].startswith("你"):   # the caller's own recall: no message of others
                return said, None
            return said, RECALL_LINE
        raw = bubble_text.extract_text_deep(item)
        said = inbox_watch._message_content(item, raw)
        if said is not None and not inbox_watch._counts_in_place(said):
            said = None
        if not as_message:
            return said, None
        text = raw.rstrip()
        file_name = inbox_watch._extract_file_name(item, raw) if mtype == bubble_text.MessageType.FILE else None
        return said, _Item(item, mtype, raw, text, file_name)
