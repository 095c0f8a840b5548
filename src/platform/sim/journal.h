// The call journal of the simulated desktop: every interface call, recorded before it returns. It
// keeps the latest records only (knob journal_size), so that a long run holds steady; the sequence
// numbers go on counting, so marks stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/jval.h"

namespace pellix::platform::simulated {

struct Record {
    std::uint64_t seq = 0;
    double time = 0;
    std::string thread;   // small stable label of the calling OS thread ("T1", "client", ...)
    std::string iface;    // "uia", "windows", "input", "clipboard", "process", "settings", ...
    std::string op;
    JList args;
    JVal result;
    std::optional<std::string> error;   // exception class name
    std::string error_message;
};

struct JournalQuery {
    std::optional<std::string> op;
    std::optional<std::string> iface;
    std::optional<std::string> thread;
    std::optional<std::uint64_t> since;   // records with seq >= since
    std::optional<std::uint64_t> serial;  // an element argument or result with this node serial
    std::optional<std::uint64_t> window;  // a handle argument equal to this window handle
};

// Trims a log of the stand-in (a window's messages, the client's events) to its latest `keep`
// entries once it holds twice as many: bounded like the journal, at a cost spread over the adds.
template <class Log>
void keep_latest(Log& log, std::size_t keep) {
    if (log.size() > 2 * keep) log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(keep));
}

class Journal {
public:
    void add(Record r);                     // assigns seq
    std::vector<Record> query(const JournalQuery& q) const;
    std::size_t count(const JournalQuery& q) const;
    std::uint64_t mark() const;             // the seq the next record will get
    void clear();                           // drops the records; seq keeps counting
    void set_capacity(long long records);   // the oldest records beyond it are dropped (at least 1)
    std::size_t capacity() const;

    // Around fork() (platform/sim/fork.cpp): the locks taken, then given back in the parent and
    // renewed in the child.
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

private:
    static bool matches(const Record& r, const JournalQuery& q);
    mutable std::mutex m_;
    std::deque<Record> records_;
    std::size_t capacity_ = 20000;
    std::uint64_t next_seq_ = 1;
};

// Label of the calling OS thread: "T1", "T2", ... in order of first use since the last reset,
// unless the thread named itself.
std::string thread_label();
// Thread id the desktop reports for the calling thread (GetCurrentThreadId).
std::uint32_t thread_sim_id();
// Names the calling thread (the stand-in's own threads).
void name_thread(const std::string& label, std::uint32_t sim_id);
// Starts a new labelling generation (reset): unnamed threads get fresh labels on next use.
void reset_thread_labels();
// The labels' lock around fork() (platform/sim/fork.cpp).
void lock_thread_labels();
void unlock_thread_labels();

}  // namespace pellix::platform::simulated
