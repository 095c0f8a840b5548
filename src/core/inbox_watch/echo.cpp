// Echo suppression of a listener's own replies: echo tokens and their digests, the recent-sent
// list (time-to-live per kind on the monotonic clock; a reply's entries live from the end of the
// first pass after the reply, and go to the listener that listens to the chat now; past 128
// entries those whose lifetime has run out go, never one still waiting for its echo), the
// echo test of a pass and the items that arrived between the pass's starting boundary and an echo.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/message/convo_seek.h"
#include "core/inbox_watch/inbox_watch.h"
#include "core/input/typepost.h"
#include "host/module_attr.h"
#include "host/pycall.h"
#include "host/pystr.h"
#include "host/settings.h"

namespace pellix::core::inbox_watch {

const host::Logger& logger() {
    static const host::Logger* log = new host::Logger(MODULE_NAME);   // used up to exit
    return *log;
}

double constant_real(const char* name, double shipped) {
    return host::py_float(host::module_attribute(MODULE_NAME, name, host::Value(shipped)));
}

long long constant_int(const char* name, long long shipped) {
    return host::py_int(host::module_attribute(MODULE_NAME, name, host::Value(shipped)));
}

bool constant_truth(const char* name, bool shipped) {
    return host::py_truthy(host::module_attribute(MODULE_NAME, name, host::Value(shipped)));
}

// ---------------------------------------------------------------- tokens

std::string hash_text(const Text& s) { return host::md5_hex_utf8(host::str_rstrip(s)); }

Text echo_token_for_send(const Text& mode, const Text& content) {
    const Text m = host::str_lower(host::str_strip(mode));
    const Text c = host::str_strip(content);
    if (m == u"image") return u"图片";
    if (m == u"file") {
        const Text base = typepost::path_base_name(c);
        return base.empty() ? Text(u"文件") : Text(u"文件|") + base;
    }
    // as the text was written: line breaks in the client's one form
    return typepost::written_form(host::str_rstrip(c));
}

Text echo_token_for_incoming(MessageType mtype, const Text& text, const std::optional<Text>& file_name) {
    if (mtype == MessageType::IMAGE) return u"图片";
    if (mtype == MessageType::FILE) {
        const Text name = host::str_strip(file_name.value_or(Text()));
        return name.empty() ? Text(u"文件") : Text(u"文件|") + name;
    }
    // A reply's token is trimmed at both ends, and the client may or may not keep a message's
    // leading blanks: trimmed here too, or a reply that begins with blanks comes back as new.
    return host::str_strip(text);
}

// ---------------------------------------------------------------- the plain lock

bool PlainLock::acquire(bool blocking, double timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!locked_) {
        locked_ = true;
        return true;
    }
    if (!blocking) return false;
    if (timeout < 0) {
        cv_.wait(lk, [&] { return !locked_; });
    } else {
        const auto limit = std::chrono::duration<double>(std::min(timeout, 1e9));
        if (!cv_.wait_for(lk, limit, [&] { return !locked_; })) return false;
    }
    locked_ = true;
    return true;
}

void PlainLock::release() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (!locked_) throw std::runtime_error("release unlocked lock");
        locked_ = false;
    }
    cv_.notify_one();
}

bool PlainLock::locked() const {
    std::lock_guard<std::mutex> lk(mu_);
    return locked_;
}

// ---------------------------------------------------------------- the recent-sent list

namespace {

std::uint64_t next_entry_id() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

}  // namespace

std::shared_ptr<Listener> Listener::live_successor() const {
    std::shared_ptr<SuccessorLink> link;
    {
        std::lock_guard<std::mutex> lk(link_->mu);
        link = link_->next;
    }
    // A successor replaced in its turn and dropped since is passed over: its own successor's
    // link is still held by its link. The first that exists is linked to directly from then on,
    // so a walk costs no more for the replacements it has passed once.
    bool passed = false;
    while (link) {
        std::shared_ptr<Listener> l;
        std::shared_ptr<SuccessorLink> after;
        {
            std::lock_guard<std::mutex> lk(link->mu);
            l = link->listener.lock();
            after = link->next;
        }
        if (l) {
            if (passed) {
                std::lock_guard<std::mutex> lk(link_->mu);
                link_->next = link;
            }
            return l;
        }
        passed = true;
        link = std::move(after);
    }
    return nullptr;
}

template <class Fn>
void Listener::along_successors(Fn&& fn) {
    Listener* cur = this;
    std::shared_ptr<Listener> keep;   // a successor is held while it is looked at
    while (cur) {
        std::shared_ptr<Listener> next;
        {
            PlainLockGuard held(cur->rs_lock);
            next = cur->live_successor();
            if (fn(*cur, !next)) return;
        }
        keep = std::move(next);
        cur = keep.get();
    }
}

