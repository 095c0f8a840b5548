"""What the watcher has learnt: one object, ChatMemory, that a watcher holds and hands on (to the
watcher that replaces it, and through the facade to the one started after a stop), so that no
message is delivered again nor lost between them. While no watcher runs it serves the facade's
listeners (hand_to_listener): a listener added then goes on from the place held for its chat, and is
the chat's reader here, so that its place comes back once it has ended. Which messages a read of a
chat finds new, against what is remembered here, is place_search.py's.

A place given back by a listener replaces the memory's own where it goes further
(inbox_watch._further): readers of one chat read one list that only grows at its end, so the place
read last stands, unless the older one holds it all and more.

A chat owed a read (its read failed, a click may have cleared its badge, its window showed no
badge) stays owed until it is read, never given up. Everything here is read and written under
SEND_GATE, but the announced sends, which have their own lock.
"""

import threading
import time

from pellix.infra.uia import inbox_watch
from pellix.infra.uia.send_gate import SEND_GATE
from pellix.infra.uia.session_watch.place_search import ChatReading
from pellix.infra.uia.session_watch.readers import hand_while_no_watcher

CHATS_PER_TITLE = 8       # chats of one shared title remembered apart
OWN_SEND_TTL_SEC = 600.0  # how long an announced send is looked for among the items
OWN_SENDS_KEPT = 64       # announced sends kept per chat


class _KnownChat:
    """What the memory holds of one chat: its handle (None for a chat only a listener has read
    while no watcher ran: the next watcher's read makes it), its place (inbox_watch._ChatPlace; a
    chat given back by a listener: the listener's, where it goes further), where the place's marked
    items stood at the last read (`marks`: how many of the list's items before the place's newest
    item, those of the place's `marked` in order; None: not known), whether its last read could not
    tell the place and went by the badge (`by_count`), the key of its newest item at the last read
    (`place_key`: when that read was made for a hand-over), and, where the last read was made
    through a window that stays open (`window`), the keys of the newest items it read with how many
    of the list's items each stands before the place's newest (`keys`)."""

    def __init__(self, handle):
        self.handle = handle
        self.place = inbox_watch._ChatPlace()
        self.marks = None
        self.by_count = False
        self.place_key = None
        self.newest_key = None
        self.window = None
        self.keys = None


