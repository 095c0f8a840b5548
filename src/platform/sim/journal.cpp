#include "platform/sim/journal.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

namespace pellix::platform::simulated {

namespace {

std::atomic<std::uint64_t> g_generation{1};
std::mutex g_label_mutex;
std::uint32_t g_next_label = 1;

// Trivially destructible on purpose: on Windows (mingw) a thread_local with a destructor is
// destroyed by the runtime's thread-exit callbacks, which take the loader lock; the desktop's own
// threads, ending at interpreter exit while Python threads end too, then never finished, and
// joining them hung the exit.
struct ThreadName {
    std::uint64_t generation = 0;
    bool named = false;
    char label[48] = {};   // labels are short ("T12", "client")
    std::uint32_t sim_id = 0;
};
static_assert(std::is_trivially_destructible_v<ThreadName>);
thread_local ThreadName t_name;

void set_label(const std::string& label) {
    const std::size_t n = label.copy(t_name.label, sizeof t_name.label - 1);
    t_name.label[n] = '\0';
}

void ensure_label() {
    if (t_name.named) return;
    auto gen = g_generation.load();
    if (t_name.generation == gen) return;
    std::lock_guard<std::mutex> lock(g_label_mutex);
    std::uint32_t n = g_next_label++;
    t_name.generation = gen;
    set_label("T" + std::to_string(n));
    t_name.sim_id = 1000 + n;
}

bool mentions_serial(const JVal& v, std::uint64_t serial) {
    if (auto e = std::get_if<JElem>(&v.v)) return e->serial == serial;
    if (auto l = std::get_if<JList>(&v.v)) {
        for (const auto& x : *l)
            if (mentions_serial(x, serial)) return true;
    }
    return false;
}

bool mentions_handle(const JVal& v, std::uint64_t h) {
    if (auto u = std::get_if<std::uint64_t>(&v.v)) return *u == h;
    if (auto i = std::get_if<std::int64_t>(&v.v)) return static_cast<std::uint64_t>(*i) == h;
    return false;
}

}  // namespace

std::string thread_label() {
    ensure_label();
    return t_name.label;
}

std::uint32_t thread_sim_id() {
    ensure_label();
    return t_name.sim_id;
}

void name_thread(const std::string& label, std::uint32_t sim_id) {
    t_name.named = true;
    set_label(label);
    t_name.sim_id = sim_id;
}

void reset_thread_labels() {
    std::lock_guard<std::mutex> lock(g_label_mutex);
    g_next_label = 1;
    g_generation.fetch_add(1);
}

void Journal::add(Record r) {
    std::lock_guard<std::mutex> lock(m_);
    r.seq = next_seq_++;
    records_.push_back(std::move(r));
    while (records_.size() > capacity_) records_.pop_front();
}

void Journal::set_capacity(long long records) {
    std::lock_guard<std::mutex> lock(m_);
    capacity_ = static_cast<std::size_t>(std::max<long long>(1, records));
    while (records_.size() > capacity_) records_.pop_front();
}

std::size_t Journal::capacity() const {
    std::lock_guard<std::mutex> lock(m_);
    return capacity_;
}

bool Journal::matches(const Record& r, const JournalQuery& q) {
    if (q.since && r.seq < *q.since) return false;
    if (q.op && r.op != *q.op) return false;
    if (q.iface && r.iface != *q.iface) return false;
    if (q.thread && r.thread != *q.thread) return false;
    if (q.serial) {
        bool hit = mentions_serial(r.result, *q.serial);
        for (const auto& a : r.args) hit = hit || mentions_serial(a, *q.serial);
        if (!hit) return false;
    }
    if (q.window) {
        bool hit = false;
        for (const auto& a : r.args) hit = hit || mentions_handle(a, *q.window);
        if (!hit) return false;
    }
    return true;
}

std::vector<Record> Journal::query(const JournalQuery& q) const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<Record> out;
    for (const auto& r : records_)
        if (matches(r, q)) out.push_back(r);
    return out;
}

std::size_t Journal::count(const JournalQuery& q) const {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t n = 0;
    for (const auto& r : records_)
        if (matches(r, q)) ++n;
    return n;
}

std::uint64_t Journal::mark() const {
    std::lock_guard<std::mutex> lock(m_);
    return next_seq_;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(m_);
    records_.clear();
}

void lock_thread_labels() { g_label_mutex.lock(); }
void unlock_thread_labels() { g_label_mutex.unlock(); }

}  // namespace pellix::platform::simulated
