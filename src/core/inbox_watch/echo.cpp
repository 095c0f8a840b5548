// Echo suppression of a listener's own replies: echo tokens and their digests, the recent-sent
// list (time-to-live per kind on the monotonic clock, 128 entries; a reply's entries live from the
// end of the first pass after the reply, and go to the listener that listens to the chat now), the
// echo test of a pass and the items that arrived between the pass's starting boundary and an echo.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/message/convo_seek.h"
#include "core/inbox_watch/inbox_watch.h"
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

Text path_base_name(const Text& path) {
    Text p = path;
    if (p.size() >= 2 && p[1] == u':' &&
        ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')))
        p = p.substr(2);
    const auto cut = p.find_last_of(u"\\/");
    return cut == Text::npos ? p : p.substr(cut + 1);
}

Text echo_token_for_send(const Text& mode, const Text& content) {
    const Text m = host::str_lower(host::str_strip(mode));
    const Text c = host::str_strip(content);
    if (m == u"image") return u"图片";
    if (m == u"file") {
        const Text base = path_base_name(c);
        return base.empty() ? Text(u"文件") : Text(u"文件|") + base;
    }
    return host::str_rstrip(c);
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

template <class Fn>
void Listener::along_successors(Fn&& fn) {
    Listener* cur = this;
    std::shared_ptr<Listener> keep;   // a successor is held while it is looked at
    while (cur) {
        std::shared_ptr<Listener> next;
        {
            PlainLockGuard held(cur->rs_lock);
            next = cur->successor_.lock();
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

void Listener::prune_recent_sent() {
    const double now = platform::backend().clock().now();
    // The lifetimes are read before the lock: a module read takes the GIL.
    const double ttl_text = ttl_of_kind(u"text"), ttl_image = ttl_of_kind(u"image"), ttl_file = ttl_of_kind(u"file");
    auto ttl = [&](const Text& kind) { return kind == u"file" ? ttl_file : kind == u"image" ? ttl_image : ttl_text; };
    PlainLockGuard held(rs_lock);
    std::vector<SentEntry> kept;
    for (const auto& e : recent_)
        if (!e.live_from || now - *e.live_from <= ttl(e.kind)) kept.push_back(e);
    if (kept.size() > static_cast<std::size_t>(RECENT_SENT_CAP))
        kept.erase(kept.begin(), kept.end() - RECENT_SENT_CAP);
    recent_.swap(kept);
}

std::uint64_t Listener::mark_recent_sent(Handle hwnd, const Text& token, const Text& kind) {
    if (hwnd == 0 || token.empty()) return 0;
    const double now = platform::backend().clock().now();
    const std::string digest = hash_text(token);
    const std::uint64_t id = next_entry_id();
    PlainLockGuard held(rs_lock);
    recent_.push_back(SentEntry{hwnd, digest, now, kind, id, now});
    if (recent_.size() > static_cast<std::size_t>(RECENT_SENT_CAP))
        recent_.erase(recent_.begin(), recent_.end() - RECENT_SENT_CAP);
    return id;
}

std::uint64_t Listener::expect_echo(Handle hwnd, const Text& token, const Text& kind) {
    if (hwnd == 0 || token.empty()) return 0;
    const double now = platform::backend().clock().now();
    const std::string digest = hash_text(token);
    const std::uint64_t id = next_entry_id();
    // Registered with the last successor, under its lock: a hand-over, which moves a predecessor's
    // entries under the same lock after the successor is linked, cannot leave it behind.
    along_successors([&](Listener& l, bool last) {
        if (!last) return false;
        l.recent_.push_back(SentEntry{hwnd, digest, now, kind, id, std::nullopt});
        if (l.recent_.size() > static_cast<std::size_t>(RECENT_SENT_CAP))
            l.recent_.erase(l.recent_.begin(), l.recent_.end() - RECENT_SENT_CAP);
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

void Listener::merge_recent_sent(std::vector<SentEntry>& list, std::vector<SentEntry> more) {
    if (more.empty()) return;
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    // ids grow with the registrations: their order is the list's
    std::stable_sort(list.begin(), list.end(), [](const SentEntry& a, const SentEntry& b) { return a.id < b.id; });
    if (list.size() > static_cast<std::size_t>(RECENT_SENT_CAP))
        list.erase(list.begin(), list.end() - RECENT_SENT_CAP);
}

void Listener::give_back_recent_sent(std::vector<SentEntry> entries) {
    PlainLockGuard held(rs_lock);
    merge_recent_sent(recent_, std::move(entries));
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
