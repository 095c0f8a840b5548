"""A long run of the facade against the stand-in with client faults switched on for short spells
(not a test; CI does not run it).

    PYTHONPATH=build/dev/python .venv/bin/python bench/soak.py --minutes N [--seed S] [--rate R]
        [--journal J] [--log-level L] [--no-handoffs] [--no-spells] [--without WORDS ...]
        [--repeats P] [--restart-every S] [--trace-memory [FRAMES]] [--trim-at-marks]

One Wechat object, on the real clock, for N minutes:
  - five group chats (LISTENED) open in pop-outs, each with a single listener whose callback answers
    every message through its reply function;
  - three chats without a pop-out (WATCHED, "Dev Ops" among them beside the listened "Dev") read by
    the session-list watcher (get_new_message), whose callback answers each batch with reply_text;
  - two threads sending texts through send_message to chats that nobody listens to in a pop-out
    (SEND_TARGETS, the watched ones among them), and a share of them (HANDOFF_SEND_SHARE) to the
    hand-off chats, whoever reads them;
  - two threads adding and replacing listeners: every few seconds one of them calls add_listen_chat
    again for a listened chat (a replacement), and adds again the listener of a chat whose listener
    has ended (after a pop-out closed by the user, say);
  - a feeder delivering incoming messages into the listened, watched and hand-off chats (R per
    second in all, default 1.5, half of them into the hand-off chats), and keeping each chat at its
    latest KEEP_ITEMS items, as a client does; a share of them (--repeats, default 0.3) all say
    REPEAT_TEXT, and now and then (BURST_EVERY) a burst of BURST_SIZE pictures comes into one chat,
    each of which reads alike;
  - a restarter stopping the watcher now and then (every --restart-every seconds, give or take a
    quarter: 30-50 s by default; 0: never) and starting it again RESTART_GAP later with the same
    callback; the run's other threads neither add nor replace listeners meanwhile, but now and then
    (BETWEEN_SHARE of the stops) a listener reads a watched chat between the two watchers: it is
    added (add_listen_chat, answering as the LISTENED ones do), reads for BETWEEN_READ seconds and
    ends before the next watcher starts, stopped (stop_listen(title): its pop-out stays open, and the
    user closes it a few seconds after the watcher started) or by the user closing its pop-out;
  - a peer recalling a message of its every RECALL_EVERY seconds: in READ_RECALL_SHARE of the turns
    one that a reader has delivered already, one of the last READ_RECALL_LAST delivered in its chat
    (an item of that reader's place), the chat taken from the listened, the watched and the
    hand-off ones in turn; else a new one (the newest tagged one that nobody has delivered yet, as
    soon as there is one). The client shows its recall line where the message stood and goes on
    counting it in the chat's badge; a message recalled before any reader delivered it counts
    neither as arrived nor as lost, one recalled after it was delivered stays delivered (and
    neither it nor a message after it may be lost or delivered again);
  - a spell thread switching one client fault on for a few seconds at a time, with quiet gaps
    between (SPELLS: one line of the table adds a spell; a line whose knob or script the stand-in
    does not have yet is left out and named at the start); --no-spells runs none, --without leaves
    out the spells whose name holds any of the words given (the same run without one kind of
    fault, to set its figures against);
  - hand-offs (--no-handoffs leaves them out): six group chats (HANDOFF), read by the user before
    the run and so the watcher's at first, change reader every few seconds (HANDOFF_EVERY). A chat
    the watcher reads, or whose pop-out is open with no live listener, gets a single listener
    (add_listen_chat, answering as the LISTENED ones do), or now and then (BATCH_EVERY) joins a
    batch with one other (add_listens and start_listen; the facade's add_listens takes no callback,
    so a thread drains get_listen_messages and answers each chat's drained messages once through
    its handle's reply_text); a single listener is stopped (stop_listen(title): its pop-out stays
    open), replaced (add_listen_chat again) or loses its window (the user closes the pop-out:
    sim.close_popout); a batch listener, which has no stop of its own, loses its window once it has
    run BATCH_KEEP seconds. start_listen starts every listener that never ran and leaves an ended
    one ended (with a warning line); a chat whose batch listener has ended stays with it (add_listens
    passes over a title the batch holds), so that a chat added again after its batch listener ended
    keeps its pop-out with no listener ("batch-unstarted") until the user closes it.

Every text but the repeated ones carries one unique tag that names the chat it is meant for,
"[<kind><n>><title>]":
  m  an incoming message delivered by the feeder into <title>
  s  a text that a sending thread sends to <title>
  r  a listener's reply to the incoming message m<n>, into <title>
  w  the watcher's reply to a batch whose first message is m<n>, into <title>

Bookkeeping (every figure counts from the start of the run; the final figures are taken after
the senders, the replacements, the spells, the hand-offs and the feeder have stopped and the
deliveries have settled):
  - sends true / false / raised: the return of each send_message (and, apart, of each reply);
  - in a wrong chat: own texts that reached a chat (the stand-in's record of what each chat
    received, chat.sent()) whose tag names another chat, or a text holding more than one tag;
    also any tag typed into the foreign editor;
  - true but absent: a send or reply that returned True whose text is not among what its chat
    received (judged once the text is 10 s old);
  - sent twice: a text that its chat received more than once;
  - each incoming message has its id; a delivery is a callback that got it (a single listener's,
    the watcher's, or the batch queue drained: "single#k", "watcher#k", "batch#k", k the number of
    the delivering thread in the run); per id, the deliveries across every listener, the batch and
    the watcher are counted:
      duplicated: delivered more than once (for the chats of the first three lines above);
      lost: never delivered, counting only messages that arrived outside every fault spell and in
        a chat that was listened at that moment (a live listener of the facade for it, or the
        watcher running and the chat without a pop-out of its own open, a watcher's visit aside);
        while the run goes on, a message counts as lost once it is 30 s old;
      heard under another chat: delivered with another chat's title;
  - repeats (the repeated text and the pictures, which carry no tag): per chat, how many arrived
    and how many were delivered, by whoever reads the chat; r.lost counts the ones missing, r.dup
    the ones delivered over the count, strictly (none excused by a spell);
  - the one rule, for the hand-off chats (and, in the summary, for every chat): whoever reads a
    chat (the watcher, a single listener, the batch; across restarts of the watcher, the listeners
    and the watcher after them going on from the memory it leaves), each incoming message is
    delivered exactly once: h.lost counts every message never delivered, excused only
    when it arrived during a fault spell (none with --no-spells), judged at the end and, while the
    run goes on, once it is 30 s old (a message delivered late, after a hand-back, is not lost);
    h.dup counts those delivered more than once, h.own the own texts delivered back in them. Each
    message keeps the reader the run saw at its arrival ("single", "batch", "watcher", "open": a
    pop-out with no live listener, "batch-unstarted"; "*": a hand-off of the chat under way), listed
    with each lost or duplicated one and the chat's hand-offs around it;
  - the watched chats (WATCHED, whose reader changes only between two watchers), by the same rule:
    delivered / arrived, lost (and how many of those in a spell), delivered twice, in the summary;
  - at the end, every message lost or delivered twice by the one rule, in any chat, is listed in
    full (the lists above show their first twelve): its chat, its tag, its arrival in run time, its
    reader then, each delivery (who, under which chat, when), and what happened to the chat from
    AROUND[0] s before to AROUND[1] s after (hand-offs, recalls, closes, listeners between two
    watchers, the watcher's restarts, the library's "place not found" lines for it); then each of
    those lines of the library (the watcher's "会话 … 上次读到的位置" and "看不出上次读到哪里" lines, by
    which the badge decided, a listener's start over) with the chat's events in the 120 s before;
  - pops: the pop-outs open with no live listener (single or batch), seen at three looks 1.5 s
    apart (a watcher's visit keeps one open for a moment); at the end, once the watcher has
    stopped, with the chat's last hand-off (a pop-out left by stop_listen may stay open);  - own back: a delivered text that carries an s, r or w tag (the library's own texts coming back
    as incoming messages), counted apart from the incoming ones (own: in the chats other than the
    hand-off ones); a delivery without a tag (or with several) is listed apart as untagged;
  - listeners alive: the facade's single listeners whose thread runs, out of the five; ended: the
    listener threads seen ended (each once), with the uncaught exceptions of any thread;
  - RSS: the process's resident memory (VmRSS), with the stand-in's count of element nodes in
    memory, the number of objects the Python collector tracks (the run's own bookkeeping among
    them) and the sizes of the library's caches keyed by window (message lists, input boxes,
    pop-outs by title). The stand-in's logs are rings of about --journal records each (2000 here,
    against the knob's 20000, so that they are full within the first minutes), and each chat keeps
    its latest KEEP_ITEMS items: the RSS rises until both are reached, and is flat after that
    unless something grows. The summary gives the RSS at the start, at each third of the run and
    at its end (before the stop), its growth in each third (its anonymous part, and the pages of
    mapped files: the libraries' code as more of it runs) and that of what may make it up: what
    the C allocator has handed out (live: the C++ side, the stand-in's included, and Python's
    larger objects), what it holds from the system (live, and freed but kept, over its arenas),
    and the run's own bookkeeping (which grows with every message); at each mark, Python's
    allocated blocks, the objects, the stand-in's nodes and its records of the texts the chats
    received (chat.sent(), which grow with the run too), the caches and the threads; and the
    Python object types whose count grew most in the last third; --trace-memory
    traces Python's allocations (tracemalloc, FRAMES frames each; RSS includes its own cost) and
    lists those that grew most in the last third; --trim-at-marks gives each mark's memory back
    to the system (malloc_trim) right after reading it and adds the RSS after it, whose growth
    leaves out what the allocator's arenas keep of freed memory.
The columns: sends, replies and watcher (its replies) true/false/raised; wrong, absent, twice;
msgs (incoming so far, every chat), lost, dup, under (heard under another chat), own (own back);
h.msgs, h.lost, h.dup, h.own (the hand-off chats); r.msgs, r.lost, r.dup (the repeats); pops; alive, end (listener threads ended and
uncaught exceptions); spells run; RSS MB, nodes, py objs; caches (message lists / input boxes /
pop-outs by title). The log lines of the library at WARNING and above (--log-level) go to a file
named at the start, with the run's own lines for every chat: each arrival (with its reader),
delivery, send, reply, recall, hand-off and close, stamped with its start and end in the run; every
line of the file begins with its time in the run (s), as the summary gives times, and the summary
is written at its end too.
"""

