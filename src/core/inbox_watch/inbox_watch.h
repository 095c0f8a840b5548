// Message listeners: one polling thread per listened chat pop-out (ChatWindowListener), turning new
// message items into message records, suppressing the echoes of the listener's own replies,
// resolving senders, saving media automatically, and the reply function with its input-box sending.
//
// Files: items.cpp (message keys, texts, file names), echo.cpp (echo
// tokens and the recent-sent list), reply.cpp (input box, reply sending, the reply
// function), listener.cpp (construction, binding, settling, what the listener has handled, the
// thread body), polling.cpp (the passes in a row: failures, a window gone), listing.cpp (reading
// the message list, strictly), pass.cpp (one polling pass: handling the list's new items),
// handover.cpp (a replacing listener taking over from the one it replaces, and where a reply's
// echo goes), beside.cpp (listeners of one chat reading it beside each other), delivery.cpp (record building, sender resolution, automatic saves),
// steps.cpp (the steps a subclass or an instance may replace, called through it). The
// chat handle and the batch manager live in their own files beside these.
//
// A listener's life: once asked to stop (stop(), or replaced by a successor) it starts no further
// callback and hands over no further record. Everything a pass changes in what the listener has
// handled goes through one commit per item, which refuses once the stop was asked; a successor
// takes over the state once its predecessor rests (sleeps between passes, runs a callback) or has
// ended, and the predecessor changes nothing afterwards. A pass that fails (the client's UI
// failing for a moment) leaves what it has not committed for the next pass; only a stop or a
// window gone for good ends the thread.
//
// Core code runs without the GIL; every touch of a Python object (callbacks, records, the driver,
// the sender prober) goes through host/. Module constants are read from the loaded module at each
// use, so a caller who changes one changes the behaviour.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/driver/edit_cache.h"
#include "core/inbox_watch/place.h"
#include "core/message/bubble_text.h"
#include "host/log.h"
#include "host/pyobject.h"
#include "platform/backend.h"

