// Generic platform faults: the nth call of an operation (and the following ones) throws, returns a
// Win32 failure value, or is delayed; optionally only when a predicate over the arguments holds.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/jval.h"

namespace pellix::platform::simulated {

enum class FaultError { None, Platform, Gone, Timeout };

struct FaultSpec {
    std::string op;
    int nth = 1;
    std::optional<int> times = 1;   // none: forever
    std::function<bool(const JList&)> when;
    FaultError error = FaultError::None;
    std::optional<JVal> result;
    double delay = 0;
};

class Fault {
public:
    explicit Fault(FaultSpec s) : spec(std::move(s)) {}
    FaultSpec spec;
    int hits() const;
    void clear();
    bool cleared() const;

private:
    friend class Faults;
    mutable std::mutex m_;
    int seen_ = 0;
    int hits_ = 0;
    bool cleared_ = false;
};

class Faults {
public:
    std::shared_ptr<Fault> add(FaultSpec spec);
    // Drops every fault; the removed objects are handed back so that the caller destroys them
    // outside its own locks (a predicate may own a host object).
    std::vector<std::shared_ptr<Fault>> clear();
    // The fault that fires for this call, if any. Predicates run with no lock held.
    std::shared_ptr<Fault> check(const std::string& op, const JList& args);

    // Around fork() (platform/sim/fork.cpp): the locks taken, then given back in the parent and
    // renewed in the child.
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

private:
    std::mutex m_;
    std::vector<std::shared_ptr<Fault>> faults_;
};

}  // namespace pellix::platform::simulated
