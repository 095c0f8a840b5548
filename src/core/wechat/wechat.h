// The facade: the caller's one object. It creates the driver on first need and keeps it, sends
// texts and files with retries and pacing under SEND_GATE, opens and closes pop-outs, manages the
// single listeners, the batch manager and the session-list watcher, and shuts the listeners down.
//
// Everything it drives is an object of the host: the driver, the listeners, the batch manager and
// the watcher are made through the names that pellix.wechat bound when it was loaded (read at each
// use, as a Python module's global names are) and called through host/. Core code runs without the
// GIL. Each field sits behind a small mutex that is held for one read or write only, never across
// a call or while the GIL is taken; the listen lock (see below) makes a listener's replacement one
// step. The session-list watcher and the memory of what was read are the process's, shared by
// every facade of it as the client is one (client_reading.h).
//
// Sources: facade.cpp (fields, lazy driver, guard, readiness, version), arguments.cpp (wrong
// input, answered before the guard looks for the driver), send.cpp (sends, pacing,
// the watcher's notice), own_echoes.cpp (the caller's own items registered with the chat's
// listeners: sends, forwards, sends while a listener is added), popout.cpp (pop-out open and
// close), late_popout.cpp (a pop-out an opening asked for and did not take), listen.cpp (single
// and batch listeners, shutdown), watch.cpp (session-list watching, the watcher's notices),
// client_reading.cpp (the watcher and the memory of what was read, the process's).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/input/own_items.h"
#include "core/wechat/client_reading.h"
#include "host/gil.h"
#include "host/log.h"
#include "host/pycall.h"
#include "host/pyobject.h"
#include "platform/types.h"

namespace pellix::core::wechat {

using platform::Text;

inline constexpr const char* MODULE_NAME = "pellix.wechat";

// Defaults of the operations, as declared.
inline constexpr double SEND_WAIT_SEC = 1.6;            // wait_seconds of the sends
inline constexpr double SEND_WAIT_BTN_SEC = 1.2;        // passed to the driver, which ignores it
inline constexpr double SINGLE_POLL_SEC = 0.18;         // interval_sec of add_listen_chat
inline constexpr double BATCH_POLL_SEC = 0.15;          // poll_sec of add_listens
inline constexpr double STOP_TIMEOUT_SEC = 1.5;         // timeout of stop_listen
inline constexpr double WATCH_INTERVAL_SEC = 1.0;       // interval_sec of get_new_message
inline constexpr double START_PAUSE_SEC = 0.1;          // start_listen's pause after each start
inline constexpr double THREADS_GONE_SEC = 2.0;         // shutdown's wait for its joined threads to be gone

const host::Logger& logger();

// A name that pellix.wechat bound at load (WeChatDriver, ChatWindowListener, SEND_GATE, ...), as
// it is now: a caller or a test that replaces one there changes what the facade does.
host::Object bound_name(const char* name);

// fn() inside `with SEND_GATE:`, SEND_GATE being the lock that pellix.wechat holds now (taken
// through its __enter__, given back through its __exit__, also when fn throws).
template <class Fn>
auto with_send_gate(Fn&& fn) -> decltype(fn()) {
    const host::Object gate = bound_name("SEND_GATE");
    host::call_method(gate, "__enter__", {});
    auto leave = [&] { host::call_method(gate, "__exit__", {host::Value(), host::Value(), host::Value()}); };
    if constexpr (std::is_void_v<decltype(fn())>) {
        try {
            fn();
        } catch (...) {
            leave();
            throw;
        }
        leave();
    } else {
        std::optional<decltype(fn())> result;
        try {
            result.emplace(fn());
        } catch (...) {
            leave();
            throw;
        }
        leave();
        return std::move(*result);
    }
}

// The process lets go of its reading of the client (ClientReading::forget) and stops the watcher
// that ran with it: what a facade made after reads starts from nothing. The stand-in's reset calls
// it, as a desktop made anew is another client.
void renew_client_reading();

// The method guard's test for one call of a guarded operation of `self`: self._ensure_driver();
// when it gives false, the warning that begins with "[<op_name>]" is logged and false returned.
// Errors pass.
bool require_driver(const host::Object& self, const host::Object& op_name);

// Wrong input of the facade's operation `op` (its name), refused before anything touches the
// client: `arguments` maps each parameter to what the call gave it, defaults filled in. True when a
// value has the wrong type or value, or a setting the operation reads is wrong: the one line that
// names it was logged, and the operation gives its failure value (arguments.cpp). The operations
// whose arguments it checks: checks_arguments.
bool checks_arguments(const Text& op);
bool refuse_wrong_input(const Text& op, const host::Object& arguments);

// The watcher callback's body: on_new(chatwnd, msgs) for a non-empty batch; its errors are logged.
void forward_new_messages(const host::Object& on_new, const host::Object& chatwnd, const host::Object& msgs);

class Facade : public own_items::Readers, public std::enable_shared_from_this<Facade> {
public:
    Facade() : reading_(ClientReading::join(this)) {}
    ~Facade() override { reading_->leave(this); }
    Facade(const Facade&) = delete;
    Facade& operator=(const Facade&) = delete;