std::shared_ptr<Listener> Listener::echo_home() {
    std::shared_ptr<Listener> home;
    along_successors([&](Listener& l, bool last) {
        if (last) home = l.weak_from_this().lock();
        return last;
    });
    // a listener that no shared owner holds (never the case for the host's) stands for itself
    return home ? home : std::shared_ptr<Listener>(std::shared_ptr<Listener>(), this);
}

double Listener::ttl_of_kind(const Text& kind) const {
    if (kind == u"file") return constant_real("ECHO_TTL_FILE_SEC", ECHO_TTL_FILE_SEC);
    if (kind == u"image") return constant_real("ECHO_TTL_IMAGE_SEC", ECHO_TTL_IMAGE_SEC);
    return constant_real("ECHO_TTL_TEXT_SEC", ECHO_TTL_TEXT_SEC);
}

Listener::EchoLifetimes Listener::echo_lifetimes() const {
    return EchoLifetimes{ttl_of_kind(u"text"), ttl_of_kind(u"image"), ttl_of_kind(u"file")};
}

bool Listener::EchoLifetimes::ran_out(const SentEntry& e, double now) const {
    const double ttl = e.kind == u"file" ? file : e.kind == u"image" ? image : text;
    return e.live_from && now - *e.live_from > ttl;
}

void Listener::keep_within_cap(std::vector<SentEntry>& list, double now, const EchoLifetimes& ttl) {
    // Only entries whose lifetime has run out go for room: one still waiting for its echo (a
    // listener far behind a flood it answers) stays, or the echo comes back as a message.
    if (list.size() <= static_cast<std::size_t>(RECENT_SENT_CAP)) return;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const SentEntry& e) { return ttl.ran_out(e, now); }),
               list.end());
}

void Listener::prune_recent_sent() {
    const double now = platform::backend().clock().now();
    const EchoLifetimes ttl = echo_lifetimes();   // before the lock: a module read takes the GIL
    PlainLockGuard held(rs_lock);
    recent_.erase(std::remove_if(recent_.begin(), recent_.end(), [&](const SentEntry& e) { return ttl.ran_out(e, now); }),
                  recent_.end());
}

std::uint64_t Listener::mark_recent_sent(Handle hwnd, const Text& token, const Text& kind) {
    if (hwnd == 0 || token.empty()) return 0;
    const double now = platform::backend().clock().now();
    const EchoLifetimes ttl = echo_lifetimes();
    const std::string digest = hash_text(token);
    const std::uint64_t id = next_entry_id();
    PlainLockGuard held(rs_lock);
    recent_.push_back(SentEntry{hwnd, digest, now, kind, id, now});
    keep_within_cap(recent_, now, ttl);
    return id;
}

std::uint64_t Listener::expect_echo(Handle hwnd, const Text& token, const Text& kind) {
    if (token.empty()) return 0;
    const double now = platform::backend().clock().now();
    const EchoLifetimes ttl = echo_lifetimes();
    const std::string digest = hash_text(token);
    const std::uint64_t id = next_entry_id();
    // Registered with the last successor, under its lock: a hand-over, which moves a predecessor's
    // entries under the same lock after the successor is linked, cannot leave it behind.
    // Where the window could not be told (its lookup failed), the item is expected in the window
    // the listener binds (expect_echoes_in gives every entry that handle), or has bound.
    along_successors([&](Listener& l, bool last) {
        if (!last) return false;
        l.recent_.push_back(SentEntry{hwnd != 0 ? hwnd : l.bound_hwnd_, digest, now, kind, id, std::nullopt});
        keep_within_cap(l.recent_, now, ttl);
        return true;
    });
    return id;
}

void Listener::note_replied(const std::vector<std::uint64_t>& ids) {
    along_successors([&](Listener& l, bool) {
        const long long passes = l.passes_begun_.load();
        for (SentEntry& e : l.recent_)
            if (e.returned_after < 0 && std::find(ids.begin(), ids.end(), e.id) != ids.end()) e.returned_after = passes;
        return false;
    });
}

void Listener::start_echo_lifetimes(long long pass) {
    auto due = [pass](const SentEntry& e) { return !e.live_from && e.returned_after >= 0 && e.returned_after < pass; };
    {
        PlainLockGuard held(rs_lock);
        if (std::none_of(recent_.begin(), recent_.end(), due)) return;
    }
    const double now = platform::backend().clock().now();
    PlainLockGuard held(rs_lock);
    for (SentEntry& e : recent_)
        if (due(e)) e.live_from = now;
}

