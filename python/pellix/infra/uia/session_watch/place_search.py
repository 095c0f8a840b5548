"""Which messages of a chat are new: one read of its list (ChatReading) against the places the
watcher's memory holds for it (memory.py), and what finds a place again without walking back to it.

A chat's place is found by what tells it apart (inbox_watch._ChatPlace): what its last items read
say, back to the anchor (the newest item whose content differs from those after it) and a few
items before it, and back to the item that breaks a pattern they repeat; the identical items after
the anchor, or the repeats of one pattern, are told apart by their number. Element keys are new
each time a pop-out opens, and a place found by the newest item that says the same would take three
"ok"s for one. A recall line stands where the recalled message stood: it holds any item of the
place there, and a place met only thanks to one is taken only where no place is met whole (the
reading that loses nothing). What stands after the place is new; a badge's count is a lower bound
(a muted chat's dot: at least one), toward which the client's lines for a peer's recalled message
count too (the client goes on counting a recalled message, so a recall makes no old message new
again). Where the place is no longer in the list, the badge's count decides, with a warning, and so
does it for a chat never read: there what the library's own clicks and entries cleared unread counts
too (a click that missed may count a message twice, which a place found makes no matter).

A read goes back only as far as tells the new messages from the place: the list only grows at its
end, so the place's items stand where they stood at the last read, as many of the list's items
before the place's newest item as then (the chat's marks: the oldest period of the place's tail,
and the items before it). Past the new messages (at least the badge's count from others), the first
item that says what the place's newest said, with the marked items at their distances from it, is
the place's newest: a run of identical messages behind it is not read again. One met so only thanks
to a recall line is the place where it stands at the list index the place's newest had at the last
read: no older place reads alike there. Through a window that stayed open since the last read
(`keys_for`), the keys of the items that read met tell it, whatever was recalled: the newest of them
still there, and after it what stands where the place's newest stood, or, where the item there says
something else, nothing (the items read after it were deleted: what stands there is new). A scroll
renews the keys of the items it takes far out of view and back, those at the list's end first: a
key kept further back (reading.KEYS_SPREAD) that it left tells where the place's newest stands,
past a deletion before it, where the item there says what it said.

Where what the items say cannot tell the place (its items hold no break: a run of one text or one
pattern; or it begins at the list's first item, too few items before its anchor to hold a place
elsewhere, and stands only there, however far back), the list's own geometry tells it (the place's
`stood`, which every reader sets): where the list still starts where it started (its first item
says what it said at the last read, or is its recall line), the place's newest item stands at the
index it had then, if the item there says what it said (or is its recall line). That holds in a
window that stays open whose keys were renewed and in a pop-out opened for the read alike, and
counts what the badge missed (a message that came after its last look). Else a place whose items
hold no break is taken where the badge's count puts it (a warning says that the place could not be
told), and one that begins at the list's start is walked back to. Where the marks are not known (a
chat never read, two chats of one title) or do not hold (an item of the place deleted, a list shown
otherwise), the read walks back to the anchor, or to the start. A place not found within MAX_WALK
items, or not in the list at all, leaves the badge to count, with a warning that says which.

A deletion before a place moves it up by an item, in the list and against the keys left, and what
the items say shows that only where the place's items no longer stand in a row. A place met with
fewer messages after it than the badge counts stood later (`short`): the badge decides, with a
warning. Where what stands after the place goes on with its tail (a run, a pattern), a deletion
among its items takes as many new ones into it, and nothing the list says tells them apart: what
the badge showed between the halves of the double click counts there too (the reading that loses
nothing).

The caller's own items (drawn on the right-hand side, or matching a send announced through
notify_external_send) count in a place but are no news. A read walks its list once; whose items are
the caller's is settled only for what lies after the place, so that an own item of earlier does not
use up the announcement of a send whose item has not shown yet.
"""

import bisect

from pellix.infra.uia import bubble_text, inbox_watch
from pellix.infra.uia.session_watch.reading import MAX_WALK, RECALL_LINE


def _is_recall(said):
    """Whether an item that counts in a place and says `said` is a recall line (the only system
    line that counts)."""
    return said is not None and said[0] == bubble_text.MessageType.SYSTEM


def _by_count(place):
    """Whether a read finds `place` by the badge's count: its items hold no break (the same text,
    or one pattern, further back than the read that made it went), so nothing in the list tells
    where it ends, and a walk back to it would read it all again; one that begins at the list's
    first item is walked to while the walk can reach it."""
    return bool(place) and not place.has_break and (not place.from_start or len(place) >= MAX_WALK)