    // ------------------------------------------------------------ fields (each read or written whole)
    host::Object driver() const;
    void set_driver(host::Object d);
    // The single listeners by stripped title, in insertion order.
    std::vector<std::pair<host::Object, host::Object>> single_listeners() const;
    void set_single_listeners(std::vector<std::pair<host::Object, host::Object>> listeners);
    host::Object multi_manager() const;
    void set_multi_manager(host::Object m);
    // The watcher this facade started and that runs still (none: it started none, stopped it, or
    // another facade's replaced it). Setting it keeps a watcher as the process's, started by this
    // facade; setting none lets go of this facade's.
    host::Object newmsg_watcher() const;
    void set_newmsg_watcher(host::Object w);
    // The process's watcher, whichever facade started it (none: none runs).
    host::Object running_watcher() const;
    // What the watchers have learnt (the memory of the last one started), the process's for as
    // long as some facade lives: a watcher started after a stop goes on from it, and while none
    // runs the listeners of every facade go on from it and give their places back to it.
    host::Object watch_memory() const;
    void set_watch_memory(host::Object m);
    // Who hears the facade's notices about the chats (sends, openings, badges cleared, hand-overs):
    // the process's running watcher, or while none runs the memory kept for the next one (none:
    // neither). The memory offers those it can take without reading a chat.
    host::Object watcher_or_memory() const;
    // The memory kept for the next watcher, made when there is none yet.
    host::Object memory_for_readers();

    // For the cycle collector, with the GIL held: every host object the facade holds, and letting
    // them go. (Every field is written with the GIL held, so a collection sees one state.)
    void visit_held(const std::function<void(const host::Object&)>& visit) const;
    void clear_held();

    // ------------------------------------------------------------ lazy driver, readiness, version
    // The operations that call another operation of the facade take the facade's host object
    // `self` and call it through that object, so that a subclass's or an instance's replacement
    // takes effect.
    bool ensure_driver();
    bool is_logged_in(const host::Object& self);
    static host::Object version();

    // ------------------------------------------------------------ sends (after the guard)
    bool send_message(const host::Object& self, const host::Object& target, const host::Object& text,
                      const host::Object& wait_seconds);
    bool send_file(const host::Object& self, const host::Object& target, const host::Object& file_path,
                   const host::Object& wait_seconds);
    // Under SEND_GATE, before a send into `target` or an opening of its pop-out: a running watcher
    // reads the unread messages of the chats the entry could open first, as entering a chat clears
    // its badge; where the process's watcher runs or ran, the facade's driver counts for it what
    // its openings' pop-outs cleared (the watcher tells only the driver it runs with) (watch.cpp).
    void notify_watcher_before_entering(const host::Object& target);
    // Under SEND_GATE, after a send's driver call: a running watcher (while none runs, the memory
    // for the next one) is owed a read of what the badge of the chat the driver entered (its
    // last_entered_chat) showed right before the entry, which the entry cleared; where the driver
    // could not read that badge, a read of the chat from its last message (watch.cpp).
    void notify_watcher_entered(const host::Object& drv);
    // Under SEND_GATE, after an opening took `chat`'s pop-out: a running watcher reads the chat now
    // through it; while none runs, the next one is owed that read (watch.cpp).
    void notify_watcher_opened(const host::Object& chat);
    // The messages that came between the halves of the opening's double click on `chat`'s row
    // (which its next half cleared unread) are owed to the watcher's read. Returns their count:
    // -1 when the driver read nothing of the chat's badge.
    long long notify_watcher_gained(const host::Object& drv, const host::Object& chat);
    // A chat's reader changes from a running watcher to `listener` (single or batch), before the
    // listener starts: under SEND_GATE the watcher gives the chat up with the last message it read
    // there, and the listener goes on from that message (not from the newest at its start). The
    // watcher takes the chat back, with the listener's last message, once the listener has ended
    // (stopped, or its window gone). While no watcher runs, the memory kept for the next one does
    // the same: the listener goes on from where the chat's last reader stopped (watch.cpp).
    void hand_chat_to_listener(const host::Object& chat, const host::Object& listener);
    // The chat `name` as the client's search finds it: trimmed, ignoring case (the host's strip and
    // lower), for matching a send's target against the listeners' titles (listen.cpp).
    static Text search_key(const Text& name);
    // The listeners of the chat a send into `chat` may enter, by the search's rule: stored single
    // and batch listeners and those being added, with their titles (listen.cpp).
    std::vector<std::pair<Text, host::Object>> listeners_of(const host::Object& chat) const;
    // Every stored listener with its title (single ones, then the batch's) (listen.cpp).
    std::vector<std::pair<host::Object, host::Object>> all_listeners() const;
    // The batch manager's listener of `title` (none).
    host::Object batch_listener(const host::Object& title) const;
    // `listener` reads its chat beside `other` (the single and the batch listener of one chat);
    // nothing when either is none or of another make.
    static void read_beside(const host::Object& listener, const host::Object& other);
    // A new batch listener's starting point fixed as add_listens hands it its chat, after the
    // hand-over (Listener::fix_start); nothing for a listener of another make.
    static void fix_start(const host::Object& listener);