namespace pellix::core::inbox_watch {

using platform::Element;
using platform::Handle;
using platform::Text;
using bubble_text::MessageType;

inline constexpr const char* MODULE_NAME = "pellix.infra.uia.inbox_watch";

// Shipped values of the module constants (the module may be changed by callers; read at use).
inline constexpr double POLL_SEC = 0.15;
inline constexpr int TARGET_WIN_WIDTH = 980;
inline constexpr int OPEN_STABILIZE_TRY = 8;
inline constexpr double ECHO_TTL_TEXT_SEC = 12.0;
inline constexpr double ECHO_TTL_IMAGE_SEC = 6.0;
inline constexpr double ECHO_TTL_FILE_SEC = 25.0;
inline constexpr int BACKFILL_AFTER_REPLY_MAX_SCAN = 3;
inline constexpr bool EMIT_SYSTEM_MESSAGES = false;
inline constexpr double BASE_X_RATIO = 0.15;
inline constexpr double STEP_X_RATIO = 0.02;
inline constexpr double IMG_Y_RATIO = 0.25;
inline constexpr double FILE_Y_RATIO = 0.36;
inline constexpr int AUTO_SAVE_MAX_TRY = 1;
inline constexpr double AUTO_SAVE_COPY_TIMEOUT = 1.2;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t VK_RETURN = 0x0D;

inline constexpr int WALK_LIMIT = 500;            // items one pass walks back at most
inline constexpr int RECENT_SENT_CAP = 128;        // past it, entries whose lifetime ran out go
inline constexpr std::size_t HANDLED_KEYS_CAP = 2048;   // keys of recently handled items remembered
inline constexpr std::size_t HANDLED_KEYLESS_CAP = 32;  // handled items without a key remembered
inline constexpr int START_SEED_ITEMS = 20;        // items below the starting boundary remembered
inline constexpr double WINDOW_REFIND_SEC = 2.0;   // a window gone is looked up again this long
inline constexpr int EDIT_SEARCH_NODES = 8000;

const host::Logger& logger();

// Module constants as the loaded module holds them now.
double constant_real(const char* name, double shipped);
long long constant_int(const char* name, long long shipped);
bool constant_truth(const char* name, bool shipped);

// ---------------------------------------------------------------- items: keys, texts, file names
std::optional<std::string> boundary_key(const std::optional<Element>& item);
// One element, by UI Automation's comparison (an error: not the same).
bool same_item(const Element& a, const Element& b);
Text get_full_uia_text(const std::optional<Element>& item);
std::optional<Text> extract_file_name(const std::optional<Element>& item, const std::optional<Text>& raw_text);

// What the listener reads of one item.
struct Reading {
    Text raw_text;
    Text text;
    MessageType type = MessageType::TEXT;
    std::optional<Text> file_name;
};
// `raw_text`: the item's text when the caller has read it already (extract_text_deep).
Reading read_item(const Element& item, const std::optional<Text>& raw_text = std::nullopt);
// None when nothing could be read.
std::optional<MessageContent> content_of(const Reading& r);

// The MessageType member of the host for `t`.
host::Value message_type_value(MessageType t);
// A text or a message key for the host; none when absent.
inline host::Value optional_text(const std::optional<Text>& t) { return t ? host::Value(*t) : host::Value(); }
inline host::Value optional_key(const std::optional<std::string>& k) { return k ? host::Value(*k) : host::Value(); }

// ---------------------------------------------------------------- the caller's callback
// How many arguments a listener gives the caller's callback `fn` for each message: 3 (chat title,
// record, reply function) when its signature declares three or more parameters and takes three by
// position, else 2 (chat title, record).
int callback_arguments(const host::Object& fn);
// Whether `fn` can take those arguments; one whose signature the host cannot report is taken to.
bool callback_fits(const host::Object& fn);

// ---------------------------------------------------------------- echo tokens
std::string hash_text(const Text& s);
Text echo_token_for_send(const Text& mode, const Text& content);
Text echo_token_for_incoming(MessageType mtype, const Text& text, const std::optional<Text>& file_name);

// One entry of a listener's recent-sent list. `id` (unique in the process) tells the entries of one
// reply apart, so that a reply that failed before Enter withdraws exactly its own, also after its
// entries moved to a successor.
//
// A reply's echo may be read long after the reply (the pass that answered a burst, behind sends
// that held the screen, then one pass per echo in a row): its time to live begins at the end of the
// first pass that began after the reply returned and read the list to its newest item, by when the
// echo would have been met. An entry made directly (_mark_recent_sent, or assigned) lives from its
// registration.
struct SentEntry {
    Handle hwnd = 0;
    std::string digest;
    double time = 0;   // monotonic seconds of the registration
    Text kind;
    std::uint64_t id = 0;
    std::optional<double> live_from;   // when its time to live began (none: not yet)
    long long returned_after = -1;     // a reply's entry: the passes begun when the reply returned (-1: not yet)
};

// ---------------------------------------------------------------- the listener's plain locks
// A non-re-entrant lock that Python code can also take (acquire with a timeout, release).
class PlainLock {
public:
    bool acquire(bool blocking = true, double timeout = -1);   // call without the GIL
    void release();   // throws std::runtime_error when not locked
    bool locked() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool locked_ = false;
};

// Holds a PlainLock for a scope: takes it (waiting as long as it takes), or adopts it when the
// caller has taken it already.
class PlainLockGuard {
public:
    explicit PlainLockGuard(PlainLock& lock) : lock_(lock) { lock_.acquire(); }
    PlainLockGuard(PlainLock& lock, std::adopt_lock_t) : lock_(lock) {}
    ~PlainLockGuard() { lock_.release(); }
    PlainLockGuard(const PlainLockGuard&) = delete;
    PlainLockGuard& operator=(const PlainLockGuard&) = delete;

private:
    PlainLock& lock_;
};

// The stop request of a listener (set by stop(), tested at the top of each pass, before each item
// and before each callback), with the interface of the host's threading.Event.
class StopEvent {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            flag_ = true;
        }
        cv_.notify_all();
    }
    void clear() { flag_ = false; }
    bool is_set() const { return flag_; }
    // Waits at most `seconds` of real time for the request; true when it is set. Call without the GIL.
    bool wait_for(double seconds) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return flag_.load(); });
    }

private:
    std::atomic<bool> flag_{false};
    std::mutex mu_;
    std::condition_variable cv_;
};

// The window brought to the front unless it is there already (an error of that test counts as
// not), then up to OPEN_STABILIZE_TRY waits of 0.04 s until it is at least 360 x 240 px.
void settle_in_front(Handle hwnd);