def _marked(place):
    """What the items of `place` that mark where it stands say, newest first (its tail's oldest
    period and each item before its tail); None where they cannot tell it: a place whose items are
    all one text. Those of a place all of one pattern tell it up to a whole number of its periods,
    which the badge's count then decides."""
    if not place or (not place.has_break and len(place.period) < 2):
        return None
    return place.marked


class _PlaceCheck:
    """A chat's place found again by its marks (the module's docstring): at an item that says what
    its newest said, each marked item stands as many of the list's items before it as at the last
    read and says what it said, or a recall line stands there."""

    def __init__(self, chat):
        self.chat = chat
        self.newest = chat.place.newest
        self._marks = [(distance, said) for distance, said in zip(chat.marks, chat.place.marked) if distance]

    @classmethod
    def of(cls, chat):
        """The check of the chat's place; None where its marks cannot find it: not known, a place
        all of one text (its marks hold one item later too), or a place that begins at the list's
        first item (it stands only there, and its items said again later in the list would hold at
        their distances)."""
        place = chat.place
        marked = _marked(place)
        if chat.marks is None or marked is None or place.from_start or len(marked) != len(chat.marks):
            return None
        return cls(chat)

    def holds(self, at, said, said_at):
        """Whether the place's newest item stands at list index `at`, where the item says `said`:
        None if not; else whether every item says what it said (False: a recall line holds one of
        them). `said_at(i)`: what the list's item i says."""
        exact = said == self.newest
        if not exact and not _is_recall(said):
            return None
        for distance, then in self._marks:
            if at - distance < 0:
                return None
            now = said_at(at - distance)
            if now != then:
                if not _is_recall(now):
                    return None
                exact = False
        return exact


def _from_others(entries):
    """How many of (order, item) entries are messages from others (not the caller's own side), a
    peer's recalled message counted."""
    return sum(1 for _, e in entries if e.own is not True)