    // A listener being added to a chat (add_listen_chat, add_listens): the caller's sends into
    // the chat that may have reached it, from the moment its opening began until the listener
    // exists, which then expects their items as its own (own_echoes.cpp).
    struct Adding {
        Text key;   // search_key of the chat
        std::mutex mu;
        std::vector<std::pair<Text, Text>> sends;   // (mode, content)
    };
    std::shared_ptr<Adding> begin_adding(const host::Object& chat);
    void end_adding(const std::shared_ptr<Adding>& adding);
    // The sends kept for `adding` become `listener`'s own items (it has not started).
    static void pass_sends_while_adding(Adding& adding, const host::Object& listener);

    // An own item into `chat` (a send by the main window, a forward): the listeners of the chat
    // register it as their own echo before it is made, and are told after it whether it may have
    // reached the chat; a listener being added gets it kept for it (own_echoes.cpp).
    struct OwnEchoes {
        struct Mark {
            host::Object listener;
            Text title;          // the chat it reads
            host::Object ids;    // what it gave
        };
        const char* mode_name = "text";   // as given to expect_own_echoes
        Text mode, content;
        // The facade's own listeners only (a road every facade hears of itself, a forward); else
        // also the chat's reader in the process's memory, whichever facade's it is.
        bool own_listeners_only = false;
        std::vector<Mark> marks;
        std::vector<std::shared_ptr<Adding>> adding;
        // Only the chat named exactly `chat` (the one the send entered) keeps the registration.
        void keep_only(const Text& chat);
        void done(bool reached);
    };
    // `told`: listeners told already, skipped (and whether only the facade's own are told).
    OwnEchoes expect_own_echoes(const host::Object& chat, const char* mode, const host::Object& content,
                                const OwnEchoes* told = nullptr, bool own_listeners_only = false) const;
    // Once the own item of `echoes` may have reached `chat` (the one it entered): the chat's
    // listeners not told before it was made are told now. Such a listener was added while the item
    // waited for the screen (a batch listener of add_listens, whose start lies before the item);
    // for one that has read the chat since, a late registration is the best there is.
    void tell_listeners_added_since(OwnEchoes& echoes, const host::Object& chat) const;
    // An own item by a road below the facade (a forward) into `chat`: each forwarded item as it
    // reads (a text, a picture, a file) and each added text is registered as a send's is, with the
    // facade's own listeners (every facade that listens hears of the road); settled as a send's,
    // and told to the process's running watcher when it may have reached the chat, by one facade.
    std::function<void(bool reached)> expect(const Text& chat, const own_items::Items& items) override;
    // The facade's listeners hear of such roads from its first listener on.
    void read_own_items();
    // send() -> (sent, may have reached the chat), with the echoes registered around it.
    template <class Send>
    bool send_with_own_echoes(const host::Object& drv, const host::Object& target, const char* mode,
                              const host::Object& content, Send&& send);
    void notify_watcher_after_send(const host::Object& target, const host::Object& reply_kind,
                                   const host::Object& reply_text, const host::Object& reply_file_basename);
    // Under SEND_GATE, once the driver opened a chat's pop-out: the chats whose badge its clicks
    // may have cleared unread (another chat's row took a click) are owed a read by a running
    // watcher, or while none runs by the next one (watch.cpp).
    void notify_watcher_cleared(const host::Object& drv);