bool Listener::match_recent_sent(Handle hwnd, const Text& token, const Text& kind, bool consume,
                                 std::vector<SentEntry>* taken) {
    if (hwnd == 0 || token.empty()) return false;
    prune_recent_sent();
    const std::string digest = hash_text(token);
    PlainLockGuard held(rs_lock);
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
        if (it->hwnd == hwnd && it->digest == digest && it->kind == kind) {
            if (consume) {
                if (taken) taken->push_back(*it);
                recent_.erase(std::next(it).base());
            }
            return true;
        }
    }
    return false;
}

void Listener::merge_recent_sent(std::vector<SentEntry>& list, std::vector<SentEntry> more, double now,
                                 const EchoLifetimes& ttl) {
    if (more.empty()) return;
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    // ids grow with the registrations: their order is the list's
    std::stable_sort(list.begin(), list.end(), [](const SentEntry& a, const SentEntry& b) { return a.id < b.id; });
    keep_within_cap(list, now, ttl);
}

void Listener::give_back_recent_sent(std::vector<SentEntry> entries) {
    if (entries.empty()) return;
    const double now = platform::backend().clock().now();
    const EchoLifetimes ttl = echo_lifetimes();
    // To the listener of the chat now, as a reply's registration goes: a successor that took over
    // meanwhile handles the echo.
    along_successors([&](Listener& l, bool last) {
        if (!last) return false;
        merge_recent_sent(l.recent_, std::move(entries), now, ttl);
        return true;
    });
}

void Listener::hold_echo_entries(std::vector<SentEntry> used) {
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        // Never handed over here: the thread is busy with a pass, not resting.
        if (!handed_over_) {
            echo_held_ = std::move(used);
            return;
        }
    }
    give_back_recent_sent(std::move(used));
}

void Listener::release_echo_entries() {
    std::vector<SentEntry> held;
    {
        std::lock_guard<std::mutex> lock(state_mu_);
        held.swap(echo_held_);   // empty once handed over: the successor has them
    }
    give_back_recent_sent(std::move(held));
}

void Listener::withdraw_recent_sent(const std::vector<std::uint64_t>& ids) {
    along_successors([&](Listener& l, bool) {
        l.recent_.erase(std::remove_if(l.recent_.begin(), l.recent_.end(),
                                       [&](const SentEntry& e) {
                                           return std::find(ids.begin(), ids.end(), e.id) != ids.end();
                                       }),
                        l.recent_.end());
        return false;
    });
}

std::vector<SentEntry> Listener::recent_sent() {
    PlainLockGuard held(rs_lock);
    return recent_;
}

void Listener::set_recent_sent(std::vector<SentEntry> entries) {
    for (auto& e : entries) {
        if (e.id == 0) e.id = next_entry_id();
        if (!e.live_from) e.live_from = e.time;
    }
    PlainLockGuard held(rs_lock);
    recent_.swap(entries);
}

bool Listener::is_self_echo(Handle hwnd, MessageType mtype, const Text& text, const std::optional<Text>& file_name,
                            std::vector<SentEntry>* taken) {
    if (hwnd == 0 || mtype == MessageType::SYSTEM) return false;
    const Text token = echo_token_for_incoming(mtype, text, file_name);
    switch (mtype) {
        case MessageType::TEXT: return match_recent_sent(hwnd, token, u"text", true, taken);
        case MessageType::IMAGE: return match_recent_sent(hwnd, u"图片", u"image", true, taken);
        case MessageType::FILE: {
            bool matched = false;
            if (token.compare(0, 3, u"文件|") == 0) matched = match_recent_sent(hwnd, token, u"file", true, taken);
            const bool bare = match_recent_sent(hwnd, u"文件", u"file", true, taken);
            return matched || bare;
        }
        default: return false;
    }
}

std::vector<Element> Listener::collect_backfill_before_echo(const std::optional<Element>& echo_item,
                                                            const std::optional<std::string>& old_boundary_key,
                                                            long long max_scan) {
    if (!echo_item || !old_boundary_key || old_boundary_key->empty()) return {};
    auto prev = convo_seek::get_prev_message_item(echo_item);
    if (!prev) return {};
    if (boundary_key(prev) == old_boundary_key) return {};
    std::vector<Element> missing;
    auto cur = prev;
    long long steps = 0;
    while (cur && steps < max_scan) {
        if (boundary_key(cur) == old_boundary_key) return missing;
        missing.push_back(*cur);
        cur = convo_seek::get_prev_message_item(cur);
        ++steps;
    }
    return {};
}

}  // namespace pellix::core::inbox_watch
