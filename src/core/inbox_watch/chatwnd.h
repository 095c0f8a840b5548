// ChatWnd: the per-chat handle of batch listening. It holds the chat's title and its current
// reply function (the one the batch manager last received from the chat's listener), guarded by
// the handle's own plain lock, which is the host's lock and is held for one read or write only,
// never while the reply function runs. Handles compare and hash by identity.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "host/pyobject.h"

namespace pellix::core::inbox_watch {

class ChatWnd {
public:
    // `lock` none: a new plain lock of the host.
    ChatWnd(host::Object title, host::Object reply_fn, host::Object lock);

    // The fields, each read or written whole (the host's threads may read them at any time).
    host::Object title() const { return get(title_); }
    void set_title(host::Object t) { put(title_, std::move(t)); }
    host::Object reply_fn() const { return get(reply_fn_); }
    void set_reply_fn(host::Object fn) { put(reply_fn_, std::move(fn)); }
    host::Object lock() const { return get(lock_); }
    void set_lock(host::Object l) { put(lock_, std::move(l)); }

    // For the cycle collector, with the GIL held (every field is written with it held): the three
    // fields, and letting them go.
    void visit_held(const std::function<void(const host::Object&)>& visit) const;
    void clear_held();

    // _update_reply_fn: stores `fn` under the handle's lock.
    void update_reply_fn(const host::Object& fn);
    // The reply operations: the reply function's result, or none for false (an argument that is
    // no str or empty, and no reply function yet, each with its line). Errors of the reply
    // function pass to the caller.
    std::optional<host::Object> reply(const host::Object& text);
    std::optional<host::Object> reply_file(const host::Object& file_path);
    std::optional<host::Object> reply_image(const host::Object& image_path);

private:
    host::Object get(const host::Object& field) const;
    void put(host::Object& field, host::Object value);   // the old value is dropped unlocked
    host::Object locked_reply_fn() const;
    // The reply function called with `content` (none: refused already).
    std::optional<host::Object> send(const std::optional<host::Object>& content, const char* mode,
                                     const char* warning) const;

    mutable std::mutex mu_;   // memory safety of the fields; never held across a host call
    host::Object title_;
    host::Object reply_fn_;
    host::Object lock_;
};

}  // namespace pellix::core::inbox_watch