// ---------------------------------------------------------------- the input box and replies
using driver::EditCache;
using driver::edit_cache;

std::optional<Element> find_chat_edit(const Element& win, Handle hwnd);
std::optional<Text> read_box(const Element& edit);
std::optional<bool> wait_box_cleared(const Element& edit, double timeout);
bool post_enter(const Element& edit, Handle hwnd);

// How a reply send ended: its result, and whether Enter reached the chat (as a key or posted).
struct ReplyOutcome {
    bool sent = false;
    bool enter_reached = false;
};
// A reply is sent only when it was seen alone in the box and then seen to leave it (a box that
// cannot be read gets no Enter; one gone after Enter counts as sent), and its keys
// go only into the pop-out `hwnd`, taken to the front first: with another window in front nothing
// is typed. `chat`: the chat's title for the log lines, when the caller knows it.
ReplyOutcome send_text_fast(const Element& win, const Element& edit, Handle hwnd, const Text& content,
                            const std::optional<Text>& chat = std::nullopt);
// `content` none: not a string (false at once). The sending steps hold SEND_GATE (the whole
// attempt for reply_enter_only); the reply function takes it before it registers its echo.
ReplyOutcome reply_enter_only(const std::optional<Element>& win, const std::optional<Text>& content,
                              const Text& mode, const std::optional<Text>& chat = std::nullopt);

// ---------------------------------------------------------------- the listener
struct ListenerOptions {
    host::Object on_message;
    host::Object driver;            // none: the listener makes its own
    bool need_nickname = true;
    bool auto_save_image = false;
    bool auto_save_file = false;
    host::Object save_base_dir;
    host::Object file_ready_tries;
    host::Object file_ready_interval;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    explicit Listener(const ListenerOptions& opts);   // needs the GIL-free caller; touches Python via host

    // The fields (read by the binding's properties). Those that Python code may assign while the
    // thread runs are atomic or behind accessors.
    host::Object on_message;
    std::atomic<bool> need_nickname{true};
    std::atomic<double> poll{POLL_SEC};
    StopEvent stop_evt;
    bool auto_save_image = false;
    bool auto_save_file = false;
    host::Object save_base_dir;
    host::Object file_ready_tries;
    host::Object file_ready_interval;
    host::Object driver;
    PlainLock nick_lock;
    PlainLock rs_lock;
    long long cb_param_count = 2;
    // The reply function goes to the callback as a third argument only when it has three or more
    // parameters and can take a third one by position (not when the third is keyword-only or a
    // collector of keyword arguments, which a positional reply would make fail on every message).
    bool cb_takes_reply = false;

    Text title() const;
    void set_title(Text t);
    host::Object resolver() const;
    void set_resolver(host::Object r);
    std::optional<Element> win() const;
    void set_win(const std::optional<Element>& w);
    std::optional<std::string> last_key() const;
    void set_last_key(const std::optional<std::string>& k);
    // Goes on in the window `win` after `place` (place.h), the items a place does not count passed
    // over: the item of its last message becomes the boundary and the items after it are new for
    // the next pass. False, changing nothing, when the place is not found. Raises when the list
    // cannot be read. Called on the listener's own thread.
    bool go_on_after(const Element& win, const Place& place);
    // Before start: the chat was read up to this place by the reader that hands it to this
    // listener, so its first starting point is after it in the window rather than the newest item
    // (the newest when it is not found). Once the start is fixed (fix_start), a place handed
    // counts only where it goes further (further(): the chat was read since by its other reader).
    void start_from(Place place);
    // Before start (a batch listener, as add_listens opens its chat, under the screen): its
    // starting point is fixed now, so that what arrives until it starts is delivered once it does:
    // the place a reader handed it, or, where none was handed or a listener of the chat reads it
    // beside this one (whose reading no handed place knows of), the chat's items as its window
    // shows them now. It then goes on from there, not from what a listener beside it has read at
    // its start. False, with a line, when the window cannot be read: it starts as it would have.
    bool fix_start();
    // What it has read up to, for the reader that takes the chat back: the place of the newest
    // items it handled, or that of a listener reading the chat beside it whose place goes further.
    Place last_read() const;
    // Before start: what the reader handing the chat over read there reaches the caller first: the
    // listener delivers nothing until `done` (a threading.Event) is set. Written with the GIL held.
    void deliver_after(host::Object done);
    // Asked to stop, handed over, or its run has ended: it reads the chat no more.
    bool own_reading_ended();
    // It and every listener that has run beside it reads the chat no more (one that has not run
    // yet holds nothing: it is handed the chat when it starts, unless its start is fixed: then it
    // reads from there, and the chat stays with them).
    bool reading_ended();
    // `other`, a listener of the same chat, reads it beside this one (the caller listens to the
    // chat twice: a single and a batch listener): each delivers what comes. One of them that starts
    // while another runs starts after what that one has read, unless its start was fixed before
    // (fix_start); a send told to one of them (a watcher's reply), and a reply through one's reply
    // function, is expected by all. Nothing is linked to one that reads no more.
    void read_beside(const std::shared_ptr<Listener>& other);
    // The echoes of a reply of `content` into `hwnd` through this listener (mode as
    // expect_own_echoes), registered with the listeners reading the chat beside it that still
    // read; their ids, settled with own_send_done.
    std::vector<std::uint64_t> expect_echoes_beside(Handle hwnd, const Text& mode, const Text& content);
    std::vector<SentEntry> recent_sent();
    void set_recent_sent(std::vector<SentEntry> entries);