import argparse
import collections
import ctypes
import gc
import logging
import os
import random
import re
import sys
import tempfile
import threading
import time
import tracemalloc
import traceback
import weakref

from pellix import _sim as sim
from pellix import wechat
from pellix.infra.uia import convo_seek, inbox_watch

LISTENED = ("Kai", "Lena", "Dev", "Mia", "Noor")
WATCHED = ("Zoe", "Yan", "Dev Ops")
SEND_TARGETS = ("Ann", "Bo", "Zoe", "Dev Ops")
MEMBERS = ("Sam", "Eve")
KEEP_ITEMS = 60             # items a chat keeps, the oldest going first
ABSENT_AFTER = 10.0         # a sent text is looked for once it is this old
LOST_AFTER = 30.0           # an undelivered message counts as lost (while running) once this old
SETTLE_SEC = 40.0           # at the end: the longest wait for the deliveries to settle
QUIET_SEC = 6.0             # ... once nothing has been delivered for this long
REPLACE_EVERY = (4.0, 10.0)
SEND_PAUSE = (0.1, 0.6)
SPELL_GAP = (8.0, 20.0)
FIRST_SPELL_AT = 20.0
# hand-offs: chats whose reader changes during the run (see Run.handoff_step)
HANDOFF = ("Hana", "Ivo", "Jon", "Pia", "Rui", "Uma")
HANDOFF_SHARE = 0.5         # share of the incoming messages fed into them
HANDOFF_SEND_SHARE = 0.3    # share of the sends made into them
HANDOFF_EVERY = (2.0, 5.0)  # between two hand-offs
HANDOFF_FIRST_AT = 5.0
BATCH_EVERY = 25.0          # at least this long between two batch additions
BATCH_KEEP = 15.0           # a batch chat's pop-out is closed by the user no sooner than this
DRAIN_EVERY = 0.3           # the batch queue is drained this often
REPEAT_TEXT = "收到"         # what the repeated incoming messages say
PICTURE_TEXT = "图片"        # what a picture reads as
BURST_EVERY = (20.0, 40.0)  # between two bursts of pictures
BURST_SIZE = (4, 8)         # pictures in a burst
BURST_GAP = 0.08            # between two pictures of a burst
RESTART_GAP = (0.5, 2.0)    # how long the watcher stays stopped
BETWEEN_SHARE = 0.5         # share of the watcher's stops in which a listener reads a watched chat
BETWEEN_READ = (2.0, 6.0)   # how long that listener reads before it ends
BETWEEN_CLOSE = (3.0, 8.0)  # after the watcher started again: the user closes a pop-out stop_listen left
RECALL_EVERY = (20.0, 60.0)  # between two recalls of a peer's message
READ_RECALL_SHARE = 0.5     # share of the recalls that take a message a reader has delivered
READ_RECALL_LAST = 3        # ... one of the last this many delivered in its chat
AROUND = (60.0, 10.0)       # a fault is listed with its chat's events this long before and after it

soak_log = logging.getLogger("soak")   # the run's own hand-offs, in the log file beside the library's

TAG = re.compile(r"\[([msrw])(\d+)>([^\]]*)\]")


def tag(kind, n, title):
    return "[%s%d>%s]" % (kind, n, title)


# ---------------------------------------------------------------------------- fault spells
class Knobs:
    """A spell that sets client knobs and puts their values back at its end."""

    def __init__(self, **values):
        self.values = values

    def available(self):
        names = dir(sim.knobs)
        return all(k in names for k in self.values)

    def begin(self, run):
        old = {k: getattr(sim.knobs, k) for k in self.values}
        for k, v in self.values.items():
            setattr(sim.knobs, k, v)
        return lambda: [setattr(sim.knobs, k, v) for k, v in old.items()]


class Failing:
    """A spell in which a platform operation fails: every `every`-th call (1: each one)."""

    def __init__(self, op, every=1, error="platform"):
        self.op, self.every, self.error = op, every, error

    def available(self):
        return True

    def begin(self, run):
        if self.every == 1:
            f = sim.fault(self.op, times=None, error=self.error)
        else:
            calls = iter(range(1 << 62))
            f = sim.fault(self.op, times=None, error=self.error, when=lambda args: next(calls) % self.every == 0)
        return f.clear


class Script:
    """A spell made by the user's actions: begin(run) does them and gives back what ends it."""

    def __init__(self, begin, needs=None):
        self._begin, self._needs = begin, needs

    def available(self):
        return self._needs is None or self._needs()

    def begin(self, run):
        return self._begin(run)


def close_a_listened_popout(run):
    """The user closes the pop-out of a listened chat, once its messages have been read: the
    feeder leaves the chat alone until then. Its listener ends; the watcher takes the chat over
    (it has no pop-out now) until a replacing thread adds its listener again."""
    title = run.rng.choice(LISTENED)
    run.quiet.add(title)
    try:
        run.wait_read(title, 5.0)
        start = run.now()
        ok = sim.close_popout(title)
        run.event(title, start, "the user closes its pop-out (a spell) -> %r" % ok)
    finally:
        run.quiet.discard(title)
    return None


def to_the_tray_and_back(run):
    sim.client.hide_main()
    return sim.client.show_main


def another_program_in_front(run):
    sim.foreign.activate()
    return None


def main_window_left_inactive(run):
    """Another program comes to the front; the library's next step that brings the client's main
    window forward again leaves it drawn but deaf to the mouse (needs_wake, set only until then):
    it stays so after the spell until one of the library's clicks wakes it."""
    sim.foreign.activate()
    sim.knobs.needs_wake = True
    try:
        end = time.monotonic() + 10.0
        while time.monotonic() < end and not run.stop.is_set():
            main = sim.main()
            if main is not None and sim.foreground() == main:
                break
            time.sleep(0.02)
    finally:
        sim.knobs.needs_wake = False
    return None


#  name                                  seconds  how
SPELLS = [
    ("listing children fails",            3.0, Failing("children")),
    ("a name read fails now and then",    4.0, Failing("name", every=9, error="gone")),
    ("a pop-out closed by the user",      1.0, Script(close_a_listened_popout)),
    ("the input box refuses input",       3.0, Knobs(refuse_input="chat_input")),
    ("Enter leaves the box's content",    3.0, Knobs(keep_text_enters="all")),
    ("the search box collapsed",          3.0, Knobs(search_collapsed=True)),
    ("the search box collapses in a send", 3.0, Knobs(collapse_after=0.12)),
    ("a pop-out refused",                 3.0, Knobs(popout_refuse=True)),
    ("a pop-out slow to open",            3.0, Knobs(popout_delay=0.3)),
    ("the main window to the tray",       1.5, Script(to_the_tray_and_back, needs=lambda: hasattr(sim.client, "show_main"))),
    ("another program in front",          1.0, Script(another_program_in_front)),
    ("the main window left inactive",     1.0, Script(main_window_left_inactive,
                                                      needs=lambda: hasattr(sim.knobs, "needs_wake"))),
]


