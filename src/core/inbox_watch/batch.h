// The batch listening manager: one chat handle (ChatWnd) and one unstarted listener per chat title,
// started and stopped together; every message its listeners deliver is queued under the chat's
// handle until the caller fetches the queue, and handed to the manager's own callback when it has
// one. It has no thread: its message handler runs on the listener threads.
//
// The listeners and handles are host objects made through inbox_watch's names (ChatWindowListener,
// ChatWnd), read at each use. Locks: the two title maps sit behind one small mutex held for one
// lookup or insertion; the queue behind the plain lock `_lock`, held for one append or for one copy
// and clearing. Neither is held while a host call runs (so never while the GIL is being taken),
// and no host object is dropped under them. A third mutex makes adding, starting and stopping
// the listeners one step each.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/inbox_watch/inbox_watch.h"
#include "host/pyobject.h"

namespace pellix::core::inbox_watch {

class MultiChatManager {
public:
    struct Settings {
        host::Object need_nickname, poll_sec, auto_save_image, auto_save_file, save_base_dir,
            file_ready_tries, file_ready_interval;
    };

    // Stores the defaults and counts the callback's parameters; the titles come with add_listens.
    MultiChatManager(const host::Object& on_message, const host::Object& driver, const host::Object& need_nickname,
                     const host::Object& poll_sec, const host::Object& auto_save_image,
                     const host::Object& auto_save_file, const host::Object& save_base_dir);

    // The handler that every listener of this manager calls (a host callable of three parameters),
    // made by the binding once the manager exists.
    void set_handler(host::Object handler) { handler_ = std::move(handler); }
    const host::Object& handler() const { return handler_; }

    void add_listens(const host::Object& titles, const Settings& s);
    void on_message_from_listener(const host::Object& group, const host::Object& msg,
                                  const host::Object& reply_callable);
    // Starts each listener that has never started; one that has run and ended is left alone, with
    // a warning. Each listener started keeps `keeper` (the manager's host object) alive until its
    // run ends: a running listener keeps its manager, as a thread keeps the object of its bound
    // callback.
    void start_all(const host::Object& keeper);
    void stop_all(const host::Value& join, const host::Value& timeout);
    std::vector<std::pair<host::Object, bool>> alive();
    // (handle, its queued messages) in the queue's order; emptied when `clear`.
    std::vector<std::pair<host::Object, std::vector<host::Object>>> get_listen_messages(bool clear);
    host::Object get_chat_wnd(const host::Object& title) const;

    // For the cycle collector, with the GIL held: every host object the manager holds, and letting
    // go of those that no listener thread reads (the title maps, the handler, the driver). Held
    // references change with the GIL only, so a collection sees one state.
    void visit_held(const std::function<void(const host::Object&)>& visit) const;
    void clear_held();

    // ------------------------------------------------------------ fields, read whole
    std::vector<std::pair<host::Object, host::Object>> listeners() const;        // title -> listener
    std::vector<std::pair<host::Object, host::Object>> chat_wnd_by_title() const;  // title -> handle
    std::vector<std::pair<host::Object, std::vector<host::Object>>> msg_queue();
    PlainLock& lock() { return lock_; }
    bool need_nickname_default() const { return need_nickname_default_; }
    const host::Object& poll_sec_default() const { return poll_sec_default_; }
    const host::Object& driver() const { return driver_; }
    bool auto_save_image_default() const { return auto_save_image_default_; }
    bool auto_save_file_default() const { return auto_save_file_default_; }
    const host::Object& save_base_dir_default() const { return save_base_dir_default_; }
    const host::Object& user_cb() const { return user_cb_; }
    long long user_cb_param_count() const { return user_cb_param_count_; }

private:
    struct Entry {
        Text key;            // the stripped title
        host::Object title;  // the same, as a host text
        host::Object value;
    };
    struct Queued {
        host::Object handle;
        std::vector<host::Object> messages;
    };
    std::optional<Entry> find(const std::vector<Entry>& map, const Text& key) const;
    static std::vector<std::pair<host::Object, host::Object>> pairs(const std::vector<Entry>& map);

    // One add_listens, start_all or stop request at a time, so that a title never gets two
    // listeners and no listener is started twice. Held across host calls (never taken while the
    // GIL is held), never across a callback or a wait for a listener thread.
    std::mutex life_mu_;

    mutable std::mutex maps_mu_;
    std::vector<Entry> listeners_;   // insertion order
    std::vector<Entry> handles_;

    PlainLock lock_;                 // _lock: the queue only
    std::vector<Queued> queue_;      // by handle identity, in the order of first messages

    bool need_nickname_default_ = true;
    host::Object poll_sec_default_;
    host::Object driver_;
    bool auto_save_image_default_ = false;
    bool auto_save_file_default_ = false;
    host::Object save_base_dir_default_;
    host::Object user_cb_;
    long long user_cb_param_count_ = 0;
    bool user_cb_takes_reply_ = false;   // as a listener's callback (core/inbox_watch/inbox_watch.h)
    host::Object handler_;
};

}  // namespace pellix::core::inbox_watch
