// What the process reads of its one client, shared by every facade of the process: the
// session-list watcher that runs (one, as the client is one), which facade started it, the memory
// of what was read (the one the running watcher reads with; while none runs, the one the next
// follows, which serves the listeners' hand-overs meanwhile), and whether a watcher runs or ran.
// Two facades (two modules of one bot) so never read one chat apart: neither delivers again what
// the other read, and neither loses what the other cleared.
//
// It lives while some facade holds it; the process keeps it weakly, so once every facade is gone
// the next one starts from nothing, as it does after the process let go of it (forget: the
// stand-in's desktop made anew is another client). Each facade holds references of its own to
// the watcher and the memory (its share), so that the cycle collector, visiting a facade, meets
// each reference once: a cycle through the callbacks of several facades is freed with them. Shares change with
// the GIL held (see Facade::visit_held); the mutex is held for one read or write only, never
// across a call, and the references a write replaces are let go of after it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/pyobject.h"

namespace pellix::core::wechat {

class ClientReading {
public:
    // The process's reading with `facade` (an identity, never followed) among its holders; made
    // when none lives.
    static std::shared_ptr<ClientReading> join(const void* facade);
    // `facade` is gone: its share is let go of, and a watcher it started was started by nobody.
    void leave(const void* facade);
    // The process lets go of its reading: the next facade joins a new one, and the facades that
    // still live keep theirs, which no facade made after shares. Gives back the watcher that runs
    // with the reading let go of (none), which nobody stops otherwise.
    static host::Object forget();

    // The watcher that runs (none), as `facade`'s share holds it.
    host::Object watcher(const void* facade) const;
    // The same where `facade` started it, else none.
    host::Object watcher_started_by(const void* facade) const;
    // Keeps `w` (not none) as the watcher `facade` started, and gives back the one kept before
    // (none) and whether another facade (or one since gone) had started that one.
    struct Replaced {
        host::Object watcher;
        bool by_another = false;
    };
    Replaced replace_watcher(const void* facade, const host::Object& w);
    // Takes out the watcher where `facade` started it (none: it started none, or another facade's
    // replaced it).
    host::Object take_watcher_started_by(const void* facade);

    // The memory of what was read (none: no watcher ran and no listener needed one yet).
    host::Object memory(const void* facade) const;
    void set_memory(const host::Object& m);
    // The memory, `made` becoming it where there is none yet.
    host::Object keep_memory(const host::Object& made);

    // A watcher runs or ran with this reading: every facade's openings count for it what their
    // pop-out's showing cleared.
    bool watcher_ran() const;

    // `facade` hears of the caller's own items by roads below the facades (own_items.h), as every
    // facade that listens does; the first of them still there tells the watcher of such an item,
    // so that it is told once.
    void reads_own_items(const void* facade);
    bool tells_own_items(const void* facade) const;

    // For the cycle collector, with the GIL held: `facade`'s references, and letting them go (a
    // share let go of is filled no more).
    void visit_share(const void* facade, const std::function<void(const host::Object&)>& visit) const;
    void clear_share(const void* facade);

private:
    struct Share {
        const void* facade = nullptr;
        bool cleared = false;
        host::Object watcher, memory;
    };
    const Share* share_of(const void* facade) const;   // under mu_
    // Sets one field in every share that is not cleared, each a reference of its own; the
    // references replaced go to `dropped`, let go of after the mutex.
    void set_everywhere(host::Object Share::*field, const host::Object& value, std::vector<host::Object>& dropped);

    mutable std::mutex mu_;
    std::vector<Share> shares_;
    const void* starter_ = nullptr;   // who started the watcher kept (none: nobody, or one gone)
    std::vector<const void*> own_item_readers_;   // reads_own_items, in order
    bool watcher_ran_ = false;
};

}  // namespace pellix::core::wechat