    // For the cycle collector, with the GIL held: the host objects the listener holds, and letting
    // them go. Those fields are written by the constructor and, for the prober, with the GIL held.
    void visit_held(const std::function<void(const host::Object&)>& visit) const;
    void clear_held();

    // Made by the binding: the reply function object bound to this listener.
    std::function<host::Object()> make_reply;
    // Made by the binding: what the listener's host object holds under the step `name` when a
    // subclass or the instance has replaced the listener's own step there (none while it stands,
    // and when the listener has no host object).
    std::function<host::Object(const char* name)> replaced_step;

    // Thread body and its steps.
    void run();
    void stop() { stop_evt.set(); }
    // Asked to stop, or its state handed over: it begins no callback and commits nothing more.
    bool stop_requested() const { return stop_evt.is_set() || handed_over_.load(); }
    // Waits until run() has taken its starting point (or ended), at most `timeout` seconds: the
    // thread's starter returns only then, so nothing that arrives afterwards is missed.
    bool wait_started(double timeout);
    // A listener of the same chat that this one replaces (and asks to stop): once that one rests or
    // has ended, this one goes on from its boundary, its handled items and its expected echoes, and
    // replies made through that one's reply function go to this one from now on.
    void follow(std::shared_ptr<Listener> previous);
    // Binds the chat's own pop-out (looked up for a while: look_up_own_window); RuntimeError when
    // it is not found. The thread body logs that error and ends.
    void bind_window_or_raise();
    void bring_front_and_stabilize();

    // Echo bookkeeping.
    double ttl_of_kind(const Text& kind) const;
    void prune_recent_sent();
    // Returns the entry's id (0 when nothing was registered). The entry lives from now.
    std::uint64_t mark_recent_sent(Handle hwnd, const Text& token, const Text& kind);
    // A reply's entry, registered with the listener that listens to the chat now (this one, or the
    // one that replaced it); it lives from the end of the first pass after note_replied(). Returns
    // its id (0 when nothing was registered).
    std::uint64_t expect_echo(Handle hwnd, const Text& token, const Text& kind);
    // The reply of these entries has returned (wherever the entries are now).
    void note_replied(const std::vector<std::uint64_t>& ids);
    // A consumed entry is also appended to `taken` when given.
    bool match_recent_sent(Handle hwnd, const Text& token, const Text& kind, bool consume,
                           std::vector<SentEntry>* taken = nullptr);
    bool is_self_echo(Handle hwnd, MessageType mtype, const Text& text, const std::optional<Text>& file_name,
                      std::vector<SentEntry>* taken = nullptr);
    // Consumed entries back in the list of the listener that listens to the chat now, in their
    // places: the echo that used them was not handled.
    void give_back_recent_sent(std::vector<SentEntry> entries);
    std::vector<Element> collect_backfill_before_echo(const std::optional<Element>& echo_item,
                                                      const std::optional<std::string>& old_boundary_key,
                                                      long long max_scan);
    // Removes these entries, wherever they are now (this listener or a successor).
    void withdraw_recent_sent(const std::vector<std::uint64_t>& ids);