class ChatMemory:
    """What a watcher has learnt, shared with the watcher that follows it: per title the chats read
    and their places, the chats owed a read (title -> messages at least), the badge counts of the
    last listing, the chats whose last visit the client did not answer, the pop-outs to close
    again (those that did not close, those that may still open), who reads each chat, and the
    announced sends (under their own lock)."""

    def __init__(self):
        self.known = {}
        self.owed = {}
        # title -> messages that came into a visit's pop-out after its read (no badge counts them).
        self.came = {}
        # title -> the unread count its row showed at the last listing of the badges (0: none).
        self.listed = {}
        # Titles whose last visit gave up (the client opened no pop-out for its double click): when.
        self.unanswered = {}
        self.closing = {}
        # Pop-outs asked for and not taken, by title (visit._LateAsk).
        self.late = {}
        # The chats a listener of the facade reads: title -> listener.
        self.readers = {}
        # Chats read through a window that stays open (given back by a listener, open when the watcher
        # started, or met open by a visit): title -> readers._OpenRead.
        self.open_reads = {}
        # The listener each chat was last taken back from: the echoes it still expects go to the
        # chat's next listener.
        self.gave_back = {}
        self.own_sends = {}     # title -> [(echo token, monotonic time, mode, content)]
        self.own_lock = threading.Lock()
        # The watcher that runs with this memory now, and what one that had stopped read meanwhile
        # (a reply through one of its chat handles): (handle, records, done), for the next to run.
        self._running = None
        self._unsent = []
        self._running_lock = threading.Lock()

    # ------------------------------------------------------------------ what is owed
    def owe(self, title, at_least):
        """The chat is owed a read of at least `at_least` messages; a read owed already keeps the
        larger count. It stays owed until it is read."""
        self.owed[title] = max(at_least, self.owed.get(title, 0))

    def came_while_open(self, title, count):
        """`count` messages of others came into the chat's pop-out after a visit's read, before it
        closed: no badge counts them, and they are new at the next read (owed, at least that many
        after its place)."""
        self.came[title] = self.came.get(title, 0) + count
        self.owe(title, 0)

    def settled(self, title):
        """The chat was read: nothing is owed, its badge is gone."""
        self.owed.pop(title, None)
        self.came.pop(title, None)
        self.listed[title] = 0

    # ------------------------------------------------------------------ what is new in this list
    def reading(self, title, need, shared=False, handing=False, newest_key=None, cleared=0, maybe=0):
        """A read of the chat, at least `need` messages new (its badge), and `cleared` more where
        its place is not met (what the library's clicks and entries cleared unread, which a click
        that missed may count twice), `maybe` of them where the badge decides (ChatReading); None
        when a read for a hand-over in this window already took everything (nothing came since:
        the newest item is the one it met)."""
        known = self.known.get(title, [])
        if (handing and need == 0 and cleared == 0 and len(known) == 1 and not shared and newest_key is not None
                and known[0].place_key == newest_key):
            return None
        # Two chats of one title: the places of both are looked for; else the one chat's.
        return ChatReading(known if shared else known[:1], need, cleared, by_marks=not shared, maybe=maybe)

    # ------------------------------------------------------------------ remember this read
    def remember(self, title, reading, reached_start, make_handle, shared=False, handing=False, newest_key=None):
        """Ends `reading`: (the chat read, its new messages from others, newest first, and whether
        its place was not found) and the chat's place from now on."""
        chat, entries, lost = reading.new_entries()
        known = self.known.setdefault(title, [])
        if chat is None:
            if known and not shared:
                chat = known[0]
                del known[1:]
            else:
                chat = _KnownChat(make_handle())
                known.append(chat)
                del known[:-CHATS_PER_TITLE]
        if chat.handle is None:
            chat.handle = make_handle()
        chat.place, chat.marks = reading.place_and_marks(reached_start)
        chat.place_key = newest_key if handing else None
        chat.newest_key = newest_key
        chat.window = chat.keys = None   # the reader keeps them where its window stays open
        return chat, entries, lost

    def given_back(self, title, place, make_handle=None):
        """A listener that read the chat has ended: the next read goes on from its place, where
        it goes further than the memory's own (inbox_watch._further: the one read last, unless the
        older plainly goes further; none: the memory's own stands). True when its place is the
        memory's now. `make_handle`: the chat's handle, for a chat the memory does not know yet
        (None: the next watcher's read makes it)."""
        if not isinstance(place, inbox_watch._ChatPlace):
            place = inbox_watch._ChatPlace(place or ())   # a run, from a listener of another make
        known = self.known.setdefault(title, [])
        if not known:
            known.append(_KnownChat(make_handle() if make_handle is not None else None))
        if len(known) != 1 or not place:
            return False
        chat = known[0]
        stands = inbox_watch._further(chat.place, place)
        if stands == chat.place:   # (a copy: compared by what it holds)
            return False
        chat.place = stands
        chat.marks = None   # where its items stand in this list is for the next walk to see
        chat.place_key = None
        chat.keys = None
        return True

    def keys_for(self, title, window):
        """The keys of the items the last read of the chat met, by how many of the list's items
        each stands before the place's newest, where that read was made through `window` and it
        stayed open (None: none to go by)."""
        known = self.known.get(title) or []
        if len(known) != 1 or not known[0].keys or window is None or known[0].window != window:
            return None
        return known[0].keys

    def place_to_hand(self, title):
        """Where a listener taking the chat goes on from (None: nothing sure, from its newest item)."""
        known = self.known.get(title) or []
        if len(known) != 1 or not known[0].place:
            return None   # never read, or two chats of the title
        return known[0].place

    # ------------------------------------------------------------------ while no watcher runs
    # The facade's notices go to the memory while no watcher runs with it: those that need no read
    # of a chat, for the next watcher to run with it.
    def hand_to_listener(self, chat_name, listener):
        """The facade hands its listener the chat here (readers.hand_while_no_watcher): the
        listener goes on from the place held for the chat, and the next watcher takes the chat
        back from it once it has ended. Returns that place (None: the listener starts from its
        newest item)."""
        return hand_while_no_watcher(self, chat_name, listener)

    def reader_of(self, chat_name):
        """The listener that reads `chat_name` now (None: the watcher, or nobody)."""
        if not isinstance(chat_name, str):
            return None
        return self.readers.get(chat_name.strip())

    def owe_read(self, chat_name, at_least=None):
        """The library may have cleared the chat's badge without reading it (a send's entry, a
        click that another row took): the next watcher reads it at once, for at least `at_least`
        messages, by default the count its row showed at the last listing."""
        if isinstance(chat_name, str) and chat_name.strip():
            title = chat_name.strip()
            with SEND_GATE:
                self.owe(title, self.listed.get(title, 0) if at_least is None else int(at_least))

    def after_entering(self, chat_name):
        """A send entered the chat, whose badge right before the driver could not read: a chat
        read before is owed a read from its last message, one not read since the last listing
        the count its row showed there, as a running watcher owes them (one a listener reads is
        its own)."""
        if not isinstance(chat_name, str) or not chat_name.strip():
            return
        title = chat_name.strip()
        with SEND_GATE:
            if (self.known.get(title) or self.listed.get(title)) and title not in self.readers:
                self.owe_read(title)

    def opened_pop_out(self, chat_name):
        """An opening took the chat's pop-out, clearing its badge: owed a read from its last
        message, unless a listener takes the chat (its hand-over settles what is owed)."""
        if isinstance(chat_name, str) and chat_name.strip():
            with SEND_GATE:
                self.owe(chat_name.strip(), 0)

    def notify_external_send(self, chat_name, reply_kind="text", reply_text=None, reply_file_basename=None):
        """The caller sent into `chat_name`: its item there is the caller's own, not news (for the
        watcher's reads, and a listener taking the chat)."""
        mode = reply_kind or "text"
        content = (reply_file_basename if reply_kind == "file" else reply_text) or ""
        token = inbox_watch._echo_token_for_send(mode=mode, content=content)
        self.announce((chat_name or "").strip(), token, mode, content)

    # ------------------------------------------------------------------ who runs with it
    def runs(self, watcher):
        """`watcher` runs with this memory from now on; returns what was read meanwhile and not
        handed to a callback yet, oldest first."""
        with self._running_lock:
            self._running = watcher
            unsent, self._unsent = self._unsent, []
        return unsent

    def ended(self, watcher):
        with self._running_lock:
            if self._running is watcher:
                self._running = None

    def running_or_keep(self, sender, unsent):
        """The watcher that runs with this memory now, for what `sender` (which has stopped) read;
        with none but `sender`, `unsent` waits here for the next one (None)."""
        with self._running_lock:
            if self._running is None or self._running is sender:
                self._unsent.append(unsent)
                return None
            return self._running

    # ------------------------------------------------------------------ the caller's own sends
    def announce(self, title, token, mode, content):
        with self.own_lock:
            sends = self.own_sends.setdefault(title, [])
            sends.append((token, time.monotonic(), mode, content))
            del sends[:-OWN_SENDS_KEPT]

    def take_announced(self, title, token):
        """Whether an item saying `token` is one the caller announced; an announcement matches once."""
        now = time.monotonic()
        with self.own_lock:
            sends = [s for s in self.own_sends.get(title, []) if now - s[1] <= OWN_SEND_TTL_SEC]
            for i, (sent_token, *_) in enumerate(sends):
                if sent_token == token:
                    del sends[i]
                    self.own_sends[title] = sends
                    return True
            self.own_sends[title] = sends
        return False

    def take_announcements(self, title, within_sec=None):
        """The chat's announced sends of the last `within_sec` seconds (None: every one still looked
        for), as (mode, content); taken away (a listener taking the chat expects them from now on)."""
        now = time.monotonic()
        if within_sec is None:
            within_sec = OWN_SEND_TTL_SEC
        with self.own_lock:
            sends = self.own_sends.pop(title, [])
        return [(mode, content) for _, at, mode, content in sends if now - at <= within_sec]
