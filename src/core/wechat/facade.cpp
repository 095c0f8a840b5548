// The facade's fields, its lazy driver, the method guard, readiness and version.
#include <utility>

#include "core/driver/driver.h"
#include "core/wechat/wechat.h"
#include "host/errors.h"
#include "host/gil.h"
#include "host/pycall.h"

namespace pellix::core::wechat {

const host::Logger& logger() {
    static const host::Logger* l = new host::Logger(MODULE_NAME);   // used until process exit
    return *l;
}

host::Object bound_name(const char* name) { return host::import_attr(MODULE_NAME, name); }

bool require_driver(const host::Object& self, const host::Object& op_name) {
    if (host::call_method(self, "_ensure_driver", {}).truthy()) return true;
    logger().warning("[%s] 微信驱动不可用（未找到已登录的微信主窗口），本次操作未执行。", {op_name.value()});
    return false;
}

// ---------------------------------------------------------------- fields

host::Object Facade::driver() const { return read_field(driver_); }

void Facade::set_driver(host::Object d) { exchange_field(driver_, std::move(d)); }

Facade::SingleEntry Facade::single_entry(host::Object title, host::Object listener) {
    Text key = title.as_text().value_or(Text());
    return SingleEntry{std::move(key), std::move(title), std::move(listener)};
}

std::vector<std::pair<host::Object, host::Object>> Facade::single_listeners() const {
    std::vector<std::pair<host::Object, host::Object>> out;
    std::lock_guard<std::mutex> lk(mu_);
    for (const SingleEntry& e : single_) out.emplace_back(e.title, e.listener);
    return out;
}

void Facade::set_single_listeners(std::vector<std::pair<host::Object, host::Object>> listeners) {
    std::vector<SingleEntry> entries;
    for (auto& [title, listener] : listeners) entries.push_back(single_entry(std::move(title), std::move(listener)));
    exchange_field(single_, std::move(entries));
}

host::Object Facade::multi_manager() const { return read_field(multi_); }

void Facade::set_multi_manager(host::Object m) { exchange_field(multi_, std::move(m)); }

host::Object Facade::newmsg_watcher() const { return reading_->watcher_started_by(this); }

void Facade::set_newmsg_watcher(host::Object w) {
    if (w.is_none())
        reading_->take_watcher_started_by(this);
    else
        reading_->replace_watcher(this, w);   // the one it replaces is let go of, not stopped
}

host::Object Facade::running_watcher() const { return reading_->watcher(this); }

host::Object Facade::watch_memory() const { return reading_->memory(this); }

void Facade::set_watch_memory(host::Object m) { reading_->set_memory(m); }

host::Object Facade::watcher_or_memory() const {
    const host::Object watcher = running_watcher();
    return watcher.is_none() ? watch_memory() : watcher;
}

std::vector<Facade::SingleEntry> Facade::retired_listeners() const { return read_field(retired_); }

void Facade::set_retired_listeners(std::vector<SingleEntry> retired) { exchange_field(retired_, std::move(retired)); }

void Facade::add_starting(SingleEntry entry) {
    host::GilHold gil;   // held references change with the GIL only (see visit_held)
    std::lock_guard<std::mutex> lk(mu_);
    starting_.push_back(std::move(entry));
}

void Facade::remove_starting(const host::Object& listener) {
    std::vector<SingleEntry> removed;   // dropped after the mutex is released
    host::GilHold gil;
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = starting_.begin(); it != starting_.end();) {
        if (it->listener.is(listener)) {
            removed.push_back(std::move(*it));
            it = starting_.erase(it);
        } else {
            ++it;
        }
    }
}

void Facade::visit_held(const std::function<void(const host::Object&)>& visit) const {
    {
        std::lock_guard<std::mutex> lk(mu_);
        visit(driver_);
        for (const auto* list : {&single_, &retired_, &starting_})
            for (const SingleEntry& e : *list) {
                visit(e.title);
                visit(e.listener);
            }
        visit(multi_);
    }
    reading_->visit_share(this, visit);
}

void Facade::clear_held() {
    reading_->clear_share(this);
    host::Object driver, multi;   // dropped after the mutex
    std::vector<SingleEntry> single, retired, starting;
    std::lock_guard<std::mutex> lk(mu_);
    std::swap(driver, driver_);
    std::swap(single, single_);
    std::swap(retired, retired_);
    std::swap(starting, starting_);
    std::swap(multi, multi_);
}

// ---------------------------------------------------------------- lazy driver

bool Facade::ensure_driver() {
    if (!driver().is_none()) return true;
    host::Object made;
    try {
        made = host::call(bound_name("WeChatDriver"), {});
    } catch (...) {
        host::rethrow_if_interrupt();
        const host::Value error = host::exception_value();
        logger().exception("创建 WeChatDriver 异常：%s", {error});
#ifndef _WIN32
        // On Linux no client runs: the one to find is the stand-in, which a script sets up first.
        if (host::object_of(error).str() == host::object_of(host::Value(driver::NO_CLIENT_WINDOW)).str())
            logger().warning("在 Linux 上没有真正的微信：客户端由模拟桌面上的替身扮演，脚本要先设置它"
                             "（from pellix import _sim as sim; sim.reset(); sim.add_chat(...)，见 README 与 "
                             "demo/standin.py）");
#endif
        return false;
    }
    // Two first calls on two threads may both have made one: the first stored stays the driver.
    {
        host::GilHold gil;
        std::lock_guard<std::mutex> lk(mu_);
        if (driver_.is_none()) std::swap(driver_, made);
    }
    return true;
}

bool Facade::is_logged_in(const host::Object& self) {
    if (!host::call_method(self, "_ensure_driver", {}).truthy()) return false;
    logger().debug("微信驱动已就绪，判定为已登录");
    return true;
}

host::Object Facade::version() { return host::import_from("pellix", "__version__"); }

}  // namespace pellix::core::wechat