    // The echoes of a reply or send of `content` into the window `hwnd` ("text", "file" with a
    // path, or "image"), registered as expect_echo does; their ids.
    std::vector<std::uint64_t> expect_own_echoes(Handle hwnd, const Text& mode, const Text& content);
    // The same for a send into the chat by another road (the main window, the watcher's reply),
    // into `hwnd` (0: the window of the listener that listens to the chat now); own_send_done() once
    // that send returned: `reached` (the text may be in the chat) starts their lifetimes, else
    // withdraws them.
    // With `beside`, the listeners reading the chat beside this one expect it too.
    std::vector<std::uint64_t> expect_own_send(const Text& mode, const Text& content, Handle hwnd = 0,
                                               bool beside = false);
    void own_send_done(const std::vector<std::uint64_t>& ids, bool reached);
    // The echoes `prev` (a listener of the chat that has ended, not this one's predecessor) still
    // expects become this one's, in the chat's window `hwnd` (0: as they were): a reply it typed
    // just before it ended is still the caller's own when its item shows.
    void adopt_echoes(Listener& prev, Handle hwnd);
    // It reads the window `hwnd` (bound, or found again): every item it expects is expected there.
    void expect_echoes_in(Handle hwnd);
    // The reply function's call. A content that is no str, or blank, is refused with a line.
    bool reply(const host::Object& content, const std::optional<Text>& mode);

    // Sender resolution: (is own, sender) as host objects. Holds SEND_GATE, then the nickname lock
    // (at most 2 s for that one), for the whole probe.
    std::pair<host::Object, host::Object> get_nickname(const std::optional<Element>& item);
    // Automatic save: the saved path, or none. A file's transfer wait holds no lock; the front,
    // scroll and copy hold SEND_GATE (a file's copy each round of its menu only, not the waits
    // between them), and each clear-copy-save MEDIA_CLIPBOARD_LOCK within it.
    std::optional<host::Object> auto_save_media_if_needed(const std::optional<Element>& item, MessageType mtype);

private:
    // The steps of the thread body, each called through the listener's host object when it is
    // replaced there, as the host would call a method, and directly otherwise. Only delivery and
    // the start of a run ask, so an idle pass costs nothing more.
    host::Object replaced(const char* name) const { return replaced_step ? replaced_step(name) : host::Object(); }
    void step_bind_window();
    host::Object step_make_reply();
    // `taken`: the entries the listener's own test consumed (a replaced test's are not known).
    bool step_is_self_echo(Handle hwnd, const Reading& r, std::vector<SentEntry>* taken);
    std::vector<Element> step_collect_backfill(const Element& echo_item,
                                               const std::optional<std::string>& old_boundary_key, long long max_scan);
    std::pair<host::Object, host::Object> step_get_nickname(const Element& item);
    std::optional<host::Object> step_auto_save(const Element& item, MessageType mtype);

