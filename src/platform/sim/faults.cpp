#include "platform/sim/faults.h"

namespace pellix::platform::simulated {

int Fault::hits() const {
    std::lock_guard<std::mutex> lock(m_);
    return hits_;
}

void Fault::clear() {
    std::lock_guard<std::mutex> lock(m_);
    cleared_ = true;
}

bool Fault::cleared() const {
    std::lock_guard<std::mutex> lock(m_);
    return cleared_;
}

std::shared_ptr<Fault> Faults::add(FaultSpec spec) {
    auto f = std::make_shared<Fault>(std::move(spec));
    std::lock_guard<std::mutex> lock(m_);
    faults_.push_back(f);
    return f;
}

std::vector<std::shared_ptr<Fault>> Faults::clear() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::shared_ptr<Fault>> out;
    out.swap(faults_);
    return out;
}

std::shared_ptr<Fault> Faults::check(const std::string& op, const JList& args) {
    std::vector<std::shared_ptr<Fault>> candidates;
    {
        std::lock_guard<std::mutex> lock(m_);
        for (const auto& f : faults_)
            if (f->spec.op == op) candidates.push_back(f);
    }
    for (const auto& f : candidates) {
        if (f->cleared()) continue;
        if (f->spec.when) {
            // An error escaping the predicate escapes the platform call (the binding lets only
            // interruptions of the host through), so tests can interrupt a call in flight.
            if (!f->spec.when(args)) continue;
        }
        std::lock_guard<std::mutex> lock(f->m_);
        if (f->cleared_) continue;
        ++f->seen_;
        if (f->seen_ < f->spec.nth) continue;
        if (f->spec.times && f->hits_ >= *f->spec.times) continue;
        ++f->hits_;
        return f;
    }
    return nullptr;
}

}  // namespace pellix::platform::simulated
