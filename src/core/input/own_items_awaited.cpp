// The library's own sends whose item a chat's list may not show yet (own_items.h). One registry for
// the process; its mutex is held for one operation on it, never across a platform call, and the
// elements of entries let go of are released after it.
#include <algorithm>
#include <mutex>

#include "core/input/own_items.h"
#include "host/pystr.h"
#include "platform/backend.h"

namespace pellix::core::own_items {

namespace {

struct AwaitedEntry {
    std::uint64_t id = 0;
    bool entered = false;
    Text key;   // the chat's, chat_key(): made before the registry's mutex is taken
    Awaited send;
};

struct AwaitedRegistry {
    std::mutex mu;
    std::uint64_t next_id = 1;
    std::vector<AwaitedEntry> entries;   // in the order the sends registered
};

AwaitedRegistry& awaited_registry() {
    static AwaitedRegistry* r = new AwaitedRegistry();   // used up to exit
    return *r;
}

double now() { return platform::backend().clock().now(); }

// Chats compare by name as the search finds them (trimmed, ignoring case) where both sends know it.
Text chat_key(const Text& chat) { return chat.empty() ? Text() : host::str_lower(host::str_strip(chat)); }

bool same_chat(const AwaitedEntry& a, const AwaitedEntry& b) {
    if (!a.key.empty() && !b.key.empty()) return a.key == b.key;
    return a.send.window != 0 && a.send.window == b.send.window;
}

// Takes the entries out of time out of the registry (under its mutex), to be let go of after it.
std::vector<AwaitedEntry> take_expired(AwaitedRegistry& r, double t) {
    std::vector<AwaitedEntry> gone;
    auto keep = std::stable_partition(r.entries.begin(), r.entries.end(),
                                      [&](const AwaitedEntry& e) { return !e.entered || t - e.send.at <= AWAIT_SEC; });
    std::move(keep, r.entries.end(), std::back_inserter(gone));
    r.entries.erase(keep, r.entries.end());
    return gone;
}

}  // namespace

AwaitedSend::AwaitedSend(Awaited send) {
    send.at = now();
    Text key = chat_key(send.chat);
    AwaitedRegistry& r = awaited_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    id_ = r.next_id++;
    r.entries.push_back(AwaitedEntry{id_, false, std::move(key), std::move(send)});
}

AwaitedSend::~AwaitedSend() {
    if (entered_) return;
    std::optional<AwaitedEntry> gone;
    AwaitedRegistry& r = awaited_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const AwaitedEntry& e) { return e.id == id_; });
    if (it == r.entries.end()) return;
    gone = std::move(*it);
    r.entries.erase(it);
    // `gone` is released after the mutex: declared before the guard
}

void AwaitedSend::entered() {
    entered_ = true;
    const double t = now();
    AwaitedRegistry& r = awaited_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    for (auto& e : r.entries)
        if (e.id == id_) {
            e.entered = true;
            e.send.at = t;
        }
}

std::vector<std::pair<std::uint64_t, Awaited>> AwaitedSend::earlier() const {
    const double t = now();
    std::vector<AwaitedEntry> expired;
    std::vector<std::pair<std::uint64_t, Awaited>> out;
    AwaitedRegistry& r = awaited_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    expired = take_expired(r, t);
    auto self = std::find_if(r.entries.begin(), r.entries.end(), [&](const AwaitedEntry& e) { return e.id == id_; });
    if (self == r.entries.end()) return out;
    for (auto it = r.entries.begin(); it != self; ++it)
        if (it->entered && it->send.what == self->send.what && same_chat(*self, *it))
            out.emplace_back(it->id, it->send);
    return out;   // `expired` is released after the mutex: declared before the guard
}

void AwaitedSend::seen(const std::vector<std::uint64_t>& ids) {
    std::vector<AwaitedEntry> gone;
    AwaitedRegistry& r = awaited_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto keep = std::stable_partition(r.entries.begin(), r.entries.end(), [&](const AwaitedEntry& e) {
        return std::find(ids.begin(), ids.end(), e.id) == ids.end();
    });
    std::move(keep, r.entries.end(), std::back_inserter(gone));
    r.entries.erase(keep, r.entries.end());
}

void AwaitedSend::forget_all() {
    std::vector<AwaitedEntry> gone;
    AwaitedRegistry& r = awaited_registry();
    std::lock_guard<std::mutex> lock(r.mu);
    gone.swap(r.entries);
}

}  // namespace pellix::core::own_items