    // What one pass has handled (skipped or delivered).
    struct PassState {
        std::set<std::string> keys;
        std::vector<Element> keyless;
        void note(const std::optional<std::string>& key, const Element& item);
        bool has(const std::optional<std::string>& key, const Element& item) const;
        // Recall lines that may stand where items handled before stood (Listing::in_place), and
        // whether the item at hand is one of them.
        std::size_t in_place = 0;
        bool item_in_place = false;
        // Where the item at hand stands in the list, and what the list's first item says (read
        // once a place that content cannot tell needs it): each item committed leaves the place
        // standing at it, so a pass cut short by a stop or a failure still tells where it stood.
        std::size_t at = 0;
        std::optional<std::optional<MessageContent>> first;
    };
    // An item of the message list with its message key (none: the item has no key).
    struct Keyed {
        Element item;
        std::optional<std::string> key;
    };
    // What a pass found in the message list: its newest item and the items above the boundary,
    // newest first (none: nothing new).
    struct Listing {
        std::size_t length = 0;           // the list's items
        std::optional<Element> first;     // its first item
        std::optional<Element> newest;
        std::optional<std::string> newest_key;
        std::vector<Keyed> fresh;
        // Items handled before, newer than the one the walk back met, whose keys are gone from the
        // list: recalled (their recall lines stand where they stood, the oldest of `fresh`) or deleted.
        std::size_t in_place = 0;
    };
    // How a pass (or an attempt at the starting point) ended.
    enum class PassOutcome { Went, Failed, Stopped, WindowGone };
    // Passes until stopped or the window is gone for good: the one place the thread body runs
    // them. No error of a pass ends it: the first of a run of failing passes is logged.
    void poll_until_stopped(const host::Object& reply_fn);
    PassOutcome one_pass(const host::Object& reply_fn);
    // Runs `step` (a pass, or the starting point) and absorbs its ordinary errors: a failure,
    // logged when it begins a run of failures, or WindowGone when the window went meanwhile.
    PassOutcome attempt(const std::function<PassOutcome()>& step);
    // The window failed its liveness test: its chat's own window is looked up again for a while.
    // True when the listener goes on (the same window, or the chat's window opened again, bound
    // with a fresh starting point); false when it ends (gone for good, logged; or stopped).
    bool window_found_again();
    // The chat's own pop-out by the driver's lookup (its trimmed name equal to the title), or none.
    std::optional<Element> find_own_window();
    // The same, looked up once per poll interval until found, for up to WINDOW_REFIND_SEC (less
    // when a stop is asked): a lookup whose read fails for a moment finds it the next time.
    std::optional<Element> look_up_own_window();
    // Reads the message list as far back as the boundary: the one step of a pass that asks the
    // client what is new. Every read is strict: a listing that fails raises, and counts as none.
    // How many items handled after the one of `key` (in the order they were handled).
    std::size_t handled_after(const std::optional<std::string>& key) const;
    Listing read_listing(const Element& win, const std::optional<std::string>& start);
    // The chat's message list up to its newest message item, oldest first; empty when it shows no
    // message item. Raises when the list is not found or a read fails.
    std::vector<Element> message_items(const Element& win);
    // The newest item is the boundary item by its key; false when it is another item that took
    // over the key (its Name differs, and so does its reading).
    bool still_the_boundary_item(const Element& item, const std::string& key);
    // How the handling of a pass's new items ended: all handled; left at an echo, the newer ones
    // for the next pass; or stopped (the loop ends).
    enum class PassEnd { Through, AtEcho, Stopped };
    PassEnd handle_new_items(const Element& win, const Listing& listing, const std::optional<std::string>& start,
                             const host::Object& reply_fn);
    // The entries an echo under handling consumed, kept with what the listener has handled until
    // the echo is committed: a successor that takes over meanwhile (while a backfill's callback
    // runs) takes them with the rest, and the echo stays the caller's own for it.
    void hold_echo_entries(std::vector<SentEntry> used);
    // The held entries back in the list of the chat's listener: the echo stays unhandled.
    void release_echo_entries();
    // false: the stop came first and the item stays after the boundary.
    bool deliver(const Element& item, const Reading& r, const std::optional<std::string>& key,
                 const char* tag, PassState& pass, const host::Object& reply_fn);
    // How a committed item was handled.
    enum class Handled {
        Skipped,     // a system item or the caller's own message
        Delivered,   // handed to the callback
        Echo,        // the echo of a reply, its registration used up: committed even after a stop
        InPlace,     // a recall line where an item handled before stood: no new item of the run
    };
    // The one change a pass makes to what the listener has handled, per item: remembers the item
    // (its key with what it says, or the element) and, with `advance`, makes it the boundary, the
    // place standing where `pass` says it stands. Refused once a stop was asked (except for an
    // echo, whose held entries it lets go), and always once the state was handed over.
    bool commit(const Element& item, const std::optional<std::string>& key, const std::optional<Reading>& r,
                bool advance, Handled how, const PassState& pass);
    // The end of a pass that went through: the boundary on `key` (when present) and `elem`, which
    // says `content`, where the listing puts it (`stood`: its index, and what the list's first item
    // says; none: not known); refused (false) as commit() is.
    bool commit_boundary(const std::optional<std::string>& key, const std::optional<Element>& elem,
                         const std::optional<MessageContent>& content, std::optional<Stood> stood);
    // What the list's first item says, read once for each item that is first (by its key).
    std::optional<MessageContent> first_said(const Element& first);
    // Whether the place of what it has handled is one that content cannot tell (Place).
    bool told_by_position() const;
    // Items handled (skipped or delivered) in this or an earlier pass: by key, and an item without
    // a key by element identity (the boundary element and the latest such items). The _locked
    // forms are called with state_mu_ held.
    void note_handled_locked(const std::string& key, std::optional<MessageContent> content);
    void note_keyless_locked(const Element& item);
    // The boundary on the last of the first `end` items (oldest first; none when `end` is 0), the
    // newest few below it remembered as handled with what they say, and the state of an earlier
    // window forgotten; all is read before anything is kept. `found`: the place that stands on the
    // boundary (none: read back from there as far as its place needs).
    void take_boundary_at(const std::vector<Element>& items, std::size_t end, const Place* found = nullptr);
    bool handled_before(const std::optional<std::string>& key) const;
    bool handled_before(const std::optional<std::string>& key, const Element& item) const;
    // The item is one handled before: its key is remembered and it still reads as it did (or its
    // reading is not known), or, without a key, it is one of the remembered elements.
    bool recognised(const std::optional<std::string>& key, const Element& item) const;
    // A window found again (the user reopened it): the next pass goes on there from the boundary,
    // else from the last delivered message, else takes a fresh starting point, with a line.
    // `not_found_line`: logged (with the title) when none of the messages is found.
    void start_over_in(const Element& win, const char* not_found_line);
    // The first starting point in `win`: from a message handed over, else the newest item.
    void take_first_start(const Element& win);
    // The items present now are never delivered: the newest one becomes the boundary. Raises
    // when the list cannot be read, and then leaves the listener without a starting point.
    void take_starting_point(const Element& win);
    // The place the newest items of the chat's message list in `win` make now, read apart from the
    // list the thread keeps (for fix_start, before the thread runs). Raises when a read fails.
    static Place newest_place(const Element& win);
    bool has_starting_point() const;
    // How a replacing listener starts: from its predecessor's state, from what its predecessor read
    // in another window (found there by what it says), afresh, or not at all (asked to stop before
    // the predecessor rested: a later successor takes over from that one).
    enum class TakeOver { Taken, Resumed, Fresh, Abandoned };
    TakeOver take_over_from_previous();
    // A fresh start beside a running listener of the chat: after what that one has read (its
    // state, or in another window what it read last). False when none has a starting point.
    bool start_beside();
    // The listeners reading the chat beside this one (those still held).
    std::vector<std::shared_ptr<Listener>> co_readers() const;
    // What `prev` has read, for going on from it by what it says: its place.
    static Place read_up_to(const Listener& prev);
    // `prev`'s state (boundary, handled items, last delivered) becomes this one's; with
    // `hand_over` `prev` commits nothing more and its expected echoes come here too.
    void copy_state_from(Listener& prev, bool hand_over);
    // Waits until `prev` rests or has ended; false when this one is asked to stop (or the
    // interpreter exits) first.
    bool wait_until_settled(Listener& prev);
    void move_state_from(Listener& prev) { copy_state_from(prev, true); }
    // Moves the expected echoes of `prev` (a predecessor, ended or handed over) to this one.
    // `held_by_prev`: entries an echo of `prev` consumed and did not commit.
    void take_echoes_from(Listener& prev, std::vector<SentEntry> held_by_prev = {});
    // The lifetimes of the kinds of entries, as the module holds them now (read with the GIL).
    struct EchoLifetimes {
        double text, image, file;
        bool ran_out(const SentEntry& e, double now) const;
    };
    EchoLifetimes echo_lifetimes() const;
    // Past RECENT_SENT_CAP entries, those whose lifetime has run out are dropped (its lock held).
    static void keep_within_cap(std::vector<SentEntry>& list, double now, const EchoLifetimes& ttl);
    // Adds entries to a recent-sent list (its lock held), keeping registration order and the cap.
    static void merge_recent_sent(std::vector<SentEntry>& list, std::vector<SentEntry> more, double now,
                                  const EchoLifetimes& ttl);
    // The listener that listens to the chat now: the last successor of this one, or itself.
    std::shared_ptr<Listener> echo_home();
    // Calls fn(listener, its list) under that listener's rs_lock, for this one and then each
    // successor in turn, until fn returns true.
    template <class Fn>
    void along_successors(Fn&& fn);
    // The entries whose reply has returned begin their time to live once a pass that began after
    // the return has read the list to its newest item: a pass left at an echo has not seen the
    // echoes above it yet.
    void start_echo_lifetimes(long long pass);
    // The thread rests (between passes, or inside a callback): what it has handled does not change
    // until it next tests the stop request.
    void set_resting(bool resting);
    struct Resting {
        Listener& self;
        explicit Resting(Listener& l) : self(l) { self.set_resting(true); }
        ~Resting() { self.set_resting(false); }
    };
    void signal_started();
    void sleep_poll();