# ---------------------------------------------------------------------------- the run
def rss_kb(field="VmRSS"):
    """The process's resident memory (kB): all of it, or one part (RssAnon: its own memory,
    RssFile: pages of the files it maps, its libraries' code among them)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def malloc_in_use_kb():
    """What the C allocator has handed out and not had back (the C++ side, and Python's larger
    objects): -1 where glibc does not say."""
    try:
        f = ctypes.CDLL("libc.so.6").mallinfo2
    except (OSError, AttributeError):
        return -1
    f.restype = _MallInfo2
    info = f()
    return (info.uordblks + info.hblkhd) // 1024


def malloc_arenas():
    """(arenas, MB the C allocator holds from the system) by glibc's malloc_info; (-1, -1) where
    it does not say."""
    try:
        libc = ctypes.CDLL("libc.so.6")
        libc.fopen.restype = ctypes.c_void_p
        libc.malloc_info.argtypes = libc.fclose.argtypes = None
        with tempfile.NamedTemporaryFile("r", suffix=".xml") as f:
            fp = libc.fopen(f.name.encode(), b"w")
            if not fp:
                return -1, -1
            libc.malloc_info(0, ctypes.c_void_p(fp))
            libc.fclose(ctypes.c_void_p(fp))
            xml = f.read()
    except (OSError, AttributeError):
        return -1, -1
    heaps = len(re.findall(r'<heap nr="', xml))
    tail = xml[xml.rfind("</heap>"):]
    current = re.search(r'<system type="current" size="(\d+)"', tail)
    return heaps, (int(current.group(1)) / 2 ** 20 if current else -1)


def threads_now():
    try:
        return len(os.listdir("/proc/self/task"))
    except OSError:
        return -1


def malloc_trim():
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:
        pass


class NotFoundLines(logging.Handler):
    """Notes the library's lines that say a reader did not find its place in a chat (the watcher's
    read by the badge, a listener starting over in a window), with the chat and the run time."""

    SAYS = ("上次读到的位置", "看不出上次读到哪里", "找不到上次处理到的消息", "找不到交接时最后读到的消息")
    TITLES = (re.compile(r"\[newmessage\] 会话 '(.*?)' "), re.compile(r"^\[(.*?)\]"))   # the watcher's line, a listener's

    def __init__(self, run):
        super().__init__(logging.WARNING)
        self.run = run

    def emit(self, record):
        line = record.getMessage()
        if self.run.t0 is None or not any(s in line for s in self.SAYS):
            return
        title = next((m.group(1) for m in (t.search(line) for t in self.TITLES) if m), "?")
        with self.run.lock:
            self.run.not_found.append((self.run.now(), record.threadName, title))


class Counter3:
    """True / False / raised."""

    def __init__(self):
        self.c = collections.Counter()

    def add(self, result):
        self.c["T" if result is True else "R" if isinstance(result, BaseException) else "F"] += 1
        return isinstance(result, BaseException)

    def __str__(self):
        return "%d/%d/%d" % (self.c["T"], self.c["F"], self.c["R"])


class Run:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.lock = threading.Lock()
        self.stop = threading.Event()        # senders, replacements, spells, feeder, hand-offs
        self.stop_drain = threading.Event()  # the batch queue's drain, which runs through the settling
        self.t0 = None
        self.quiet = set()                   # chats the feeder leaves alone for now
        self.spells = []                     # (name, start, end or None)
        self.spell_on = None
        self.n = 0                           # tags handed out
        self.repeats = collections.defaultdict(lambda: [0, 0, 0])   # title -> [arrived, delivered, in a spell]
        self.restarts = 0
        self.between = collections.Counter()   # listeners reading a watched chat between two watchers
        self.recalled = {}                   # id -> when its message was recalled, before any reader delivered it
        self.recalled_read = {}              # id -> (when, its reader then) of a delivered message recalled
        self.events = collections.defaultdict(list)   # title -> [(start, end, what)]: recalls, closes, listeners between
        self.restart_log = []                # (stopped, started again) of the watcher, run time
        self.not_found = []                  # (time, thread, chat): the library's "place not found" lines
        self.thread_no = weakref.WeakKeyDictionary()   # thread -> its number in the run (deliveries say who)
        self.threads_seen = 0
        self.rss_at = []                     # the memory at the start, each third and the end (mark_rss)
        # Held while the watcher is stopped: no listener is added or replaced meanwhile.
        self.watching = threading.RLock()
        # incoming messages: id -> (title, arrival, in_spell, listened, reader)
        self.incoming = {}
        self.deliveries = collections.defaultdict(list)   # id -> [(by, title, time)]
        self.misheard = []
        self.own_back = []
        self.unparsed = []
        # own texts: tag text -> (kind, title, returned True, time)
        self.own = {}
        self.sends, self.replies, self.watcher_replies = Counter3(), Counter3(), Counter3()
        self.batch_replies = Counter3()
        self.ho = collections.Counter()      # hand-offs made, by kind
        self.ho_log = collections.defaultdict(list)   # title -> [(time, what)]
        self.ho_added = {}                   # title -> when its latest listener (single or batch) was added
        self.ho_closed = {}                  # title -> when the run last closed its pop-out as the user
        self.ho_unasked = []                 # (time, title, how): hand-off listeners that ended unasked
        self.ho_seen_ended = set()
        self.batch_last = -1e9
        self.ho_busy = set()                 # hand-off chats whose reader is being changed now
        self.ho_assigned = {}                # title -> the kind of listener last added for it
        self.open_at_end = []                # (title, reader) of pop-outs with no live listener, at the end
        self.late = []                       # counted lost, delivered after the final figures
        self.replaced = self.readded = self.add_failed = 0
        self.ended = []                      # (time, title, how)
        self.seen_ended = set()
        self.uncaught = []
        self.errors = []
        self.raised = []                     # (time, what, exception)

    # -------------------------------------------------------------- helpers
    def now(self):
        return time.monotonic() - self.t0

    def next_n(self):
        with self.lock:
            self.n += 1
            return self.n

    def in_spell(self):
        return self.spell_on is not None

    def listener(self, title):
        return self.w._single_listeners.get(title)

    def listened(self, title):
        """Who listens to the chat now: "listener", "watcher", or "" (nobody)."""
        lst = self.listener(title)
        if lst is not None and lst.is_alive():
            return "listener"
        watcher = self.w._newmsg_watcher
        running = watcher is not None and watcher._thread is not None and watcher._thread.is_alive()
        if running and (title in WATCHED or all(p.title != title for p in sim.popouts())):
            return "watcher"
        return ""

    def batch_listeners(self):
        """The batch manager's listeners by title ({} before the first add_listens)."""
        manager = self.w._multi_manager
        return {} if manager is None else dict(manager._listeners)

    def reader_of(self, title, popouts=None):
        """Who reads the chat now, as the run sees it: "single" or "batch" (a live listener of
        the facade), "batch-unstarted" (added to the batch, its listener never started, its
        pop-out open), "open" (its pop-out open, no live listener) or "watcher" (no pop-out)."""
        return self._reader_of(title, popouts) + ("*" if title in self.ho_busy else "")

    def _reader_of(self, title, popouts):
        lst = self.listener(title)
        if lst is not None and lst.is_alive():
            return "single"
        batch = self.batch_listeners().get(title)
        if batch is not None and batch.is_alive():
            return "batch"
        if popouts is None:
            popouts = [p.title for p in sim.popouts()]
        if title not in popouts:
            return "watcher"
        unstarted = batch is not None and batch.ident is None and self.ho_assigned.get(title) == "batch"
        return "batch-unstarted" if unstarted else "open"

    def unheld_popouts(self, looks=3, gap=1.5):
        """The open pop-outs whose chat has no live listener, at each of `looks` looks `gap` s
        apart (a watcher's visit keeps a pop-out open for a moment): [(title, reader)]."""
        seen = None
        for i in range(looks):
            if i:
                time.sleep(gap)
            titles = [p.title for p in sim.popouts()]
            now = {t: r for t in titles for r in [self._reader_of(t, titles)] if r not in ("single", "batch")}
            seen = now if seen is None else {t: r for t, r in now.items() if t in seen}
        return sorted(seen.items())

    def ho_event(self, title, start, what):
        """A hand-off of `title` begun at `start` (run time) has just ended."""
        end = self.now()
        with self.lock:
            self.ho_log[title].append((start, end, what))
        soak_log.info("%7.1f-%.1fs %s: %s", start, end, title, what)

    def trace(self, title, start, what):
        """A line of the log for a chat (`start`: when what has just ended began)."""
        end = self.now()
        soak_log.info("%7.1f-%.1fs %s: %s", end if start is None else start, end, title, what)

    def event(self, title, start, what):
        """Something the run did to `title` (a recall, a pop-out closed, a listener between two
        watchers), begun at `start`: in the log, and listed with a fault of the chat near it."""
        end = self.now()
        with self.lock:
            self.events[title].append((start, end, what))
        soak_log.info("%7.1f-%.1fs %s: %s", start, end, title, what)

    def who(self, by):
        """`by` with the number of the thread that delivers (a listener's, a watcher's)."""
        thread = threading.current_thread()
        with self.lock:
            k = self.thread_no.get(thread)
            if k is None:
                k = self.thread_no[thread] = self.threads_seen = self.threads_seen + 1
        return "%s#%d" % (by, k)

    def wait_read(self, title, timeout):
        """Waits until every message fed into `title` has been delivered."""
        def read():
            with self.lock:
                return all(self.deliveries.get(i) for i, m in self.incoming.items()
                           if m[0] == title and i not in self.recalled)
        end = time.monotonic() + timeout
        while time.monotonic() < end and not read():
            time.sleep(0.05)

    # -------------------------------------------------------------- deliveries
    def delivered(self, by, title, text):
        t = self.now()
        by = self.who(by)
        tags = TAG.findall(text or "")
        self.trace(title, None, "%s delivers %r" % (by, text))
        with self.lock:
            if text in (REPEAT_TEXT, PICTURE_TEXT):
                self.repeats[title][1] += 1
                return None
            if len(tags) != 1:
                self.unparsed.append((t, by, title, text))
                return None
            kind, n, target = tags[0]
            if kind != "m":
                self.own_back.append((t, by, title, text))
                return None
            n = int(n)
            self.deliveries[n].append((by, title, t))
            if target != title:
                self.misheard.append((t, by, title, text))
            return n

    def on_listened(self, title, msg, reply):
        n = self.delivered("single", title, msg.text)
        if n is None:
            return
        text = tag("r", self.next_n(), title) + " re m%d" % n
        start = self.now()
        try:
            ok = reply(text)
        except Exception as e:
            ok = e
        self.trace(title, start, "listener's reply %s -> %r" % (text, ok))
        with self.lock:
            if self.replies.add(ok):
                self.raised.append((self.now(), "replies %s" % title, repr(ok)))
            self.own[text] = ("r", title, ok is True, self.now())

    def on_watched(self, chat, msgs):
        ids = [self.delivered("watcher", chat.title, m.text) for m in msgs]
        ids = [i for i in ids if i is not None]
        if not ids:
            return
        text = tag("w", self.next_n(), chat.title) + " re m%d" % ids[0]
        start = self.now()
        try:
            ok = chat.reply_text(text)
        except Exception as e:
            ok = e
        self.trace(chat.title, start, "watcher's reply %s -> %r" % (text, ok))
        with self.lock:
            if self.watcher_replies.add(ok):
                self.raised.append((self.now(), "watcher_replies %s" % chat.title, repr(ok)))
            self.own[text] = ("w", chat.title, ok is True, self.now())

    def drain_batch(self):
        """The batch manager has no callback (the facade's add_listens takes none): its queue is
        drained here, and each chat's drained messages are answered once through its handle."""
        try:
            queued = self.w.get_listen_messages()
        except Exception as e:
            with self.lock:
                self.raised.append((self.now(), "get_listen_messages", repr(e)))
            return
        for handle, msgs in queued.items():
            title = handle.title
            ids = [self.delivered("batch", title, m.text) for m in msgs]
            ids = [i for i in ids if i is not None]
            if not ids:
                continue
            text = tag("r", self.next_n(), title) + " re m%d" % ids[0]
            start = self.now()
            try:
                ok = handle.reply_text(text)
            except Exception as e:
                ok = e
            self.trace(title, start, "batch reply %s -> %r" % (text, ok))
            with self.lock:
                if self.batch_replies.add(ok):
                    self.raised.append((self.now(), "batch replies %s" % title, repr(ok)))
                self.own[text] = ("r", title, ok is True, self.now())

    # -------------------------------------------------------------- threads
    def sender(self):
        while not self.stop.is_set():
            if self.args.handoffs and self.rng.random() < HANDOFF_SEND_SHARE:
                target = self.rng.choice(HANDOFF)
            else:
                target = self.rng.choice(SEND_TARGETS)
            text = tag("s", self.next_n(), target) + " hello"
            start = self.now()
            try:
                ok = self.w.send_message(target, text)
            except Exception as e:
                ok = e
            self.trace(target, start, "send_message %s -> %r" % (text, ok))
            with self.lock:
                if self.sends.add(ok):
                    self.raised.append((self.now(), "sends %s" % target, repr(ok)))
                self.own[text] = ("s", target, ok is True, self.now())
            self.stop.wait(self.rng.uniform(*SEND_PAUSE))

    def replacer(self):
        while not self.stop.wait(self.rng.uniform(*REPLACE_EVERY)):
            dead = [t for t in LISTENED if not (self.listener(t) and self.listener(t).is_alive())]
            title = self.rng.choice(dead or LISTENED)
            try:
                with self.watching:
                    ok = self.w.add_listen_chat(title, self.on_listened)
            except Exception as e:
                ok = e
            with self.lock:
                if ok is not True:
                    self.add_failed += 1
                elif dead:
                    self.readded += 1
                else:
                    self.replaced += 1

    def feeder(self):
        chats = LISTENED + WATCHED
        gap = 1.0 / self.args.rate
        next_trim = time.monotonic() + 10
        while not self.stop.wait(self.rng.expovariate(1.0 / gap)):
            if self.args.handoffs and self.rng.random() < HANDOFF_SHARE:
                title = self.rng.choice(HANDOFF)
            else:
                title = self.rng.choice(chats)
            if title in self.quiet:
                continue
            if self.rng.random() < self.args.repeats:
                self.repeat(title, lambda: self.chats[title].deliver_text(self.rng.choice(MEMBERS), REPEAT_TEXT))
                continue
            n = self.next_n()
            listened = self.listened(title)
            reader = self.reader_of(title)
            with self.lock:
                self.incoming[n] = (title, self.now(), self.in_spell(), listened, reader)
            self.chats[title].deliver_text(self.rng.choice(MEMBERS), tag("m", n, title) + " news")
            self.trace(title, None, "m%d arrives (%s)" % (n, reader))
            if time.monotonic() >= next_trim:
                next_trim = time.monotonic() + 10
                for c in self.chats.values():
                    items = c.items()
                    for old in items[:max(0, len(items) - KEEP_ITEMS)]:
                        old.vanish()

    def repeat(self, title, deliver):
        """An incoming message that says what others say, counted for its chat."""
        with self.lock:
            counts = self.repeats[title]
            counts[0] += 1
            counts[2] += self.in_spell()
        deliver()
        self.trace(title, None, "a repeat arrives (%s)" % self.reader_of(title))

    def burster(self):
        """Now and then a burst of pictures into one chat."""
        chats = LISTENED + WATCHED + (HANDOFF if self.args.handoffs else ())
        while not self.stop.wait(self.rng.uniform(*BURST_EVERY)):
            title = self.rng.choice(chats)
            if title in self.quiet:
                continue
            for _ in range(self.rng.randint(*BURST_SIZE)):
                self.repeat(title, lambda: self.chats[title].deliver_image(self.rng.choice(MEMBERS)))
                if self.stop.wait(BURST_GAP):
                    return

    def restarter(self):
        """Stops the watcher now and then and starts it again: it goes on from what it read, and
        from what a listener read meanwhile."""
        every = self.args.restart_every
        while not self.stop.wait(self.rng.uniform(0.75 * every, 1.25 * every)):
            left_open = None
            with self.watching:
                self.w.stop_new_message_listen()
                stopped = self.now()
                soak_log.info("%7.1fs the watcher stopped", stopped)
                self.stop.wait(self.rng.uniform(*RESTART_GAP))
                if self.rng.random() < BETWEEN_SHARE:
                    left_open = self.listen_between()
                try:
                    ok = self.w.get_new_message(self.on_watched, interval_sec=1.0)
                except Exception as e:
                    ok = e
                soak_log.info("%7.1fs the watcher started again: %r", self.now(), ok)
                with self.lock:
                    self.restarts += 1
                    self.restart_log.append((stopped, self.now()))
                    if ok is not True:
                        self.raised.append((self.now(), "get_new_message", repr(ok)))
            if left_open is not None and not self.stop.wait(self.rng.uniform(*BETWEEN_CLOSE)):
                start = self.now()
                ok = sim.close_popout(left_open)   # nobody else listens to a watched chat
                self.event(left_open, start, "the user closes the pop-out stop_listen left -> %r" % ok)

    def listen_between(self):
        """While no watcher runs: a listener reads a watched chat for a while and ends, stopped
        (its pop-out stays open: the chat's title is returned) or by the user closing its pop-out."""
        title = self.rng.choice(WATCHED)
        start = self.now()
        try:
            ok = self.w.add_listen_chat(title, self.on_listened)
        except Exception as e:
            ok = e
        self.event(title, start, "between two watchers: add_listen_chat -> %r" % ok)
        if ok is not True:
            self.between["add_listen_chat not true"] += 1
            return None
        listener = self.listener(title)
        self.stop.wait(self.rng.uniform(*BETWEEN_READ))
        how = self.rng.choice(("stop_listen", "closed"))
        start = self.now()
        if how == "stop_listen":
            self.w.stop_listen(title)
        else:
            sim.close_popout(title)
        end = time.monotonic() + 10.0
        while listener is not None and listener.is_alive() and time.monotonic() < end:
            time.sleep(0.05)
        self.between[how] += 1
        self.event(title, start, "between two watchers: its listener ended (%s)" % how)
        return title if how == "stop_listen" else None

    def recaller(self):
        """Now and then a peer recalls a message of its: in READ_RECALL_SHARE of the turns one a
        reader has delivered already (recall_a_read_message), else a new one (the newest tagged one
        that nobody has delivered yet, as soon as there is one). The client shows its recall line
        where the message stood and goes on counting it in the chat's badge."""
        while not self.stop.wait(self.rng.uniform(*RECALL_EVERY)):
            if self.rng.random() < READ_RECALL_SHARE and self.recall_a_read_message():
                continue
            while not self.stop.is_set() and not self.recall_a_new_message():
                self.stop.wait(0.05)

    def recall_a_read_message(self):
        """A peer recalls one of the last READ_RECALL_LAST messages a reader has delivered in a chat
        (an item of that reader's place), the chat taken from the listened, the watched and the
        hand-off ones in turn; False when no chat has one. It stays delivered."""
        kinds = [LISTENED, WATCHED] + ([HANDOFF] if self.args.handoffs else [])
        turn = len(self.recalled_read)
        for kind in kinds[turn % len(kinds):] + kinds[:turn % len(kinds)]:
            for title in self.rng.sample(kind, len(kind)):
                if title in self.quiet:
                    continue
                read = []
                for item in reversed(self.chats[title].items()):
                    tags = TAG.findall(item.name) if item.kind == "text" and not item.own else []
                    if len(tags) != 1 or tags[0][0] != "m":
                        continue
                    n = int(tags[0][1])
                    with self.lock:
                        if self.deliveries.get(n):
                            read.append((n, item))
                    if len(read) == READ_RECALL_LAST:
                        break
                if not read:
                    continue
                n, item = self.rng.choice(read)
                reader = self.reader_of(title)
                with self.lock:
                    self.recalled_read[n] = (self.now(), reader)
                    by = self.deliveries[n][0][0]
                start = self.now()
                item.recall()
                self.event(title, start, "m%d recalled, delivered by %s, one of its last %d delivered (%s reads it)" % (
                    n, by, len(read), reader))
                return True
        return False

    def recall_a_new_message(self):
        with self.lock:
            new = [(n, m[0]) for n, m in self.incoming.items() if not self.deliveries.get(n) and n not in self.recalled]
        for n, title in sorted(new, reverse=True):
            for item in reversed(self.chats[title].items()[-3:]):
                if item.kind == "text" and not item.own and tag("m", n, title) in item.name:
                    with self.lock:
                        if self.deliveries.get(n):
                            return False   # delivered meanwhile
                        self.recalled[n] = self.now()
                    start = self.now()
                    item.recall()
                    self.event(title, start, "m%d recalled, not delivered yet (%s reads it)" % (n, self.reader_of(title)))
                    return True
        return False

    def usable_spells(self):
        """The spells of this run: those the stand-in has, without those --without leaves out."""
        return [s for s in SPELLS if s[2].available() and not any(w in s[0] for w in self.args.without)]

    def spells_thread(self):
        usable = self.usable_spells()
        if self.stop.wait(FIRST_SPELL_AT):
            return
        while True:
            name, seconds, how = self.rng.choice(usable)
            start = self.now()
            self.spell_on = name
            try:
                undo = how.begin(self)
            except Exception as e:
                undo = None
                self.errors.append((start, "spell %s: %r" % (name, e)))
            self.stop.wait(seconds)
            if undo:
                try:
                    undo()
                except Exception as e:
                    self.errors.append((self.now(), "spell %s end: %r" % (name, e)))
            self.spell_on = None
            with self.lock:
                self.spells.append((name, start, self.now()))
            if self.stop.wait(self.rng.uniform(*SPELL_GAP)):
                return

    def handoffs(self):
        if self.stop.wait(HANDOFF_FIRST_AT):
            return
        while True:
            title = self.rng.choice(HANDOFF)
            try:
                with self.watching:
                    self.handoff_step(title)
            except Exception as e:
                self.errors.append((self.now(), "hand-off %s: %r" % (title, e)))
            if self.stop.wait(self.rng.uniform(*HANDOFF_EVERY)):
                return

    def handoff_step(self, title):
        """Changes the reader of `title`: a chat the watcher reads (or whose pop-out is open with
        no live listener) gets a single listener, or now and then joins a batch of one or two;
        a single listener is stopped (stop_listen(title): its pop-out stays open), replaced, or
        loses its window (the user closes it); a batch listener, which has no stop of its own,
        loses its window."""
        now = self.now()
        reader = self.reader_of(title)
        if reader == "single":
            action = self.rng.choice(("stop", "replace", "close"))
        elif reader == "batch":
            if now - self.ho_added.get(title, now) < BATCH_KEEP:
                return
            action = "close"
        elif reader == "batch-unstarted":
            action = "close"
        else:
            due = now - self.batch_last >= BATCH_EVERY and title not in self.batch_listeners()
            action = self.rng.choice(("single",) * 3 + (("close",) if reader == "open" else ()) + (("batch",) * 3 if due else ()))
        if action == "batch":
            self.batch_last = now
            held = self.batch_listeners()
            others = [t for t in HANDOFF if t != title and t not in held and self.reader_of(t) in ("watcher", "open")]
            titles = [title] + self.rng.sample(others, min(len(others), self.rng.choice((0, 1))))
            self.add_batch(titles)
            return
        self.ho_busy.add(title)
        try:
            if action == "close":
                with self.lock:
                    self.ho_closed[title] = now
                ok = sim.close_popout(title)
                self.ho["close " + reader] += 1
                self.ho_event(title, now, "the user closes its pop-out (%s) -> %r" % (reader, ok))
            elif action in ("single", "replace"):
                try:
                    ok = self.w.add_listen_chat(title, self.on_listened)
                except Exception as e:
                    ok = e
                if ok is True:
                    with self.lock:
                        self.ho_added[title] = now
                self.ho_assigned[title] = "single"
                self.ho["add_listen_chat " + reader] += 1
                if ok is not True:
                    self.ho["add_listen_chat not true"] += 1
                self.ho_event(title, now, "add_listen_chat (%s) -> %r" % (reader, ok))
            elif action == "stop":
                try:
                    self.w.stop_listen(title)
                    ok = None
                except Exception as e:
                    ok = e
                self.ho["stop_listen"] += 1
                self.ho_event(title, now, "stop_listen -> %r" % (ok,))
        finally:
            self.ho_busy.discard(title)

    def add_batch(self, titles):
        """add_listens(titles) and start_listen(). start_listen starts every listener of the
        facade that never ran and leaves an ended one ended; should it raise all the same, the
        batch manager's own start_all is tried. A chat whose listener did not start (its batch
        listener had ended before) keeps its pop-out, with no listener ("batch-unstarted"), until
        the user closes it."""
        now = self.now()
        readers = {t: self.reader_of(t) for t in titles}
        self.ho_busy.update(titles)
        notes = []
        try:
            try:
                self.w.add_listens(titles, need_nickname=False)
            except Exception as e:
                notes.append("add_listens raised %r" % e)
            try:
                self.w.start_listen()
            except Exception as e:
                notes.append("start_listen raised %r" % e)
                with self.lock:
                    self.raised.append((self.now(), "start_listen", repr(e)))
                manager = self.w._multi_manager
                if manager is not None:
                    try:
                        manager.start_all()
                    except Exception as e2:
                        notes.append("start_all raised %r" % e2)
        finally:
            self.ho_busy.difference_update(titles)
        held = self.batch_listeners()
        for t in titles:
            self.ho_assigned[t] = "batch"
            started = t in held and held[t].ident is not None
            self.ho["batch chats"] += 1
            if started:
                with self.lock:
                    self.ho_added[t] = now
            else:
                self.ho["batch not started"] += 1
            self.ho_event(t, now, "add_listens(%r) + start_listen (%s) -> %s%s" % (
                titles, readers[t], "started" if started else "NOT started", "; " + "; ".join(notes) if notes else ""))

    def drainer(self):
        while not self.stop_drain.wait(DRAIN_EVERY):
            self.drain_batch()

    def monitor(self):
        while not self.stop.wait(0.5):
            self.note_ended()

    def note_ended(self):
        for title, lst in self.w._single_listeners.items():
            if title in HANDOFF or title in WATCHED:
                continue   # their listeners end by the run's own hand
            if lst.ident is None or lst.is_alive() or id(lst) in self.seen_ended:
                continue
            if self.w._single_listeners.get(title) is not lst or lst._stop_evt.is_set():
                continue   # replaced meanwhile: asked to stop, not ended on its own
            self.seen_ended.add(id(lst))
            closes = [e for e in sim.events("popout_closed") if e.get("title") == title]
            open_now = any(p.title == title for p in sim.popouts())
            how = "pop-out %s" % ("open" if open_now else "closed")
            if closes:
                how += ", last closed by %s %.1f s before" % (closes[-1].get("cause"), sim.clock.now() - closes[-1]["time"])
            self.ended.append((self.now(), title, how))
        if self.args.handoffs:
            self.note_handoff_ended()

    def note_handoff_ended(self):
        """A hand-off chat's listener (single or batch) that ended though the run neither stopped
        nor replaced it nor closed its pop-out since it was added."""
        listeners = [(t, "single", l) for t, l in self.w._single_listeners.items() if t in HANDOFF]
        listeners += [(t, "batch", l) for t, l in self.batch_listeners().items() if t in HANDOFF]
        for title, kind, lst in listeners:
            if lst.ident is None or lst.is_alive() or id(lst) in self.ho_seen_ended:
                continue
            self.ho_seen_ended.add(id(lst))
            if lst._stop_evt.is_set():
                continue
            with self.lock:
                if self.ho_closed.get(title, -1) >= self.ho_added.get(title, 0):
                    continue
                self.ho_unasked.append((self.now(), title, kind))
            self.ho_event(title, self.now(), "its %s listener ended unasked" % kind)

    # -------------------------------------------------------------- figures
    def received(self):
        """Own texts each chat received: {title: Counter(text)}, and wrongly placed texts."""
        got, wrong = {}, []
        for title, chat in self.chats.items():
            texts = collections.Counter(s["text"] for s in chat.sent() if s["kind"] == "text")
            got[title] = texts
            for text, k in texts.items():
                tags = TAG.findall(text)
                if len(tags) != 1 or tags[0][2] != title:
                    wrong.extend([(title, text)] * k)
        typed = sim.keys(sim.foreign.window)
        wrong.extend(("foreign editor", m.group(0)) for m in TAG.finditer(typed))
        return got, wrong

    def figures(self, final=False):
        now = self.now()
        got, wrong = self.received()
        with self.lock:
            own = dict(self.own)
            incoming = dict(self.incoming)
            deliveries = {k: list(v) for k, v in self.deliveries.items()}
        absent = [(t, text) for text, (k, title, ok, t) in own.items()
                  if ok and (final or now - t >= ABSENT_AFTER) and got.get(title, {}).get(text, 0) == 0]
        twice = [(title, text, k) for title, texts in got.items() for text, k in texts.items() if k > 1]
        # lost and dups: the scenario's own chats, a loss counted only where the chat was listened;
        # strict: every chat by the one rule (whoever reads a chat, across restarts of the watcher,
        # each message is delivered once), a loss excused only by a fault spell at its arrival
        lost, dups, strict = [], [], []
        with self.lock:
            recalled = dict(self.recalled)
        unread_recalls = {n for n in recalled if not deliveries.get(n)}   # neither arrived nor lost
        for n, (title, t, spell, listened, reader) in incoming.items():
            d = deliveries.get(n, [])
            if n in unread_recalls:
                continue
            old = final or now - t >= LOST_AFTER
            if not d and not spell and old:
                strict.append((n, title, t))
            if title in HANDOFF:
                continue
            if len(d) > 1:
                dups.append((n, title, t, d))
            if not d and not spell and listened and old:
                lost.append((n, title, t))
        with self.lock:
            h_own = [x for x in self.own_back if x[2] in HANDOFF]
            repeats = {t: list(c) for t, c in self.repeats.items()}
        alive = sum(1 for t in LISTENED if self.listener(t) is not None and self.listener(t).is_alive())
        watched = [n for n, m in incoming.items() if m[0] in WATCHED and n not in unread_recalls]
        return dict(wrong=wrong, absent=absent, twice=twice, lost=lost, dups=dups, alive=alive,
                    w_incoming=len(watched), w_delivered=sum(1 for n in watched if deliveries.get(n)),
                    w_lost=[x for x in strict if x[1] in WATCHED],
                    w_lost_in_spells=sum(1 for n in watched if not deliveries.get(n) and incoming[n][2]),
                    w_dups=[(n, incoming[n][0], incoming[n][1], deliveries[n]) for n in watched
                            if len(deliveries.get(n, [])) > 1],
                    recalled=len(recalled), recalled_unread=len(unread_recalls),
                    incoming=len(incoming), delivered=sum(1 for d in deliveries.values() if d),
                    strict=strict, all_dups=[(n, incoming[n][0], incoming[n][1], d)
                                             for n, d in deliveries.items() if len(d) > 1 and n in incoming],
                    h_incoming=sum(1 for m in incoming.values() if m[0] in HANDOFF),
                    h_lost=[x for x in strict if x[1] in HANDOFF],
                    h_dups=[(n, incoming[n][0], incoming[n][1], d) for n, d in deliveries.items()
                            if len(d) > 1 and n in incoming and incoming[n][0] in HANDOFF],
                    h_own=h_own,
                    r_incoming=sum(c[0] for c in repeats.values()),
                    r_lost=sum(max(0, c[0] - c[1]) for c in repeats.values()),
                    r_dup=sum(max(0, c[1] - c[0]) for c in repeats.values()),
                    r_spelled=sum(c[2] for c in repeats.values()),
                    r_by_chat={t: c for t, c in repeats.items() if c[0] != c[1]})

    def caches(self):
        try:
            child = len(self.w._driver._child_window_cache)
        except Exception:
            child = -1
        return len(convo_seek._timeline_cache), len(inbox_watch._EDIT_CACHE), child

    HEADER = ("%4s %13s %13s %9s %6s %6s %6s %6s %6s %5s %5s %5s %6s %6s %5s %5s %6s %6s %5s %4s %5s %4s %6s %7s %8s %7s %11s" % (
        "min", "sends T/F/R", "replies T/F/R", "watcher", "wrong", "absent", "twice", "msgs", "lost",
        "dup", "under", "own", "h.msgs", "h.lost", "h.dup", "h.own", "r.msgs", "r.lost", "r.dup", "pops", "alive",
        "end", "spells", "RSS MB", "nodes", "py objs", "caches"))

    def line(self, label, final=False):
        f = self.figures(final)
        self.note_ended()
        census = sim.live_objects()
        with self.lock:
            spells = len(self.spells)
            misheard, own_back = len(self.misheard), len(self.own_back)
            replies = "%s" % self.replies
            watcher = "%s" % self.watcher_replies
            sends = "%s" % self.sends
        f["unheld"] = self.unheld_popouts()
        soak_log.info("%7.1fs pop-outs with no live listener: %s", self.now(), f["unheld"])
        print("%4s %13s %13s %9s %6d %6d %6d %6d %6d %5d %5d %5d %6d %6d %5d %5d %6d %6d %5d %4d %3d/%d %4d %6d %7.1f %8d %7d %11s" % (
            label, sends, replies, watcher, len(f["wrong"]), len(f["absent"]), len(f["twice"]), f["incoming"],
            len(f["lost"]), len(f["dups"]), misheard, own_back - len(f["h_own"]), f["h_incoming"],
            len(f["h_lost"]), len(f["h_dups"]), len(f["h_own"]), f["r_incoming"], f["r_lost"], f["r_dup"],
            len(f["unheld"]), f["alive"], len(LISTENED),
            len(self.ended) + len(self.uncaught), spells, rss_kb() / 1024, census["nodes"],
            len(gc.get_objects()), "%d/%d/%d" % self.caches()), flush=True)
        return f

    # -------------------------------------------------------------- the whole run
    def main(self):
        args = self.args
        if args.trace_memory:
            tracemalloc.start(args.trace_memory)
        log = tempfile.NamedTemporaryFile("w", prefix="pellix-soak-", suffix=".log", delete=False)
        handler = logging.StreamHandler(log)
        handler.setFormatter(logging.Formatter("%(run)9.3f %(threadName)s %(name)s %(levelname)s %(message)s"))
        wall0 = time.time()

        def run_time(record):   # every line stamped with its time in the run, as the summary says it
            record.run = record.created - wall0 - (0.0 if self.t0 is None else self.t0 - mono0)
            return True
        mono0 = time.monotonic()
        handler.addFilter(run_time)
        level = getattr(logging, args.log_level.upper())
        handler.setLevel(level)
        pellix_log = logging.getLogger("pellix")
        pellix_log.addHandler(handler)
        pellix_log.addHandler(NotFoundLines(self))
        pellix_log.setLevel(level)
        pellix_log.propagate = False
        own_handler = logging.StreamHandler(log)
        own_handler.setFormatter(handler.formatter)
        own_handler.addFilter(run_time)
        soak_log.addHandler(own_handler)
        soak_log.setLevel(logging.INFO)
        soak_log.propagate = False

        def excepthook(a):
            self.uncaught.append((self.now(), a.thread.name if a.thread else "?", repr(a.exc_value)))
            log.write("uncaught in %s:\n%s" % (a.thread.name if a.thread else "?",
                                                  "".join(traceback.format_exception(a.exc_type, a.exc_value, a.exc_traceback))))
            log.flush()
        threading.excepthook = excepthook

        sim.reset(journal_size=args.journal)
        self.chats = {}
        handoff = HANDOFF if args.handoffs else ()
        for t in LISTENED + WATCHED + handoff:
            self.chats[t] = sim.add_chat(t, kind="group", members=MEMBERS)
            self.chats[t].deliver_text(MEMBERS[0], "before the run in %s" % t)
        for t in SEND_TARGETS:
            if t not in self.chats:
                self.chats[t] = sim.add_chat(t)
        for t in WATCHED + handoff:    # read by the user before the run
            sim.open_popout(t)
            sim.close_popout(t)
        for t in LISTENED:
            sim.open_popout(t)
        self.w = w = wechat.Wechat()
        assert w.is_logged_in()
        self.t0 = time.monotonic()
        for t in LISTENED:
            assert w.add_listen_chat(t, self.on_listened), t
        assert w.get_new_message(self.on_watched, interval_sec=1.0)

        usable = [s[0] for s in self.usable_spells()]
        missing = [s[0] for s in SPELLS if not s[2].available()]
        self.sends_from = time.monotonic()
        print("soak: %.0f min, seed %d, %.1f incoming messages/s (%.0f%% say %s, bursts of pictures), journal %d, "
              "hand-offs %s, the watcher restarted %s; log at %s" % (
                  args.minutes, args.seed, args.rate, 100 * args.repeats, REPEAT_TEXT, args.journal,
                  "on (%s)" % ", ".join(HANDOFF) if args.handoffs else "off",
                  "every %.0f s or so" % args.restart_every if args.restart_every > 0 else "never", log.name))
        print("spells: %s" % ("; ".join(usable) if args.spells else "off"))
        if missing and args.spells:
            print("not in this stand-in (left out): %s" % "; ".join(missing))
        print(self.HEADER, flush=True)
        self.mark_rss("start")

        threads = [threading.Thread(target=f, name=n, daemon=True) for f, n in (
            (self.sender, "soak-send-1"), (self.sender, "soak-send-2"),
            (self.replacer, "soak-replace-1"), (self.replacer, "soak-replace-2"),
            (self.feeder, "soak-feed"), (self.burster, "soak-bursts"), (self.monitor, "soak-monitor"),
            (self.recaller, "soak-recalls"))]
        if args.restart_every > 0:
            threads.append(threading.Thread(target=self.restarter, name="soak-restart", daemon=True))
        if args.spells:
            threads.append(threading.Thread(target=self.spells_thread, name="soak-spells", daemon=True))
        if args.handoffs:
            threads.append(threading.Thread(target=self.handoffs, name="soak-handoff", daemon=True))
        drainer = threading.Thread(target=self.drainer, name="soak-batch-drain", daemon=True)
        for th in threads + [drainer]:
            th.start()
        end = self.t0 + args.minutes * 60
        minute = 1
        thirds = [("1/3", args.minutes * 20), ("2/3", args.minutes * 40)]
        while time.monotonic() < end:
            time.sleep(min(1.0, end - time.monotonic()))
            if self.now() >= minute * 60:
                self.line(str(minute))
                minute += 1
            if thirds and self.now() >= thirds[0][1]:
                self.mark_rss(thirds.pop(0)[0])
        self.mark_rss("end")
        self.stop.set()
        self.sends_minutes = (time.monotonic() - self.sends_from) / 60
        for th in threads:
            th.join(60)
        sim.clear_faults()

        # the deliveries settle: quiet for QUIET_SEC, at most SETTLE_SEC
        last, since = -1, time.monotonic()
        deadline = time.monotonic() + SETTLE_SEC
        while time.monotonic() < deadline:
            with self.lock:
                count = (sum(len(v) for v in self.deliveries.values()) + len(self.own)
                         + sum(c[1] for c in self.repeats.values()))
            if count != last:
                last, since = count, time.monotonic()
            elif time.monotonic() - since >= QUIET_SEC:
                break
            time.sleep(0.5)
        f = self.line("end", final=True)
        self.stop_drain.set()
        drainer.join(60)
        w.stop_new_message_listen()   # no visit under way from here on
        self.open_at_end = self.unheld_popouts(looks=1)
        w.shutdown()
        self.drain_batch()
        # a check of the settling: a message counted lost and delivered after all is no loss
        lost = {n for n, _, _ in f["strict"]}
        with self.lock:
            self.late = sorted(n for n in lost if self.deliveries.get(n))
        malloc_trim()
        print("after shutdown and malloc_trim: RSS %.1f MB" % (rss_kb() / 1024))
        self.summary(f, log)
        log.close()

    def near(self, title, t, before=AROUND[0], after=AROUND[1]):
        """What happened to `title` from `before` s before run time `t` to `after` s after it: its
        hand-offs, recalls, closes and listeners between two watchers, the watcher's restarts and
        the library's "place not found" lines for it, oldest first."""
        with self.lock:
            seen = [x for x in self.ho_log.get(title, []) + self.events.get(title, [])]
            seen += [(a, b, "the watcher stopped and started again") for a, b in self.restart_log]
            seen += [(a, a, "the library: place not found (%s)" % th) for a, th, ti in self.not_found if ti == title]
        seen = [x for x in seen if t - before <= x[1] and x[0] <= t + after]
        return "; ".join("%.1f-%.1fs %s" % x for x in sorted(seen)) or "nothing"

    def fault_lines(self, f, by):
        """Every message lost or delivered twice by the one rule, in any chat, oldest first (its
        chat, tag, arrival in run time, reader then, each delivery with the thread that made it,
        and what happened to the chat around it), and each "place not found" line of the library
        with the chat's recalls and events before it: [(heading, lines)]."""
        lost = {n for n, _, _ in f["strict"]}
        dups = {n: d for n, _, _, d in f["all_dups"]}
        lines = []
        for n in sorted(lost | set(dups)):
            title, t, spell, listened, reader = self.incoming[n]
            lines.append("%s %s arrived at %.1fs in %s (reader %s%s)%s | %s" % (
                "lost" if n in lost else "twice", tag("m", n, title), t, title, reader, ", in a spell" if spell else "",
                ": " + by(dups[n]) if n in dups else "", self.near(title, t)))
        spelled = sorted(n for n, m in self.incoming.items() if m[2] and not self.deliveries.get(n) and n not in self.recalled)
        with self.lock:
            not_found = list(self.not_found)
        places = ["%.1fs %s (%s) | %s" % (t, title, th, self.near(title, t, 120.0, 0.0)) for t, th, title in not_found]
        return [("every message lost or delivered twice (the one rule, every chat)", lines),
                ("not delivered, excused by a spell at arrival", ["%s at %.1fs" % (tag("m", n, self.incoming[n][0]), self.incoming[n][1])
                                                                  for n in spelled]),
                ("the library's \"place not found\" lines, with the chat's events in the 120 s before", places)]

    def mark_rss(self, label):
        """The process's memory now, for the summary's thirds: RSS (its anonymous and file-backed
        parts); what the C allocator has handed out and holds, in how many arenas; Python's
        allocated blocks and the objects the collector tracks, by type; the run's own bookkeeping;
        the stand-in's nodes and records of what the chats received; the caches by window; the
        threads; a tracemalloc snapshot when traced."""
        gc.collect()
        objs = gc.get_objects()
        count, types = len(objs), collections.Counter(type(o).__qualname__ for o in objs)
        del objs
        arenas, held = malloc_arenas()
        self.rss_at.append(dict(
            label=label, t=self.now(), rss=rss_kb(), anon=rss_kb("RssAnon"), file=rss_kb("RssFile"),
            in_use=malloc_in_use_kb(), arenas=arenas, held=held,
            blocks=sys.getallocatedblocks(), objs=count, types=types, own=self.bookkeeping_kb(),
            nodes=sim.live_objects()["nodes"], received=sum(len(c.sent()) for c in self.chats.values()),
            caches="%d/%d/%d" % self.caches(), threads=threads_now(),
            snapshot=tracemalloc.take_snapshot() if tracemalloc.is_tracing() else None))
        if self.args.trim_at_marks:
            malloc_trim()
            self.rss_at[-1]["trimmed"] = rss_kb()
        soak_log.info("%7.1fs RSS at %s: %.1f MB", self.now(), label, self.rss_at[-1]["rss"] / 1024)

    def bookkeeping_kb(self):
        """What the run's own records take, roughly (kB): its dicts and lists of messages, texts and
        events, with what their entries hold (an object shared between entries counted once)."""
        seen = set()

        def size(o):
            if id(o) in seen:
                return 0
            seen.add(id(o))
            n = sys.getsizeof(o)
            if isinstance(o, dict):
                n += sum(size(k) + size(v) for k, v in o.items())
            elif isinstance(o, (list, tuple, set)):
                n += sum(size(x) for x in o)
            return n
        with self.lock:
            return sum(size(part) for part in (
                self.incoming, self.deliveries, self.own, self.recalled, self.recalled_read, self.repeats, self.events,
                self.ho_log, self.misheard, self.own_back, self.unparsed, self.spells, self.restart_log,
                self.not_found)) / 1024

    def rss_lines(self):
        """RSS at the start, at each third and at the end, the growth by third (and of what may make
        it up), and what grew in the last third."""
        marks = self.rss_at
        if len(marks) < 2:
            return []

        def by_third(key, scale=1 / 1024, form="%+.2f"):
            return ", ".join(form % ((b[key] - a[key]) * scale) for a, b in zip(marks, marks[1:]))

        def each(key, form="%s"):
            return " / ".join(form % m[key] for m in marks)
        out = ["RSS: " + ", ".join("%s (%.1f min) %.1f MB" % (m["label"], m["t"] / 60, m["rss"] / 1024) for m in marks),
               "growth by third, MB: RSS %s (its own memory %s, pages of mapped files %s); the C allocator's memory "
               "in use %s, held %s (arenas %s); the run's own bookkeeping %s" % (
                   by_third("rss"), by_third("anon"), by_third("file"), by_third("in_use"), by_third("held", 1),
                   each("arenas"), by_third("own")),
               "at each mark: Python's blocks %s; py objs %s; nodes %s; texts the chats received %s; caches %s; "
               "threads %s" % (each("blocks"), each("objs"), each("nodes"), each("received"), each("caches"),
                               each("threads"))]
        if "trimmed" in marks[0]:
            out.append("RSS right after malloc_trim at each mark: %s MB, by third %s (the RSS above, read before each "
                       "trim, holds pages a trim gave back and the run used again)" % (
                           " / ".join("%.1f" % (m["trimmed"] / 1024) for m in marks), by_third("trimmed")))
        a, b = marks[-2], marks[-1]
        grew = [(k, v - a["types"].get(k, 0)) for k, v in b["types"].items() if v - a["types"].get(k, 0) > 0]
        grew.sort(key=lambda kv: -kv[1])
        out.append("in the last third, the object types that grew most: " + (
            ", ".join("%s %+d" % kv for kv in grew[:12]) or "none"))
        if a["snapshot"] is not None and b["snapshot"] is not None:
            stats = b["snapshot"].compare_to(a["snapshot"], "traceback")
            out.append("in the last third, Python's traced allocations grew %+.1f kB; those that grew most (tracemalloc, "
                       "the allocating line first):" % (sum(st.size_diff for st in stats) / 1024))
            for stat in stats[:15]:
                where = " <- ".join("%s:%d" % (fr.filename.rsplit("/", 1)[-1], fr.lineno) for fr in reversed(stat.traceback))
                out.append("    %+.1f kB (%+d blocks) %s" % (stat.size_diff / 1024, stat.count_diff, where))
        return out

    def last_event(self, title):
        events = self.ho_log.get(title)
        return "%.1f-%.1fs %s" % events[-1] if events else "-"

    def summary(self, f, log):
        def say(line):
            print(line)
            log.write(line + "\n")

        def at(t):
            return "%6.1fs" % t

        say("\nsummary")
        with self.lock:
            by_spell = collections.Counter(s[0] for s in self.spells)
            say("  spells run: %d (%s)" % (len(self.spells), ", ".join("%s %d" % kv for kv in sorted(by_spell.items()))))
            say("  sends %s, replies %s, watcher replies %s (true/false/raised)" % (self.sends, self.replies, self.watcher_replies))
            say("  sends per minute (true): %.1f, all: %.1f, over %.1f min" % (
                self.sends.c["T"] / self.sends_minutes, sum(self.sends.c.values()) / self.sends_minutes, self.sends_minutes))
            say("  listeners replaced %d, added again %d, add_listen_chat not true %d" % (
                self.replaced, self.readded, self.add_failed))
            counted = sum(1 for m in self.incoming.values() if not m[2] and m[3] and m[0] not in HANDOFF)
            say("  incoming %d, delivered %d; the scenario's chats: %d counted for losses (outside spells, listened)" % (
                f["incoming"], f["delivered"], counted))
            spelled = sum(1 for m in self.incoming.values() if m[2])
            say("  the one rule, every chat: lost %d, duplicated %d (%d messages that arrived in a spell excused from lost)" % (
                len(f["strict"]), len(f["all_dups"]), spelled))
            say("  watched chats (%s): delivered %d of %d, lost %d (%d more arrived in a spell and were not delivered), "
                  "delivered twice %d; a listener read one between two watchers %d times (%s)" % (
                      ", ".join(WATCHED), f["w_delivered"], f["w_incoming"], len(f["w_lost"]), f["w_lost_in_spells"],
                      len(f["w_dups"]), self.between["stop_listen"] + self.between["closed"],
                      ", ".join("%s %d" % kv for kv in sorted(self.between.items())) or "-"))
            say("  recalls: %d peer's messages recalled before any reader delivered them (%d of them never delivered: "
                "left out), %d delivered ones (of the readers' places: %s)" % (
                    f["recalled"], f["recalled_unread"], len(self.recalled_read),
                    ", ".join("%s %d" % kv for kv in sorted(collections.Counter(
                        "listened" if self.incoming[n][0] in LISTENED else "watched" if self.incoming[n][0] in WATCHED
                        else "hand-off" for n in self.recalled_read).items())) or "-"))
            say("  repeats (%s and pictures, no tag): incoming %d (%d in a spell), lost %d, duplicated %d; "
                  "the watcher restarted %d times" % (REPEAT_TEXT, f["r_incoming"], f["r_spelled"], f["r_lost"], f["r_dup"],
                                                      self.restarts))
            for title, (arrived, got, _) in sorted(f["r_by_chat"].items()):
                say("      %s: %d arrived, %d delivered" % (title, arrived, got))
            if self.late:
                say("  counted lost but delivered after the final figures (the settling was too short): %s" % (
                    ", ".join("m%d" % n for n in self.late)))
            if self.args.handoffs:
                ho = self.ho
                say("  hand-offs: add_listen_chat on a watched chat %d, on an open one %d, replacing %d (not true %d); "
                      "stop_listen %d; the user closed a single's pop-out %d, a batch's %d, an unheld one %d; "
                      "batch chats %d (not started %d); batch replies %s" % (
                          ho["add_listen_chat watcher"], ho["add_listen_chat open"], ho["add_listen_chat single"],
                          ho["add_listen_chat not true"], ho["stop_listen"], ho["close single"], ho["close batch"],
                          ho["close open"] + ho["close batch-unstarted"], ho["batch chats"], ho["batch not started"],
                          self.batch_replies))
                readers = collections.Counter(self.incoming[n][4] for n, _, _ in f["h_lost"])
                say("  hand-off chats: incoming %d, delivered %d, lost %d (reader at arrival: %s), duplicated %d, own back %d" % (
                    f["h_incoming"], sum(1 for n, m in self.incoming.items() if m[0] in HANDOFF and self.deliveries.get(n)),
                    len(f["h_lost"]), ", ".join("%s %d" % kv for kv in sorted(readers.items())) or "-",
                    len(f["h_dups"]), len(f["h_own"])))
                stopped = [t for t, r in self.open_at_end if self.ho_log.get(t) and self.ho_log[t][-1][2].startswith("stop_listen")]
                say("  pop-outs open with no live listener at the end: %d, %d of them left by stop_listen (%s)" % (
                    len(self.open_at_end), len(stopped),
                    "; ".join("%s: %s, last %s" % (t, r, self.last_event(t)) for t, r in self.open_at_end)))

            def around(title, t):
                return "; ".join("%.1f-%.1fs %s" % x for x in self.ho_log.get(title, []) if t - 8 <= x[1] and x[0] <= t + 4)

            def by_thread(d):
                return ", ".join("%s as %s at %s" % (b, ti, at(tt)) for b, ti, tt in d)

            def by(d):
                return ", ".join("%s as %s at %s" % (b, ti, at(tt)) for b, ti, tt in d) or "never"
            lists = []
            if self.args.handoffs:
                lists = [
                    ("hand-off chats, lost", ["m%d in %s at %s (%s) | %s" % (n, title, at(t), self.incoming[n][4], around(title, t))
                                              for n, title, t in f["h_lost"]]),
                    ("hand-off chats, duplicated", ["m%d in %s at %s (%s): %s | %s" % (
                        n, title, at(t), self.incoming[n][4], by(d), around(title, t)) for n, title, t, d in f["h_dups"]]),
                    ("hand-off chats, own texts back", ["%s %s as %s: %r" % (at(t), b, title, text) for t, b, title, text in f["h_own"]]),
                    ("hand-off listeners ended unasked", ["%s %s (%s)" % (at(t), title, kind) for t, title, kind in self.ho_unasked]),
                ]
            lists += [
                ("watched chats, lost", ["m%d in %s at %s (%s)" % (n, title, at(t), self.incoming[n][3])
                                         for n, title, t in f["w_lost"]]),
                ("watched chats, delivered twice", ["m%d in %s at %s: %s" % (n, title, at(t), by(d))
                                                    for n, title, t, d in f["w_dups"]]),
                ("in a wrong chat", ["%s <- %r" % x for x in f["wrong"]]),
                ("true but absent", ["%s %r" % (at(t), x) for t, x in f["absent"]]),
                ("received twice", ["%s %r x%d" % x for x in f["twice"]]),
                ("lost", ["m%d in %s at %s (%s)" % (n, title, at(t), self.incoming[n][3]) for n, title, t in f["lost"]]),
                ("duplicated", ["m%d in %s at %s: %s" % (n, title, at(t), ", ".join("%s as %s at %s" % (b, ti, at(tt)) for b, ti, tt in d))
                                for n, title, t, d in f["dups"]]),
                ("heard under another chat", ["%s %s as %s: %r" % (at(t), b, title, text) for t, b, title, text in self.misheard]),
                ("own texts back", ["%s %s as %s: %r" % (at(t), b, title, text) for t, b, title, text in self.own_back
                                    if title not in HANDOFF]),
                ("untagged deliveries", ["%s %s as %s: %r" % (at(t), b, title, text) for t, b, title, text in self.unparsed]),
                ("listener threads ended", ["%s %s: %s" % (at(t), title, how) for t, title, how in self.ended]),
                ("uncaught exceptions", ["%s %s %s" % (at(t), name, e) for t, name, e in self.uncaught]),
                ("raised", ["%s %s: %s" % (at(t), what, e) for t, what, e in self.raised]),
                ("soak errors", ["%s %s" % (at(t), e) for t, e in self.errors]),
            ]
            spells = list(self.spells)
        for name, items in lists:
            say("  %s: %d" % (name, len(items)))
            for x in items[:12]:
                say("      " + x)
            if len(items) > 12:
                say("      ...")
        say("  spells (start-end): " + ", ".join("%s %.0f-%.0f" % (n[:12], s, e) for n, s, e in spells))
        for name, items in self.fault_lines(f, by_thread):
            say("  %s: %d" % (name, len(items)))
            for x in items:
                say("      " + x)
        for line in self.rss_lines():
            say("  " + line)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--minutes", type=float, default=10.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--rate", type=float, default=1.5, help="incoming messages per second, all chats")
    p.add_argument("--journal", type=int, default=2000, help="the stand-in's journal size (knob journal_size)")
    p.add_argument("--log-level", default="warning", help="the library's lines written to the log file")
    p.add_argument("--no-handoffs", dest="handoffs", action="store_false",
                   help="leave out the hand-off chats (their messages, sends and reader changes)")
    p.add_argument("--no-spells", dest="spells", action="store_false",
                   help="no fault spells: every message counts for losses")
    p.add_argument("--repeats", type=float, default=0.3,
                   help="share of the incoming messages that all say the same text")
    p.add_argument("--restart-every", type=float, default=40.0,
                   help="seconds between two restarts of the watcher, give or take a quarter (0: never)")
    p.add_argument("--trace-memory", type=int, nargs="?", const=1, default=0, metavar="FRAMES",
                   help="trace Python's allocations (tracemalloc, FRAMES frames each): the summary lists "
                        "those that grew most in the last third")
    p.add_argument("--trim-at-marks", action="store_true",
                   help="malloc_trim right after each RSS mark, and the RSS after it: the growth of what the "
                        "allocator keeps in use, without the freed memory its arenas hold")
    p.add_argument("--without", nargs="*", default=[], metavar="WORDS",
                   help="leave out the spells whose name holds any of these words (as 'inactive')")
    args = p.parse_args()
    # The listeners save received files under the current directory: a folder of the run's own.
    os.chdir(tempfile.mkdtemp(prefix="pellix-soak-files-"))
    Run(args).main()


if __name__ == "__main__":
    main()