class ChatReading:
    """One read of a chat's list, from its newest item back, against the places the memory holds
    for its title (`chats`, several where rows share the title); `by_marks`: the place may be found
    by its marks, by the badge's count or by the keys of a window left open (not where rows share
    the title).

    A place met where every item says what it said is taken at once, the newest first. One met
    only thanks to a recall line (which holds any item) may also be new messages that say the
    place's items again with a recall among them: the read goes on, and takes it (the oldest such)
    only where no place says it all; that reading loses nothing."""

    def __init__(self, chats, need, cleared=0, by_marks=True, maybe=0):
        self.chats = chats
        self.need = need
        self.blind = need + cleared   # new messages counted where no place is met
        # Where the badge decides (a place whose items hold no break), `maybe` more count too: what
        # the badge may have shown come between the halves of the visit's double click (or still
        # showed, a half not yet acted on). Nothing else tells the two apart: that reading loses nothing.
        self.by_count_need = need + maybe
        self.walk = inbox_watch._PlaceWalk()
        self._orders = []     # the walk's order of each counted item, newest first
        self._at = []         # the list index of each counted item, newest first
        self._said = []       # what each counted item says, newest first
        self.entries = []     # (order, item as a message) of each item met while they are needed
        self._order = 0
        self.found = None     # (chat, order of the place's newest item): no fewer messages after it than `need`
        self.near = None      # the same, met nearer the newest item than `need` allows
        self.recalled = None  # (chat, order, counted items newer or None): met only thanks to a recall line
        # The place found again without walking back to it (by its marks, by the badge's count or
        # by keys): what the list's item at an index says (set by the reader), and (chat, counted
        # items newer than its place) once found.
        self.said_at = None
        one = chats[0] if by_marks and len(chats) == 1 else None
        # Where the place's newest item stood in the list at the last read (its index; None: not
        # known): the list only grows at its end, so a place met only thanks to a recall line there
        # is the place, and one that content cannot tell stands there still where the list starts
        # where it started (`_position`, set by look_where_it_stood). What the list's first item
        # says: set by the reader, read when first asked.
        stood = one.place.stood if one is not None and one.place else None
        self._stood = stood[0] if stood is not None else None
        self._position = None
        self.first_said = None
        self._check = _PlaceCheck.of(one) if one is not None else None
        # the count the marks' place needs after it: the badge decides one whose items hold no break
        self._check_need = (None if self._check is None or self._check.chat.place.has_break
                            else self.by_count_need)
        self._counted = one if one is not None and self._check is None and _by_count(one.place) else None
        self._after = None
        self._keyed_at = None   # the list index where the keys of a window left open put the place
        self._keyed_whole = True   # whether the place's newest item stands there (no item of it deleted)
        self.by_count = False   # the place was taken where the badge's count put it: nothing else told
        # The place met left fewer messages after it than the badge counts: it moved (an item before
        # it deleted), and the badge's count decided what is new.
        self.short = False
        self._settled = False

    @property
    def wants_entries(self):
        """Whether the items still need reading as messages (the place not had yet, or fewer
        messages from others than the count read so far, with what the badge may have shown between
        the halves of the double click: new_entries may need them)."""
        return self.found is None or not self._hold(self.by_count_need)

    @property
    def done(self):
        """Whether the walk has what the read needs: where the chat stood, the count, and its new
        place."""
        if self._after is not None:
            # the place found without a walk back goes on by the items read after it
            return not self.wants_entries
        if not self.walk.holds_place:
            return False
        if self.found is not None:
            return True
        return not any(c.place for c in self.chats) and self._hold(self.blind)

    def keys_put_place_at(self, at, whole=True):
        """The keys of a window left open put the place's newest item at list index `at`: the place
        is taken there, where that item says what the place's newest said (or is its recall line),
        and looked for otherwise where it says something else. Not `whole`: items the read met
        after the one at `at` are gone from the list (deleted); what stands after it is new, and
        the chat's place is read anew."""
        if len(self.chats) == 1 and self.chats[0].place:
            self._keyed_at = at
            self._keyed_whole = whole

    def look_where_it_stood(self, length):
        """A place that content cannot tell (its `told_by_position`) is taken where its newest item
        stood at the last read, where the list of `length` items still starts where it started (its
        first item says what it said then) and the item there says what the place's newest said, or
        is its recall line (with the marks of a pattern where they stood)."""
        place = self.chats[0].place if self._stood is not None else None
        if place is None or not place.told_by_position or self._stood >= length:
            return
        said = self.said_at(self._stood)
        if not inbox_watch._stands_where_it_stood(place, length, self.first_said(), said):
            return
        if self._check is not None and self._check.holds(self._stood, said, self.said_at) is None:
            return
        self._position = self._stood

    def add(self, said, entry=None, at=None):
        """The next item, older than those added before: `said` what it says ((MessageType, text);
        None for a line that counts in no place), `entry` the item as a message (its `own` true
        for the caller's own item; RECALL_LINE for the line of a peer's recalled message; None for
        another system line), `at` its index in the list."""
        order = self._order
        self._order += 1
        if entry is not None and self.wants_entries:
            self.entries.append((order, entry))
        keyed = self._keyed_at
        if keyed is not None and self.found is None and at is not None and at <= keyed:
            chat = self.chats[0]
            self._keyed_at = None
            if at == keyed and not self._keyed_whole:
                self.found = chat, order   # the walk goes on to the place its items make
            elif at == keyed and said is not None and (said == chat.place.newest or _is_recall(said)):
                self.found = chat, order
                self._after = chat, len(self._orders)
            keyed = None
        if said is None:
            return
        positioned = self._position is not None and self.found is None
        if positioned and at == self._position:
            chat = self.chats[0]
            self.found = chat, order
            self._after = chat, len(self._orders)
        elif self.found is None and at is not None and keyed is None and not positioned:
            self._without_walk_back(order, said, at)
        self.walk.add(said)
        self._orders.append(order)
        self._at.append(at)
        self._said.append(said)
        if self.found is None and keyed is None and not positioned:
            for chat in self.chats:
                self._met(chat, self.walk.stands(chat.place))

    def _without_walk_back(self, order, said, at):
        """The place where its marks hold, or where the badge's count puts it."""
        check = self._check
        if (check is not None and self.said_at is not None and (said == check.newest or _is_recall(said))
                and self._enough_after(order, self._check_need)):
            exact = check.holds(at, said, self.said_at)
            if exact or (exact is not None and at == self._stood):
                # (met thanks to a recall line where it stood at the last read: no older place
                # reads alike, as the list only grows at its end)
                self.found = check.chat, order
                self._after = check.chat, len(self._orders)
                self.by_count = self._check_need is not None
            elif exact is not None:
                self.recalled = check.chat, order, len(self._orders)
        chat = self._counted
        if (chat is not None and self.found is None and (said == chat.place.newest or _is_recall(said))
                and self._enough_after(order, self.by_count_need)):
            self.found = chat, order
            self._after = chat, len(self._orders)
            self.by_count = True

    def at_start(self):
        """The walk has reached the list's first item."""
        if self.found is None:
            for chat in self.chats:
                self._met(chat, self.walk.stands_at_start(chat.place))

    def _met(self, chat, met):
        if met is None or self.found is not None:
            return
        newer, exact = met
        boundary = self._orders[newer] if newer < len(self._orders) else self._order
        where = self._at[newer] if newer < len(self._at) else None
        if not self._enough_after(boundary):
            if self.near is None:
                self.near = chat, boundary
        elif exact or (where is not None and where == self._stood):
            self.found = chat, boundary
        else:
            self.recalled = chat, boundary, None

    def _goes_on_past(self, place, boundary):
        """Whether the items after `place`, met at order `boundary`, go on with its tail (or none
        stands after it): then a deletion among its items moves it over as many new items, and
        nothing the list says tells them apart, so what the badge may have shown between the halves
        of the double click counts too (the reading that loses nothing)."""
        if not len(place):
            return False
        newer = bisect.bisect_left(self._orders, boundary)   # counted items newer than the place
        if newer == 0:
            return True
        said = self._said[newer - 1]
        period = place.period
        return said == period[place.tail % len(period)] or _is_recall(said)

    def _settle(self):
        """Where no place says it all, the oldest met thanks to a recall line stands."""
        if self._settled:
            return
        self._settled = True
        if self.found is None and self.recalled is not None:
            chat, boundary, newer = self.recalled
            self.found = chat, boundary
            if newer is not None:
                self._after = chat, newer

    def _enough_after(self, boundary, need=None):
        """Whether the entries before order `boundary` (newer than it) hold `need` (default: the
        read's) messages from others (the badge's count is a lower bound)."""
        need = self.need if need is None else need
        count = 0
        for order, e in self.entries:
            if count >= need or order >= boundary:
                break
            count += e.own is not True
        return count >= need

    def _hold(self, others):
        """Whether the entries hold `others` messages from others (the newest read first)."""
        count = 0
        for _, e in self.entries:
            if count >= others:
                return True
            count += e.own is not True
        return count >= others

    def _newest(self, others):
        """The newest entries that hold `others` messages from others (all there are, at most)."""
        count = 0
        for i, (_, e) in enumerate(self.entries):
            if count == others:
                return self.entries[:i]
            count += e.own is not True
        return self.entries

    def place_and_marks(self, reached_start):
        """The chat's place after this read, standing where its newest item is in the list read
        (with what the list's first item says, for a place that content cannot tell), and its marks:
        the place the items read make, or the place found without a walk back gone on by the items
        read after it."""
        self._settle()
        if self._after is None:
            place = self.walk.place(reached_start)
            marks = self._marks(place)
        else:
            chat, newer = self._after
            place = self.walk.place_after(chat.place, newer, MAX_WALK)
            marks = self._marks(place, chat, newer)
        if self.newest_at is not None:
            place = place.stood_at(self.newest_at, self.first_said() if place.told_by_position else None)
        return place, marks

    @property
    def newest_at(self):
        """The list index of the newest item counted (the place's newest after the read), or None."""
        return self._at[0] if self._at else None

    def _marks(self, place, before=None, newer=0):
        """Where the marked items of `place` stand, as its marks; those older than the items read
        stand where `before` (the chat, its place found `newer` counted items back) marked them."""
        marked = _marked(place)
        if marked is None or not self._at or None in self._at:
            return None
        start = place.marked_from
        newest = self._at[0]
        marks = []
        for p in range(start, start + len(marked)):
            if p < len(self._at):
                marks.append(newest - self._at[p])
                continue
            if before is None or before.marks is None:
                return None
            q = p - newer - before.place.marked_from   # its place among the old marks
            if not 0 <= q < len(before.marks):
                return None   # an item of the old tail, not read: the next walk back marks it
            marks.append(newest - self._at[newer] + before.marks[q])
        return marks

    def new_entries(self):
        """(chat whose place was met or None, the new entries, newest first, and whether a place
        held was looked for and not met). The caller's own items among them are no news; the
        lines of recalled messages counted toward the badge and are none. Where the place met
        leaves fewer messages after it than the badge counts (`short`), the badge decides: the place
        moved, an item before it deleted."""
        self._settle()
        met = self.found or self.near
        if met is not None:
            chat, boundary = met
            after = [(order, e) for order, e in self.entries if order < boundary]
            need = self.by_count_need if self._goes_on_past(chat.place, boundary) else self.need
            if _from_others(after) < need:
                after = self._newest(need)   # a badge's count is a lower bound
                self.short = True
            return chat, [e for _, e in after if e is not RECALL_LINE], False
        return None, [e for _, e in self._newest(self.blind) if e is not RECALL_LINE], any(c.place for c in self.chats)