    mutable std::mutex state_mu_;   // the fields below (one field operation at a time)
    Text title_;
    host::Object resolver_;
    std::optional<Element> win_;
    std::optional<std::string> last_key_;
    std::optional<Element> boundary_elem_;   // the newest item handled, for items without a key
    std::deque<Element> handled_keyless_;     // the latest handled items without a key
    std::deque<std::string> handled_order_;
    std::map<std::string, std::optional<MessageContent>> handled_keys_;   // key -> what its item said
    std::optional<Text> boundary_name_;          // the boundary item's Name, once an idle pass read it
    std::optional<MessageContent> boundary_content_;   // what the boundary item says
    Place run_;                                  // where its newest items handled stand (place.h)
    std::vector<SentEntry> echo_held_;           // see hold_echo_entries
    bool has_starting_point_ = false;
    std::atomic<bool> handed_over_{false};       // a successor took the state over (set under state_mu_)

    // run()'s progress, for the starter and for a successor.
    mutable std::mutex life_mu_;
    std::condition_variable life_cv_;
    bool started_ = false;    // the starting point is taken, or run() has ended
    bool finished_ = false;   // run() has ended
    bool resting_ = false;    // between passes or inside a callback
    std::shared_ptr<Listener> previous_;   // kept until taken over, for a later successor
    std::atomic<bool> ran_{false};         // run() has begun