    // ------------------------------------------------------------ pop-outs (after the guard)
    // A pop-out an opening asked the client for and did not take: its chat, and the top-level
    // windows open when the opening began (late_popout.cpp).
    struct PopOutAsked {
        host::Object chat;
        std::vector<platform::Handle> before;
    };
    // The handles of the top-level windows now.
    static std::vector<platform::Handle> windows_now();
    // Each such pop-out is closed again if it appears, as nobody reads it and the client shows no
    // badge for its chat while it is open: a running watcher looks for it at its scans (and then
    // reads the chat); without one the caller's thread looks for a while, holding no lock.
    void pop_outs_not_taken(std::vector<PopOutAsked> asked);
    bool open_or_focus_child_window(const host::Object& title);
    // The driver's opening of `name`'s pop-out under SEND_GATE, with the watcher told before (the
    // unread messages of the chats it could open) and after (the other chats the clicks may have
    // cleared; the chat opened, read at once through its pop-out, as a listener starts from its
    // newest item). When it fails after asking the client for a pop-out, that ask is added to
    // `not_taken`.
    bool open_popout_gated(const host::Object& drv, const host::Object& name, const host::Kwargs& kwargs,
                           std::vector<PopOutAsked>& not_taken);
    bool close_chat_window(const host::Object& title);
    // Once the chat was opened for a listener: waits, as long as a listener's window lookup is
    // given (1.5 s), for the chat's own pop-out, the one a listener binds. False when it does not
    // come (the client refused or is slow to open it, and at most another chat's window, whose
    // name only contains the title, is there).
    bool wait_own_child_window(const host::Object& title);

    // ------------------------------------------------------------ listeners
    struct ListenOptions {
        host::Object need_nickname, poll_sec, auto_save_image, auto_save_file, file_ready_tries,
            file_ready_interval;
    };
    bool add_listen_chat(const host::Object& self, const host::Object& title, const host::Object& on_new,
                         const ListenOptions& opts);
    void add_listens(const host::Object& titles, const ListenOptions& opts);
    void start_listen();
    void stop_listen(const host::Object& title, const host::Value& join, const host::Value& timeout);
    host::Object get_listen_messages(const host::Object& clear);
    host::Object get_listen_message(const host::Object& self, const host::Object& clear);
    void shutdown(const host::Object& self);

    // ------------------------------------------------------------ session-list watching
    struct WatchOptions {
        host::Object interval_sec, need_nickname, auto_save_image, auto_save_file, include_muted,
            file_ready_tries, file_ready_interval;
    };
    bool get_new_message(const host::Object& on_new, const WatchOptions& opts);
    void stop_new_message_listen();

private:
    // One single listener under its stripped title; `key` is the title's text, taken before the
    // mutex is, so that no lookup under it needs the GIL.
    struct SingleEntry {
        Text key;
        host::Object title;
        host::Object listener;
    };
    static SingleEntry single_entry(host::Object title, host::Object listener);

    // The single listener stored under `title` (none), and its removal.
    host::Object single_listener(const Text& title) const;
    host::Object take_single_listener(const Text& title);
    void store_single_listener(const host::Object& title, const host::Object& listener);
    // The threads the facade has started and still knows: its listeners (stored, replaced and
    // outliving a stop, the batch manager's) and the watcher's.
    std::vector<host::Object> own_threads() const;

    std::once_flag reads_own_items_;
    // Makes replacing the listener of a title and storing the new one one step, whatever the
    // threads, so that no listener is left running unstored. Held across host calls (so never
    // taken while the GIL is held), never across a callback or a wait for a listener thread.
    std::mutex listen_mu_;
    // Replaced listeners that may still be finishing their last pass: stop_listen waits for them
    // too. Read whole and written whole, and changed only while listen_mu_ is held.
    std::vector<SingleEntry> retired_listeners() const;
    void set_retired_listeners(std::vector<SingleEntry> retired);
    // A listener between its creation and its storing (add_listen_chat), for the sends meanwhile.
    void add_starting(SingleEntry entry);
    void remove_starting(const host::Object& listener);
    struct EndAdding;
    struct Starting;
    // A running watcher (while none runs, its memory) hands a listener that takes `chat` the
    // caller's recent sends into it: it reads the chat itself (no live listener does).
    bool watcher_hands_sends(const host::Object& chat) const;

    // One field below read, or replaced, whole under mu_. A replacement changes held references
    // with the GIL held (see visit_held) and gives back the value it replaced, which the caller lets
    // go after the mutex is released.
    template <class T>
    T read_field(const T& field) const {
        std::lock_guard<std::mutex> lk(mu_);
        return field;
    }
    template <class T>
    T exchange_field(T& field, T value) {
        host::GilHold gil;
        std::lock_guard<std::mutex> lk(mu_);
        std::swap(field, value);
        return value;
    }

    mutable std::mutex mu_;   // each field below: one read or write at a time
    host::Object driver_;
    std::vector<SingleEntry> single_;   // insertion order
    std::vector<SingleEntry> retired_;
    std::vector<SingleEntry> starting_;   // created and not stored yet: sends find them
    std::vector<std::shared_ptr<Adding>> adding_;
    host::Object multi_;
    // The process's watcher and memory, this facade's share of them; set once, never replaced.
    const std::shared_ptr<ClientReading> reading_;
};

}  // namespace pellix::core::wechat
