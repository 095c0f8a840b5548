// The process's reading of its one client, shared by its facades (client_reading.h).
#include "core/wechat/client_reading.h"

#include <algorithm>
#include <utility>

#include "host/gil.h"

namespace pellix::core::wechat {

namespace {

// The reading of the process while some facade holds it.
struct Process {
    std::mutex mu;
    std::weak_ptr<ClientReading> reading;
};

Process& process() {
    static Process* p = new Process();   // used until process exit; holds no host object
    return *p;
}

}  // namespace

std::shared_ptr<ClientReading> ClientReading::join(const void* facade) {
    host::GilHold gil;   // the new share's references are made with the GIL (see visit_share)
    std::shared_ptr<ClientReading> reading;
    {
        std::lock_guard<std::mutex> lk(process().mu);
        reading = process().reading.lock();
        if (!reading) {
            reading = std::make_shared<ClientReading>();
            process().reading = reading;
        }
    }
    Share share;
    share.facade = facade;
    std::lock_guard<std::mutex> lk(reading->mu_);
    for (const Share& s : reading->shares_) {
        if (s.cleared) continue;
        share.watcher = s.watcher.new_reference();
        share.memory = s.memory.new_reference();
        break;
    }
    reading->shares_.push_back(std::move(share));
    return reading;
}

host::Object ClientReading::forget() {
    std::shared_ptr<ClientReading> reading;
    {
        std::lock_guard<std::mutex> lk(process().mu);
        reading = process().reading.lock();
        process().reading.reset();
    }
    if (!reading) return host::Object();
    std::lock_guard<std::mutex> lk(reading->mu_);
    for (const Share& s : reading->shares_)
        if (!s.cleared) return s.watcher;
    return host::Object();
}

void ClientReading::leave(const void* facade) {
    std::vector<Share> gone;   // let go of after the mutex
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = shares_.begin(); it != shares_.end();) {
        if (it->facade == facade) {
            gone.push_back(std::move(*it));
            it = shares_.erase(it);
        } else {
            ++it;
        }
    }
    if (starter_ == facade) starter_ = nullptr;
    own_item_readers_.erase(std::remove(own_item_readers_.begin(), own_item_readers_.end(), facade),
                            own_item_readers_.end());
}

const ClientReading::Share* ClientReading::share_of(const void* facade) const {
    for (const Share& s : shares_)
        if (s.facade == facade) return s.cleared ? nullptr : &s;
    return nullptr;
}

void ClientReading::set_everywhere(host::Object Share::*field, const host::Object& value,
                                   std::vector<host::Object>& dropped) {
    for (Share& s : shares_) {
        if (s.cleared) continue;
        dropped.push_back(std::move(s.*field));
        s.*field = value.new_reference();
    }
}

host::Object ClientReading::watcher(const void* facade) const {
    std::lock_guard<std::mutex> lk(mu_);
    const Share* s = share_of(facade);
    return s ? s->watcher : host::Object();
}

host::Object ClientReading::watcher_started_by(const void* facade) const {
    std::lock_guard<std::mutex> lk(mu_);
    const Share* s = share_of(facade);
    return s && starter_ == facade ? s->watcher : host::Object();
}

ClientReading::Replaced ClientReading::replace_watcher(const void* facade, const host::Object& w) {
    host::GilHold gil;   // shares change with the GIL held (see visit_share)
    std::vector<host::Object> dropped;   // let go of after the mutex
    Replaced before;
    std::lock_guard<std::mutex> lk(mu_);
    for (const Share& s : shares_)
        if (!s.cleared) {
            before.watcher = s.watcher;
            break;
        }
    before.by_another = !before.watcher.is_none() && starter_ != facade;
    set_everywhere(&Share::watcher, w, dropped);
    starter_ = facade;
    watcher_ran_ = true;
    return before;
}

host::Object ClientReading::take_watcher_started_by(const void* facade) {
    host::GilHold gil;
    std::vector<host::Object> dropped;
    host::Object taken;
    std::lock_guard<std::mutex> lk(mu_);
    const Share* s = share_of(facade);
    if (!s || starter_ != facade) return host::Object();
    taken = s->watcher;
    set_everywhere(&Share::watcher, host::Object(), dropped);
    starter_ = nullptr;
    return taken;
}

host::Object ClientReading::memory(const void* facade) const {
    std::lock_guard<std::mutex> lk(mu_);
    const Share* s = share_of(facade);
    return s ? s->memory : host::Object();
}

void ClientReading::set_memory(const host::Object& m) {
    host::GilHold gil;
    std::vector<host::Object> dropped;
    std::lock_guard<std::mutex> lk(mu_);
    set_everywhere(&Share::memory, m, dropped);
}

host::Object ClientReading::keep_memory(const host::Object& made) {
    host::GilHold gil;
    std::vector<host::Object> dropped;
    std::lock_guard<std::mutex> lk(mu_);
    for (const Share& s : shares_)
        if (!s.cleared && !s.memory.is_none()) return s.memory;   // another thread made one first
    set_everywhere(&Share::memory, made, dropped);
    return made;
}

bool ClientReading::watcher_ran() const {
    std::lock_guard<std::mutex> lk(mu_);
    return watcher_ran_;
}

void ClientReading::reads_own_items(const void* facade) {
    std::lock_guard<std::mutex> lk(mu_);
    own_item_readers_.push_back(facade);
}

bool ClientReading::tells_own_items(const void* facade) const {
    std::lock_guard<std::mutex> lk(mu_);
    return !own_item_readers_.empty() && own_item_readers_.front() == facade;
}

void ClientReading::visit_share(const void* facade, const std::function<void(const host::Object&)>& visit) const {
    std::lock_guard<std::mutex> lk(mu_);
    if (const Share* s = share_of(facade)) {
        visit(s->watcher);
        visit(s->memory);
    }
}

void ClientReading::clear_share(const void* facade) {
    std::vector<host::Object> dropped;
    std::lock_guard<std::mutex> lk(mu_);
    for (Share& s : shares_) {
        if (s.facade != facade) continue;
        s.cleared = true;
        dropped.push_back(std::move(s.watcher));
        dropped.push_back(std::move(s.memory));
        s.watcher = s.memory = host::Object();
    }
}

}  // namespace pellix::core::wechat