    // The listeners of one chat that read it beside each other.
    struct CoReaders {
        std::mutex mu;
        std::vector<std::weak_ptr<Listener>> members;
    };
    mutable std::mutex co_mu_;
    std::shared_ptr<CoReaders> co_;   // guarded by co_mu_

    std::atomic<long long> passes_begun_{0};
    // The listener thread's own: the chat's message list as last found, and whether the passes
    // fail in a row.
    std::optional<Element> list_;
    std::optional<std::pair<std::string, std::optional<MessageContent>>> first_said_;   // key, what it says
    bool failing_ = false;
    Place resume_from_;                      // a window found again: where to go on
    Place start_from_;                       // a chat handed over: where its first start goes on (state_mu_)
    bool start_fixed_ = false;               // fix_start has fixed start_from_ (state_mu_)
    bool start_is_fixed() const;
    Place take_start_from();                 // start_from_, taken (none from then on)
    host::Object deliver_after_;             // see deliver_after (state_mu_)
    bool earlier_delivered();                // waits for deliver_after_'s event; false when stopped first
    void note_run_locked(const std::optional<MessageContent>& content);
    std::vector<SentEntry> recent_;        // guarded by rs_lock
    Handle bound_hwnd_ = 0;                // the window it reads (0: none yet); guarded by rs_lock
    // Its place in the chain of listeners that replaced one another: the link of its successor
    // is held strongly, the listeners weakly, so that a reply function that outlives several
    // replacements still finds the listener of the chat now, though those in between are gone.
    struct SuccessorLink {
        std::mutex mu;
        std::weak_ptr<Listener> listener;
        std::shared_ptr<SuccessorLink> next;
    };
    const std::shared_ptr<SuccessorLink> link_ = std::make_shared<SuccessorLink>();   // next: rs_lock too
    // The first successor that still exists, along the links (its rs_lock held).
    std::shared_ptr<Listener> live_successor() const;
};

// SEND_GATE for a listener thread's screen work (a probe, a save, each round of a file's copy),
// unless the listener is asked to stop (or the interpreter exits) before its turn: the wait gives
// way to the stop in place, keeping its place in the queue until then. False, holding nothing,
// when it gave way, or when the stop came while it waited. Re-entrant, as SEND_GATE is.
class ScreenUnlessStopped {
public:
    explicit ScreenUnlessStopped(const Listener& listener);
    ~ScreenUnlessStopped();
    ScreenUnlessStopped(const ScreenUnlessStopped&) = delete;
    ScreenUnlessStopped& operator=(const ScreenUnlessStopped&) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_ = false;
};

// Interpreter exit: listener loops end at their next check; waits (bounded) for the running
// bodies to leave their C++ loop.
void register_exit_hook();
// The interpreter is exiting: listener loops and waits end.
bool interpreter_exiting();

}  // namespace pellix::core::inbox_watch
